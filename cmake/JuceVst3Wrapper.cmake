# JUCE's VST3 wrapper with cmake/juce-vst3-state-trailer.patch applied: the trailer the wrapper
# appends to every host state is read only when its length fits inside the state and
# zuvHostState::isPlainJuceTrailer (Source/core/JuceStateTrailer.h) accepts it, so a host state can
# neither make JUCE read outside it nor recurse through a deep tree. The module is copied into the
# build tree, the copy patched, and the VST3 wrapper target compiles the copy. Included after
# find_package(JUCE); the patch is written against Debian's JUCE 7.0.5 and any other wrapper fails
# the configuration.

find_program(ZUV_PATCH_EXECUTABLE patch)

if(NOT ZUV_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The VST3 wrapper is patched while configuring: install 'patch' (scripts/install-deps.sh)")
endif()

set(zuvWrapperPatch "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-state-trailer.patch")
set(zuvClientModule "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(zuvClientWrapper "${zuvClientModule}/VST3/juce_VST3_Wrapper.cpp")
set(zuvPatchedModules "${CMAKE_BINARY_DIR}/juce-patched")
set(zuvPatchedClient "${zuvPatchedModules}/juce_audio_plugin_client")

# The copy is made again only when the patch or JUCE's wrapper changes, so configuring again does
# not rebuild the wrapper.
file(SHA256 "${zuvWrapperPatch}" zuvPatchHash)
file(SHA256 "${zuvClientWrapper}" zuvWrapperHash)
set(zuvPatchStamp "${zuvClientModule}\n${zuvWrapperHash}\n${zuvPatchHash}\n")
set(zuvPatchStampFile "${zuvPatchedModules}/applied.txt")
set(zuvAppliedStamp "")

if(EXISTS "${zuvPatchStampFile}")
    file(READ "${zuvPatchStampFile}" zuvAppliedStamp)
endif()

if(NOT zuvAppliedStamp STREQUAL zuvPatchStamp)
    file(REMOVE_RECURSE "${zuvPatchedModules}")
    file(COPY "${zuvClientModule}" DESTINATION "${zuvPatchedModules}")
    execute_process(
        COMMAND "${ZUV_PATCH_EXECUTABLE}" --strip=1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                --reject-file=- --directory "${zuvPatchedClient}" --input "${zuvWrapperPatch}"
        RESULT_VARIABLE zuvPatchResult
        OUTPUT_VARIABLE zuvPatchOutput
        ERROR_VARIABLE zuvPatchOutput)

    if(NOT zuvPatchResult EQUAL 0)
        file(REMOVE_RECURSE "${zuvPatchedModules}")
        message(FATAL_ERROR "cmake/juce-vst3-state-trailer.patch does not apply to ${zuvClientWrapper} "
                            "(JUCE ${JUCE_VERSION}; the patch is made for Debian's JUCE 7.0.5):\n${zuvPatchOutput}")
    endif()

    file(WRITE "${zuvPatchStampFile}" "${zuvPatchStamp}")
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zuvWrapperPatch}" "${zuvClientWrapper}")

# The wrapper target compiles the copy's unit in place of JUCE's.
set(zuvClientUnit "${zuvClientModule}/juce_audio_plugin_client_VST3.cpp")
get_target_property(zuvVst3Sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND zuvVst3Sources "${zuvClientUnit}" zuvClientUnitIndex)

if(zuvClientUnitIndex EQUAL -1)
    message(FATAL_ERROR "juce_audio_plugin_client_VST3 does not compile ${zuvClientUnit} (its sources: ${zuvVst3Sources})")
endif()

list(REMOVE_AT zuvVst3Sources ${zuvClientUnitIndex})
list(APPEND zuvVst3Sources "${zuvPatchedClient}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${zuvVst3Sources}")

# The Java agent archive the converter runs with for Roland S-7xx disks: built from Tools/S760Rates
# with the JDK's javac and jar, then embedded into zuv_core as zuvMoss::resources::s760RatesAgent.
find_package(Java 11 REQUIRED COMPONENTS Development)

set(zuvAgentSource "${CMAKE_CURRENT_SOURCE_DIR}/Tools/S760Rates")
set(zuvAgentBuild "${CMAKE_CURRENT_BINARY_DIR}/S760Rates")
set(zuvAgentJar "${zuvAgentBuild}/zuv-s760-rates.jar")
set(zuvAgentCpp "${zuvAgentBuild}/S760RatesAgentData.cpp")
set(zuvAgentInputs
    "${zuvAgentSource}/ZuvS760Rates.java" "${zuvAgentSource}/MANIFEST.MF"
    "${zuvAgentSource}/README.txt" "${zuvAgentSource}/LICENSE.txt")

# A fixed date keeps the archive the same from build to build.
add_custom_command(OUTPUT "${zuvAgentJar}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${zuvAgentBuild}/classes"
    COMMAND "${Java_JAVAC_EXECUTABLE}" --release 11 -nowarn -XDignore.symbol.file
            -d "${zuvAgentBuild}/classes" "${zuvAgentSource}/ZuvS760Rates.java"
    COMMAND "${Java_JAR_EXECUTABLE}" --create --file "${zuvAgentJar}" --manifest "${zuvAgentSource}/MANIFEST.MF"
            --date=2026-01-01T00:00:00Z -C "${zuvAgentBuild}/classes" .
            -C "${zuvAgentSource}" ZuvS760Rates.java -C "${zuvAgentSource}" README.txt
            -C "${zuvAgentSource}" LICENSE.txt
    DEPENDS ${zuvAgentInputs}
    COMMENT "Building the S-760 rates agent archive"
    VERBATIM)

add_custom_command(OUTPUT "${zuvAgentCpp}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${zuvAgentJar} -DOUTPUT=${zuvAgentCpp} -DSYMBOL=s760RatesAgent
            -DNAMESPACE=zuvMoss::resources -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedBinary.cmake"
    DEPENDS "${zuvAgentJar}" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedBinary.cmake"
    VERBATIM)

target_sources(zuv_core PRIVATE "${zuvAgentCpp}")

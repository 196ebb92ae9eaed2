// Feeds arbitrary XML text to the readers of the preset's side elements: the Akai envelope, the
// Roland performance model, the slice programs and the engine revisions. Each must refuse bad input without crashing.

#include "engine/character/ZUVDspVersions.h"
#include "formats/AkaiEnvelope.h"
#include "presets/RolandModel.h"
#include "presets/ZUVSliceProgram.h"

#include <juce_core/juce_core.h>

#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*> (data);

    // The preset reader refuses text that is not UTF-8 before parsing: JUCE's XML parser reads past
    // the end of a truncated multi-byte sequence.
    if (size > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return 0;

    const auto root = juce::parseXML (juce::String::fromUTF8 (chars, (int) size));

    if (root == nullptr)
        return 0;

    ZUVDspVersions versions;
    readDspVersions (*root, versions);

    for (auto* child : root->getChildIterator())
    {
        AkaiEnvelope envelope;
        AkaiEnvelope::restore (*child, envelope);

        zuvRoland::Model model;
        zuvRoland::Model::read (*child, model);

        ZUVSliceProgram program;
        ZUVSliceProgram::readFrom (*child, program);
    }

    return 0;
}

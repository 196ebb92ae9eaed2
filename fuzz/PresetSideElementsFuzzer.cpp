// Feeds arbitrary text to the XML reader and what it builds to the readers of the preset's side
// elements: the Akai envelope, the Roland performance model, the slice programs and the engine
// revisions. Each must refuse bad input without crashing or hanging.

#include "engine/character/ZUVDspVersions.h"
#include "formats/AkaiEnvelope.h"
#include "formats/BoundedXml.h"
#include "presets/RolandModel.h"
#include "presets/ZUVSliceProgram.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Parsed as every XML text is; the readers then get whatever tree it builds.
    const auto root = zuvXml::parse (std::string_view (reinterpret_cast<const char*> (data), size)).root;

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

// Feeds arbitrary bytes to the Kontakt mapping reader as the mapping tool's output, and the text
// to the note-name reader and the zone layout. None may crash or overflow; a note is a MIDI note
// or -1, and the layout places every zone.

#include "formats/KontaktMapping.h"
#include "formats/KontaktZoneLayout.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;

    const auto text = decodeKontaktToolOutput (juce::MemoryBlock (data, size));
    const auto mapping = parseKontaktMapping (text);
    check (mapping.isUsable() == (! mapping.files.empty() && ! mapping.zones.empty()));

    for (const bool underscoresAsSpaces : { false, true })
    {
        const auto root = kontaktRootFromFileName (text, underscoresAsSpaces);
        check (root == -1 || (root >= 0 && root <= 127));
    }

    std::vector<KontaktZoneKeys> zones;

    for (const auto& zone : mapping.zones)
        zones.push_back ({ zone.root, zone.lowKey, zone.highKey });

    for (const bool mappingRead : { false, true })
        check (layoutKontaktZones (zones, mappingRead).size() == zones.size());

    return 0;
}

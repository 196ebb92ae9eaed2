// Feeds arbitrary bytes to the Akai Z4/Z8/S5000 program header test and name search, with keys
// taken from the input itself, and checks the zone key map for every zone count.

#include "formats/AkaiZ4Program.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Programs are a few kilobytes; the shared samples in the seed folder would only slow the run.
    if (size > 65536)
        return 0;

    AkaiZ4Program::recognises (data, size);
    const AkaiZ4Program program (data, size);

    // A key made of the input's own leading letters is found whenever its letters lie close enough.
    juce::String key;

    for (size_t i = 0; i < size && key.length() < 12; ++i)
        if (juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) data[i]) && data[i] < 128)
            key += (juce::juce_wchar) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) data[i]);

    program.namesSample (key);
    program.namesSample (key.substring (0, 3));

    const int zones = size > 0 ? data[0] % 161 : 1;

    for (int z = 0; z < zones; ++z)
    {
        const auto [low, high] = AkaiZ4Program::keyRange (z, zones);

        if (low < 0 || high > 127 || low > high || (z + 1 == zones && high != 127))
            std::abort();
    }

    return 0;
}

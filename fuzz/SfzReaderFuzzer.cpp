// Feeds arbitrary text to the SFZ reader. Every #include is answered with the same text under
// the name it asks for, so nesting, repetition and the text limit are exercised too. The reader
// must finish, stay inside its limits and never crash; what it reads is then described as an
// instrument, every sample a short buffer, and each zone must be one the installer can take.

#include "presets/SfzInstrumentReader.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The seed folder holds the instruments' audio too. Inputs that large find nothing a small
    // one does not (the text limits are tested on their own) and would slow the run to a crawl.
    if (size > 8192)
        return 0;

    const std::string text (reinterpret_cast<const char*> (data), size);

    zuvSfz::Limits limits;
    limits.maxText = size_t { 16 } << 10; // a few nested copies: the instrumented build reads some 100 kB/s

    const auto loadInclude = [&text] (const juce::String& path, juce::String&) -> std::optional<zuvSfz::IncludedFile>
    {
        return zuvSfz::IncludedFile { "/fuzz/" + path, text };
    };

    const auto instrument = zuvSfz::read (text, "fuzz.sfz", "/fuzz/fuzz.sfz", loadInclude, limits);

    if (instrument.regions.size() > limits.maxRegions || instrument.warnings.size() > limits.maxWarnings)
        std::abort();

    for (const auto& region : instrument.regions)
    {
        const bool inRange = region.rootKey >= 0 && region.rootKey <= 127 && region.lowKey >= 0 && region.lowKey <= 127
                          && region.highKey >= 0 && region.highKey <= 127 && region.lowVelocity >= 0
                          && region.highVelocity <= 127 && region.sequenceLength >= 1 && region.sequenceLength <= 100
                          && region.sequencePosition >= 1 && region.sequencePosition <= 100 && region.loopStart >= 0
                          && region.loopEnd >= -1 && region.randomLow >= 0.0f && region.randomLow <= 1.0f
                          && region.randomHigh >= 0.0f && region.randomHigh <= 1.0f
                          && std::isfinite (region.gain) && region.gain > 0.0f
                          && region.gain <= 4.0f && region.pan >= -1.0f && region.pan <= 1.0f
                          && region.tune >= -2400.0f && region.tune <= 2400.0f && region.samplePath.isNotEmpty();
        if (! inRange)
            std::abort();
    }

    const auto resolve = [] (const juce::String& path) -> zuvSfz::FoundSample
    {
        if (path.hashCode() % 3 == 0)
            return { ReadResult<DecodedAudio>::refused ("the file was not found."), {} };

        const DecodedAudio audio { std::make_shared<juce::AudioBuffer<float>> (1, 1 + (path.length() % 7)), 44100.0 };
        return { { audio, {} }, "/fuzz/" + path };
    };

    const auto described = zuvSfz::describe (instrument, resolve, (int) limits.maxRegions);

    if (! described)
    {
        if (described.error.isEmpty())
            std::abort();

        return 0;
    }

    for (const auto& zone : described.data->zones)
    {
        const bool installable = zone.index >= 0 && zone.index < (int) limits.maxRegions && zone.audio != nullptr
                              && zone.lowKey <= zone.highKey && zone.lowVelocity <= zone.highVelocity
                              && zone.nativeLoopStart >= 0.0 && zone.nativeLoopStart < zone.nativeLoopEnd
                              && zone.nativeLoopEnd <= 1.0 && zone.playbackMode >= -1 && zone.playbackMode <= 3
                              && zone.variant.group >= 0 && zone.variant.group <= 31;
        if (! installable)
            std::abort();
    }

    return 0;
}

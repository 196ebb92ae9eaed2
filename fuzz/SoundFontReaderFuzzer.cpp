// Feeds arbitrary bytes to the SoundFont 2 reader, with and without a fixed instrument to look
// for, and decodes every sample of what it accepts. The reader must refuse bad input without
// crashing, and what it accepts must hold only zones the loader can install.

#include "presets/SoundFontReader.h"

#include <cmath>
#include <cstdlib>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

void readAndDecode (const uint8_t* data, size_t size, const juce::String& fixedInstrument)
{
    const auto read = readSoundFont (data, size, fixedInstrument);

    if (! read)
    {
        check (read.error.isNotEmpty());
        return;
    }

    const auto& instrument = *read.data;
    check (! instrument.zones.empty() && (int) instrument.zones.size() <= Sf2Instrument::maxZones);

    for (const auto& zone : instrument.zones)
    {
        check (zone.sample >= 0 && (size_t) zone.sample < instrument.samples.size());
        check (0 <= zone.lowKey && zone.lowKey <= zone.highKey && zone.highKey <= 127);
        check (0 <= zone.lowVelocity && zone.lowVelocity <= zone.highVelocity && zone.highVelocity <= 127);
        check (0 <= zone.rootKey && zone.rootKey <= 127);
        check (0.0f <= zone.gain && zone.gain <= 1.0f && -1.0f <= zone.pan && zone.pan <= 1.0f);
        check (0.0 <= zone.loopStart && zone.loopStart < zone.loopEnd && zone.loopEnd <= 1.0);
        check (0 <= zone.playbackMode && zone.playbackMode <= 2 && std::isfinite (zone.tune));
    }

    for (const auto& sample : instrument.samples)
    {
        const auto buffer = decodeSf2Sample (data, size, instrument, sample);
        check (buffer != nullptr && buffer->getNumSamples() == (int) (sample.end - sample.start));
        check (buffer->getMagnitude (0, 0, buffer->getNumSamples()) <= 0.70794576f * 1.0001f);
    }
}

// The description the installer takes: refused with a message, or one zone with audio for each
// zone read, at the zones 0 upwards.
void describe (const uint8_t* data, size_t size)
{
    const auto read = readSoundFontInstrument (data, size, "fuzz", "/fuzz/fuzz.sf2");

    if (! read)
    {
        check (read.error.isNotEmpty());
        return;
    }

    check (! read.data->zones.empty() && (int) read.data->zones.size() <= Sf2Instrument::maxZones);

    for (size_t n = 0; n < read.data->zones.size(); ++n)
    {
        const auto& zone = read.data->zones[n];
        check (zone.index == (int) n && zone.audio != nullptr && zone.audio->getNumSamples() > 0);
        check (-2400.0f <= zone.tune && zone.tune <= 2400.0f);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    readAndDecode (data, size, {});
    readAndDecode (data, size, "Grand Imperial MID");
    describe (data, size);
    return 0;
}

// A SoundFont 2 bank described for the installer: its first preset becomes up to 160 mono zones,
// every sample decoded before the instrument is touched, so a bank that fails leaves it playing.

#include "presets/SoundFontReader.h"

namespace
{
// Banks whose file name names this keyboard load one instrument of it in every preset zone.
const juce::String fixedInstrumentBank ("Nord Stage 2");
// Also becomes the description's name when the bank holds that instrument.
const juce::String fixedInstrumentName ("Grand Imperial MID");
} // namespace

// Parses the bank, decodes its samples, then builds the zones, returning at the first failure, so
// no half-built description gets out.
ReadResult<InstrumentDescription> readSoundFontInstrument (const uint8_t* bytes, size_t size, const juce::String& fileName,
                                                           const juce::String& sourcePath)
{
    using Result = ReadResult<InstrumentDescription>;

    const auto read = readSoundFont (bytes, size,
                                     fileName.containsIgnoreCase (fixedInstrumentBank) ? fixedInstrumentName : juce::String());

    if (! read)
        return Result::refused (read.error);

    const auto& instrument = *read.data;
    // Runs parallel to instrument.samples, so a zone's sample number indexes both lists.
    std::vector<std::shared_ptr<juce::AudioBuffer<float>>> samples;
    samples.reserve (instrument.samples.size());

    for (const auto& sample : instrument.samples)
    {
        auto buffer = decodeSf2Sample (bytes, size, instrument, sample);

        // One sample that cannot be decoded refuses the whole bank.
        if (buffer == nullptr)
            return Result::refused ("The SoundFont file is damaged: the sample \"" + sample.name
                                    + "\" lies outside its sample data.");

        samples.push_back (std::move (buffer));
    }

    InstrumentDescription description;
    description.name = instrument.usesFixedInstrument ? fixedInstrumentName : fileName.trim();

    for (size_t n = 0; n < instrument.zones.size(); ++n)
    {
        const auto& zone = instrument.zones[n];
        const auto& sample = instrument.samples[(size_t) zone.sample];

        ZoneDescription z;
        z.index = (int) n;
        // Several zones may name one sample, so the pointer is copied; moving it would leave null
        // for the next zone.
        z.audio = samples[(size_t) zone.sample];
        z.sourceRate = sample.sampleRate;
        z.sourcePath = sourcePath;
        z.name = sample.name;
        z.rootKey = zone.rootKey;
        z.lowKey = zone.lowKey;
        z.highKey = zone.highKey;
        z.lowVelocity = zone.lowVelocity;
        z.highVelocity = zone.highVelocity;
        // The reader adds up the tuning of both levels without a bound, so it is held here to two
        // octaves either way.
        z.tune = juce::jlimit (-2400.0f, 2400.0f, zone.tune);
        z.gain = zone.gain;
        z.pan = zone.pan;
        z.nativeLoop = zone.loop;
        // Loop points are fractions of the sample's length, not frames.
        z.nativeLoopStart = zone.loopStart;
        z.nativeLoopEnd = zone.loopEnd;
        z.playbackMode = zone.playbackMode;
        description.zones.push_back (std::move (z));
    }

    // The count is of zones removed, not of layers; the bank still loads, so this is a warning and
    // not a refusal.
    if (instrument.mergedZones > 0)
        description.warnings.add ("The preset has more zones than the " + juce::String (Sf2Instrument::maxZones)
                                  + " the instrument holds: " + juce::String (instrument.mergedZones)
                                  + " zones of other velocity layers were merged into the layers kept.");

    return { std::move (description), {} };
}

// Loading a SoundFont 2 bank: its first preset becomes up to 160 mono zones. The bank is read and
// every sample decoded before the instrument is touched, so a bank that fails leaves it playing.

#include "core/PluginProcessor.h"

#include "presets/SoundFontReader.h"

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

// Banks whose file name names this keyboard load one instrument of it in every preset zone.
const juce::String fixedInstrumentBank ("Nord Stage 2");
const juce::String fixedInstrumentName ("Grand Imperial MID");
} // namespace

bool ZUVBrovSamplerAudioProcessor::loadSoundFont (const juce::File& file)
{
    static_assert (Sf2Instrument::maxZones == numZones);
    static_assert (Sf2Instrument::maxSampleFrames == maxSampleFrames);

    // Mapped rather than read: only the samples the preset plays are ever touched.
    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    juce::MemoryBlock loaded;
    const auto* bytes = static_cast<const uint8_t*> (mapped.getData());
    auto size = mapped.getSize();

    if (bytes == nullptr)
    {
        if (! file.loadFileAsData (loaded))
        {
            setStatusText ("The SoundFont file could not be read.");
            return false;
        }

        bytes = static_cast<const uint8_t*> (loaded.getData());
        size = loaded.getSize();
    }

    const auto fileName = file.getFileNameWithoutExtension();
    const auto read = readSoundFont (bytes, size,
                                     fileName.containsIgnoreCase (fixedInstrumentBank) ? fixedInstrumentName : juce::String());

    if (! read)
    {
        setStatusText (read.error);
        return false;
    }

    const auto& instrument = *read.data;
    std::vector<SampleBuffer> samples;
    samples.reserve (instrument.samples.size());

    for (const auto& sample : instrument.samples)
    {
        auto buffer = decodeSf2Sample (bytes, size, instrument, sample);

        if (buffer == nullptr)
        {
            setStatusText ("The SoundFont file is damaged: the sample \"" + sample.name + "\" lies outside its sample data.");
            return false;
        }

        samples.push_back (std::move (buffer));
    }

    // The instrument's old audio is let go of after unlocking, so a large free never holds up the
    // audio thread.
    std::vector<SampleBuffer> previous;
    previous.reserve ((size_t) numZones + 1);

    {
        // One hold for the whole change: the audio thread sees the old instrument or the new one.
        const juce::ScopedLock sl (processorLock);

        for (auto* z : zones)
            previous.push_back (z->sampleBuffer);

        previous.push_back (currentSampleBuffer);

        for (int z = 0; z < numZones; ++z)
            clearZone (z, true);

        for (size_t n = 0; n < instrument.zones.size(); ++n)
        {
            const auto& zone = instrument.zones[n];
            const auto& sample = instrument.samples[(size_t) zone.sample];

            if (! installSampleInZone ((int) n, samples[(size_t) zone.sample], sample.sampleRate, file, sample.name))
                return false;

            auto& z = *zones[n];
            z.rootKey = zone.rootKey;
            z.lowKey = zone.lowKey;
            z.highKey = zone.highKey;
            z.lowVelocity = zone.lowVelocity;
            z.highVelocity = zone.highVelocity;
            z.zoneTune = juce::jlimit (-2400.0f, 2400.0f, zone.tune);
            z.zoneGain = zone.gain;
            z.zonePan = zone.pan;
            z.nativeLoopEnabled = zone.loop;
            z.nativeLoopStart = zone.loopStart;
            z.nativeLoopEnd = zone.loopEnd;
            z.zonePlaybackMode = zone.playbackMode;
        }

        selectZone (0);
        presetName = instrument.usesFixedInstrument ? fixedInstrumentName : fileName.trim();
    }

    writeParameter ("rootNote", (float) instrument.zones.front().rootKey);

    if (instrument.mergedZones > 0)
        setStatusText ("The preset has more zones than the " + juce::String (numZones) + " the instrument holds: "
                       + juce::String (instrument.mergedZones) + " zones of other velocity layers were merged into"
                       " the layers kept.");

    return true;
}

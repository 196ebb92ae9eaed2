// The processor's loads of instrument files: each reads and decodes everything first, then hands
// the description to the installer, so a file that fails leaves the instrument playing.

#include "core/PluginProcessor.h"

#include "core/InstrumentInstaller.h"
#include "formats/RegularFile.h"
#include "presets/SfzInstrumentReader.h"
#include "presets/SoundFontReader.h"

bool ZUVBrovSamplerAudioProcessor::loadSfz (const juce::File& file, const juce::File& confinedTo)
{
    const auto decode = [this] (const juce::File& sample)
    { return readAudioFile (formatManager, sample, maxSampleFrames, ChannelSelection::firstTwo); };

    auto read = zuvSfz::readInstrument (file, confinedTo, decode, numZones);
    InstrumentInstaller installer (*this);

    return installer.refuseUnlessRead (read) && installer.replaceInstrument (std::move (*read.data));
}

bool ZUVBrovSamplerAudioProcessor::loadSoundFont (const juce::File& file)
{
    static_assert (Sf2Instrument::maxZones == numZones);
    static_assert (Sf2Instrument::maxSampleFrames == maxSampleFrames);

    InstrumentInstaller installer (*this);

    // Mapped rather than read: only the samples the preset plays are ever touched.
    const auto mapped = MappedRegularFile::open (file);

    if (! mapped)
    {
        installer.report (readFailureMessage (mapped.error, "The SoundFont file could not be read."));
        return false;
    }

    const auto& bytes = **mapped.data;
    auto read = readSoundFontInstrument (bytes.data(), bytes.size(), file.getFileNameWithoutExtension(), file.getFullPathName());

    return installer.refuseUnlessRead (read) && installer.replaceInstrument (std::move (*read.data));
}

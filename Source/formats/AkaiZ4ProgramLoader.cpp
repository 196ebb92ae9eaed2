// Importing an Akai Z4/Z8/S5000 program without its keygroups: the audio files it names are found
// among the files of its folder and laid out one per zone over ascending octaves. Every file is
// decoded before the zones change, so a program of which nothing plays leaves the instrument as
// it was.

#include "core/PluginProcessor.h"
#include "core/ZoneReplacement.h"

#include "formats/AkaiNames.h"
#include "formats/AkaiS1000Sample.h"
#include "formats/AkaiZ4Program.h"
#include "presets/AudioFileReader.h"

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;

// Programs are a few kilobytes; anything far larger is not one, and is not read whole.
constexpr juce::int64 maxProgramBytes = 16 << 20;

bool isAudioFile (const juce::File& file)
{
    return file.hasFileExtension ("wav;wave;aif;aiff;aifc;flac;s1;snd");
}

struct StagedSample
{
    juce::File file;
    SampleBuffer audio;
    double sampleRate;
    int rootNote;
};
} // namespace

bool ZUVBrovSamplerAudioProcessor::loadAkaiZ4Program (const juce::File& programFile)
{
    juce::MemoryBlock bytes;

    if (! programFile.existsAsFile() || programFile.getSize() > maxProgramBytes || ! programFile.loadFileAsData (bytes))
    {
        setStatusText ("The Akai Z4/Z8/S5000 program could not be read.");
        return false;
    }

    const auto* data = static_cast<const uint8_t*> (bytes.getData());

    if (! AkaiZ4Program::recognises (data, bytes.getSize()))
    {
        setStatusText ("The file is not an Akai Z4/Z8/S5000 program.");
        return false;
    }

    const AkaiZ4Program program (data, bytes.getSize());
    juce::Array<juce::File> audioFiles;

    for (const auto& file : programFile.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*"))
        if (isAudioFile (file))
            audioFiles.add (file);

    juce::Array<juce::File> listed;

    for (const auto& file : audioFiles)
        if (program.namesSample (normaliseAkaiS1000Name (file.getFileNameWithoutExtension())))
            listed.addIfNotAlreadyThere (file);

    if (listed.isEmpty())
    {
        const auto own = normaliseAkaiS1000Name (programFile.getFileNameWithoutExtension());

        for (const auto& file : audioFiles)
            if (normaliseAkaiS1000Name (file.getFileNameWithoutExtension()) == own)
                listed.add (file);
    }

    if (listed.isEmpty() && audioFiles.size() == 1)
        listed.add (audioFiles.getFirst());

    std::vector<StagedSample> staged;

    for (const auto& file : listed)
    {
        if ((int) staged.size() == numZones)
            break;

        auto decoded = readAudioFile (formatManager, file, maxSampleFrames, ChannelSelection::firstTwo);

        if (decoded)
        {
            staged.push_back ({ file, std::move (decoded.data->audio), decoded.data->sampleRate, 60 });
            continue;
        }

        AkaiS1000Sample sample;

        if (AkaiS1000SampleReader::read (file, sample, false))
            staged.push_back ({ file, std::move (sample.audio), sample.sampleRate, sample.rootNote });
    }

    if (staged.empty())
    {
        setStatusText ("No sample of the Akai Z4/Z8/S5000 program could be found beside it.");
        return false;
    }

    // The instrument's old audio is let go of after unlocking.
    std::vector<SampleBuffer> previous;

    {
        const juce::ScopedLock sl (processorLock);
        previous = clearZonesKeepingAudio (*this);

        int installed = 0;

        for (const auto& sample : staged)
            if (installSampleInZone (installed, sample.audio, sample.sampleRate, sample.file,
                                     sample.file.getFileNameWithoutExtension()))
                zones[(size_t) installed++]->rootKey = juce::jlimit (0, 127, sample.rootNote);

        // The last zone installed, not the last file listed, reaches the top key.
        for (int z = 0; z < installed; ++z)
        {
            auto& zone = *zones[(size_t) z];
            std::tie (zone.lowKey, zone.highKey) = AkaiZ4Program::keyRange (z, installed);
            zone.lowVelocity = 0;
            zone.highVelocity = 127;
        }

        selectZone (0);
        presetName = programFile.getFileNameWithoutExtension().trim();
    }

    return true;
}

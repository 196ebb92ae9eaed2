// Installing decoded samples into zones, emptying the instrument, and routing a file to its reader.

#include "core/PluginProcessor.h"
#include "core/InstrumentInstaller.h"

#include "formats/ConverterSourceFamily.h"
#include "formats/NcwAudioDecoder.h"
#include "formats/RegularFile.h"
#include "presets/AudioFileReader.h"

#include <array>
#include <optional>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;

//==============================================================================
enum class Reader
{
    audioFile,
    ncw,
    soundFont,
    sfz,
    kontakt,
    akaiS1000Program,
    akaiS1000Sample,
    akaiFloppyImage,
    akaiZ4Program
};

// One row of the extension table. Several rows may name the same reader, but an extension should
// appear once, since the lookup stops at the first match.
struct Route
{
    const char* extension; // lower case, with the dot
    Reader reader;
};

// Every extension with a reader of its own; anything else goes to the external converter.
constexpr std::array<Route, 25> nativeRoutes { {
    { ".wav", Reader::audioFile }, { ".wave", Reader::audioFile }, { ".aif", Reader::audioFile },
    { ".aiff", Reader::audioFile }, { ".flac", Reader::audioFile }, { ".ogg", Reader::audioFile },
    { ".ncw", Reader::ncw }, { ".mp3", Reader::audioFile }, { ".sf2", Reader::soundFont },
    { ".sfz", Reader::sfz }, { ".nki", Reader::kontakt }, { ".s1", Reader::akaiS1000Sample },
    { ".p1", Reader::akaiS1000Program }, { ".akp", Reader::akaiZ4Program }, { ".akm", Reader::akaiZ4Program },
    { ".img", Reader::kontakt }, { ".hda", Reader::kontakt }, { ".snd", Reader::kontakt },
    { ".prg", Reader::kontakt }, { ".pgr", Reader::kontakt }, { ".bnk", Reader::kontakt },
    { ".z4", Reader::akaiZ4Program }, { ".z8", Reader::akaiZ4Program }, { ".akai", Reader::akaiFloppyImage },
    { ".hki", Reader::akaiFloppyImage },
} };

// A linear search with an exact comparison, so the caller must lower the case first: ".WAV" would
// match nothing. The empty extension of a file without one matches nothing either.
std::optional<Reader> nativeReaderFor (const juce::String& lowerCaseExtension)
{
    for (const auto& route : nativeRoutes)
        if (lowerCaseExtension == route.extension)
            return route.reader;

    // No reader is an answer, not a failure: loadSampleTo then hands the file to the converter.
    return std::nullopt;
}

// AIFF keeps the root the automatic key map gave the zone.
bool audioFileTakesRoot60 (const juce::String& lowerCaseExtension)
{
    // This matters only for a fresh load: "a.wav" ends with root note 60, while "a.aif" keeps the
    // root its zone already has.
    return lowerCaseExtension != ".aif" && lowerCaseExtension != ".aiff";
}

// Takes the value in the parameter's own units, such as 20000 for the cutoff, and lets the
// parameter's range turn it into the 0 to 1 the host expects. An id the tree does not know is
// skipped silently.
void setPlainParameter (juce::AudioProcessorValueTreeState& parameters, const char* id, float plainValue)
{
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::installSampleInZone (int zone, SampleBuffer buffer, double sampleRate,
                                                        const juce::File& file, const juce::String& name)
{
    return InstrumentInstaller (*this).installSample (zone, std::move (buffer), sampleRate, file, name);
}

bool ZUVBrovSamplerAudioProcessor::installSample (SampleBuffer buffer, double sampleRate, const juce::File& file)
{
    // The selection is read once, at this call; the empty name is passed on to the installer.
    return installSampleInZone (selectedZone.load(), std::move (buffer), sampleRate, file, {});
}

//==============================================================================
void ZUVBrovSamplerAudioProcessor::clearSample()
{
    presetMakeupGain.exchange (1.0f);

    {
        // These holders are declared before the lock, so they are destroyed after it: the old
        // audio, slice programs and model are freed once the lock is open again. Declaring them
        // below the lock would put that freeing inside it and make other threads wait.
        std::array<SampleBuffer, numZones> releasedZoneBuffers;
        SampleBuffer releasedCurrent;
        std::vector<ZUVSliceProgram> releasedPrograms;
        zuvRoland::Model previousModel;

        const juce::ScopedLock sl (processorLock);
        // Notes stop before the zones lose their buffers, within the same hold of the lock.
        synth.allNotesOff (0, false);

        // Swapping with an empty vector clears the programs without destroying them here.
        releasedPrograms.swap (slicePrograms);
        std::swap (performanceModel, previousModel);

        for (size_t i = 0; i < zones.size(); ++i)
        {
            auto& z = *zones[i];
            z.zoneName = "NO SAMPLE";
            z.clearImportedSettings();
            // The move leaves the zone without a buffer; the reference lives on in the holder
            // until the lock is released.
            releasedZoneBuffers[i] = std::move (z.sampleBuffer);
            z.sourceRate = 44100.0;
            // The same root as the "rootNote" value in the table below, so the zone and the
            // parameter agree after clearing.
            z.rootKey = 72;
            z.lowKey = 0;
            z.highKey = 127;
            z.lowVelocity = 0;
            z.highVelocity = 127;
            z.zoneGain = 1.0f;
            z.zonePan = 0.0f;
            z.zoneTune = 0.0f;
            z.clearWorkingLoop();
            z.clearSliceRange();
            z.inUse = false;
        }

        // The selected index, the current zone and the current buffer describe one selection, so
        // all three change under the same lock.
        selectedZone.exchange (0);
        currentZone = zones[0];
        releasedCurrent = std::move (currentSampleBuffer);
        currentSampleFile = juce::File();
        presetName = "INIT PATCH";
        // Works from presetName, so it has to follow the assignment above.
        updateNovationStereoModeFromPresetName();
    }

    // Plain values, not normalised ones. The sample and loop positions are fractions of the audio,
    // so 0 to 1 covers its whole length.
    static constexpr std::array<std::pair<const char*, float>, 26> initialValues { {
        { "sampleStart", 0.0f }, { "sampleEnd", 1.0f }, { "loopStart", 0.0f }, { "loopEnd", 1.0f },
        { "fadeIn", 0.0f }, { "fadeOut", 0.0f }, { "playbackMode", 0.0f }, { "rootNote", 72.0f },
        { "filterType", 0.0f }, { "cutoff", 20000.0f }, { "resonance", 0.0f }, { "karvoMode", 0.0f },
        { "lfo1Rate", 0.0f }, { "lfo1Depth", 0.0f }, { "lfo1Waveform", 0.0f }, { "lfo1Destination", 0.0f },
        { "lfo2Rate", 0.0f }, { "lfo2Depth", 0.0f }, { "lfo2Waveform", 0.0f }, { "lfo2Destination", 0.0f },
        { "lfo1Sync", 0.0f }, { "lfo2Sync", 0.0f }, { "lfo1Retrigger", 0.0f }, { "lfo2Retrigger", 0.0f },
        { "lfo1Phase", 0.0f }, { "lfo2Phase", 0.0f },
    } };

    // Runs after the lock is released, because notifying the host calls parameter listeners on
    // this thread, and they would otherwise run with the processor locked.
    for (const auto& [id, value] : initialValues)
        setPlainParameter (parameters, id, value);

    // Covers what the table leaves out: the character controls, polyphony, glide, time and the DSP
    // versions.
    applyFreshSampleDefaults();
    resetCapturePatchControls();
}

void ZUVBrovSamplerAudioProcessor::resetDspVersionsToLatest()
{
    // Both sets of revisions change under one hold of the lock, so a reader that takes it cannot
    // see one new and one old.
    const juce::ScopedLock sl (processorLock);
    dspVersions.engineRevisions = ZUVDspVersions::latestEngineRevisions;
    dspVersions.filterRevisions.fill (1);
}

void ZUVBrovSamplerAudioProcessor::setDspVersions (const ZUVDspVersions& versions)
{
    const juce::ScopedLock sl (processorLock);
    dspVersions = versions;
}

juce::File ZUVBrovSamplerAudioProcessor::getCurrentSampleFile() const
{
    // The returned copy is made while the lock is held, so the caller never reads the path while
    // clearSample replaces it.
    const juce::ScopedLock sl (processorLock);
    return currentSampleFile;
}

// Shared by clearSample, fresh loads and converted instruments. The version reset takes and
// releases the lock itself, so the parameter changes after it notify the host without that lock.
void ZUVBrovSamplerAudioProcessor::applyFreshSampleDefaults()
{
    resetDspVersionsToLatest();

    setPlainParameter (parameters, "characterDrive", 0.0f);
    setPlainParameter (parameters, "characterBits", 2.0f); // "16"
    setPlainParameter (parameters, "characterRate", 44100.0f);
    setPlainParameter (parameters, "polyphony", 32.0f);
    setPlainParameter (parameters, "glide", 0.0f);
    setPlainParameter (parameters, "time", 0.0f);
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadSample (const juce::File& file, bool freshLoad, const juce::File& confinedTo,
                                               juce::Array<juce::File>* extractedFloppyFiles)
{
    // No fixed zone: the target is whichever zone is selected once the audio has been decoded.
    return loadSampleTo (std::nullopt, file, freshLoad, confinedTo, extractedFloppyFiles);
}

// A single sample goes into `zone`, or into the zone selected when it is installed; what follows
// the install (the root note) goes to the zone the audio went to, wherever the selection is by then.
bool ZUVBrovSamplerAudioProcessor::loadSampleTo (std::optional<int> zone, const juce::File& file, bool freshLoad,
                                                 const juce::File& confinedTo, juce::Array<juce::File>* extractedFloppyFiles)
{
    // Set only by the install lambda. The other readers leave it at 0, which does no harm because
    // they also leave takesRoot60 false, and the zone is used only together with that flag.
    int installedZone = 0;
    const auto install = [&] (SampleBuffer audio, double sampleRate)
    {
        // Resolved once and remembered, so the audio and the root note reach the same zone. An
        // index out of range is pulled to the nearest end: -1 becomes 0, and numZones becomes
        // numZones - 1.
        installedZone = juce::jlimit (0, numZones - 1, zone.value_or (selectedZone.load()));
        return installSampleInZone (installedZone, std::move (audio), sampleRate, file, {});
    };

    // Whatever a reader or the installer throws, such as a failed allocation, ends as a status
    // message and a false result instead of reaching the caller.
    try
    {
        // Cleared first so that a message from an earlier load cannot pass for this one's; the
        // Kontakt case below also relies on an empty text.
        setStatusText ({});

        if (! file.existsAsFile())
        {
            setStatusText ("The file could not be found.");
            return false;
        }

        // Each reader refuses a pipe or a device too; here the user learns why, not that it is empty.
        if (! isRegularFile (file))
        {
            setStatusText (notARegularFileMessage());
            return false;
        }

        if (file.getSize() == 0)
        {
            setStatusText ("The file is empty.");
            return false;
        }

        const auto extension = file.getFileExtension().toLowerCase();
        const auto reader = nativeReaderFor (extension);

        // The content tests come first: a Roland or Ensoniq disk image may carry a native extension.
        if (zuvMoss::rolandSourceFormat (file).isNotEmpty() || zuvMoss::ensoniqSourceFormat (file).isNotEmpty()
            || ! reader.has_value())
        {
            // The converter path writes its own failure message, so none is added here.
            const bool converted = loadViaConvertWithMoss (file, {});

            if (converted)
                forgetPresetAfterLoad();

            return converted;
        }

        bool loaded = false;
        bool takesRoot60 = false;

        switch (*reader)
        {
            case Reader::audioFile:
            {
                // Keeps every channel of the file, whereas the SFZ path asks for the first two.
                // Decoding finishes before anything is installed, so an unreadable file leaves the
                // zone as it was.
                auto decoded = readAudioFile (formatManager, file, maxSampleFrames, ChannelSelection::every);

                if (! decoded)
                {
                    setStatusText (decoded.error);
                    return false;
                }

                // Moving the audio out does not touch the sample rate, which is a separate member
                // of the decoded result.
                loaded = install (std::move (decoded.data->audio), decoded.data->sampleRate);
                takesRoot60 = audioFileTakesRoot60 (extension);
                break;
            }

            case Reader::ncw:
            {
                auto decoded = decodeNcwAudioFile (file);

                if (! decoded)
                {
                    setStatusText (decoded.error);
                    return false;
                }

                loaded = install (std::move (decoded.data->audio), decoded.data->sampleRate);
                takesRoot60 = true;
                break;
            }

            // The readers from here on do their own installing instead of going through the
            // lambda. Only the S1000 sample reader is told the zone, and it gets the optional
            // unresolved.
            case Reader::soundFont:        loaded = loadSoundFont (file); break;
            case Reader::sfz:              loaded = loadSfz (file, confinedTo); break;
            case Reader::akaiS1000Program: loaded = loadAkaiS1000Program (file, false, nullptr); break;
            case Reader::akaiS1000Sample:  loaded = loadAkaiS1000Sample (file, zone); break;
            case Reader::akaiFloppyImage:  loaded = loadAkaiOmniflopImage (file, extractedFloppyFiles); break;
            case Reader::akaiZ4Program:    loaded = loadAkaiZ4Program (file); break;

            case Reader::kontakt:
                loaded = loadKontaktInstrument (file, {}, juce::File(), false);

                // The Kontakt reader explains itself in a message of its own.
                if (! loaded && getStatusText().isEmpty())
                    setStatusText (getKontaktImportMessage());

                break;
        }

        if (! loaded)
            return false;

        // Reached only after a successful load, and before the fresh defaults are applied.
        forgetPresetAfterLoad();

        if (freshLoad)
        {
            if (takesRoot60)
                setZoneRootNote (installedZone, 60);

            applyFreshSampleDefaults();
        }

        return true;
    }
    catch (...)
    {
        // Replaces any message set before the exception.
        setStatusText ("The file could not be loaded.");
        return false;
    }
}

// Only a load that succeeded replaces the preset: a failed one leaves its trim and path alone.
void ZUVBrovSamplerAudioProcessor::forgetPresetAfterLoad()
{
    InstrumentInstaller (*this).forgetPresetAfterLoad();
}

bool ZUVBrovSamplerAudioProcessor::loadSampleIntoZone (int zone, const juce::File& file,
                                                       juce::Array<juce::File>* extractedFloppyFiles)
{
    // Selecting comes first so the view follows the load, yet the zone is also passed explicitly:
    // if the selection moves during decoding, a single sample still lands in the zone asked for.
    selectZone (zone);
    return loadSampleTo (zone, file, true, {}, extractedFloppyFiles);
}

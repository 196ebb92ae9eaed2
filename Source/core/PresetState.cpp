// Saving and loading the whole instrument: preset files and the host's plug-in state.
//
// Saving copies the zone fields and shares the buffers under the processor lock and writes the
// bytes after releasing it. Loading reads and checks everything into staging first; only data
// that passed every check replaces the instrument. The zones go in under the lock in one pass of
// pointer swaps; the parameters, the selection and the loudness scan follow after the lock is
// released, so a large load neither stalls the audio thread nor notifies the host under its lock.

#include "core/PluginProcessor.h"

#include "core/InstrumentInstaller.h"

#include "presets/PresetData.h"
#include "presets/PresetParameters.h"

#include "formats/BoundedXml.h"
#include "formats/RegularFile.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;
constexpr int minimumPresetPolyphony = 32;
constexpr const char* makeupGainAttribute = "presetMakeupGain";
// How long a host thread asking for the state waits for the message thread to pause.
constexpr int messageThreadWaitMs = 2000;

// JUCE's binary form of an XML state (its copyXmlToBinary), parsed with the same limits as
// every other XML; JUCE's own reader hangs or recurses to death on some texts.
std::unique_ptr<juce::XmlElement> xmlFromBinary (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 xmlMagic = 0x21324356;

    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return nullptr;

    const auto* text = static_cast<const char*> (data) + 8;
    return zuvXml::parse (std::string_view (text, (size_t) std::min (sizeInBytes - 8, length))).root;
}

zuvPreset::PresetZone snapshotOf (const ZUVSamplerSound& z)
{
    zuvPreset::PresetZone s;
    s.audio = z.sampleBuffer;
    s.inUse = z.inUse;
    s.name = z.zoneName;
    s.sourceRate = z.sourceRate;
    s.rootKey = z.rootKey;
    s.lowKey = z.lowKey;
    s.highKey = z.highKey;
    s.lowVelocity = z.lowVelocity;
    s.highVelocity = z.highVelocity;
    s.variant = z.zoneVariant;
    s.gain = z.zoneGain;
    s.pan = z.zonePan;
    s.tune = z.zoneTune;
    s.akaiPcm = z.akaiPcm;
    s.playbackMode = z.zonePlaybackMode;
    s.akaiEnvelope = z.akaiEnvelope;
    s.nativeLoop = z.nativeLoopEnabled;
    s.nativeLoopStart = z.nativeLoopStart;
    s.nativeLoopEnd = z.nativeLoopEnd;
    s.workingLoop = z.workingLoopEnabled;
    s.workingLoopStart = z.workingLoopStart;
    s.workingLoopEnd = z.workingLoopEnd;
    s.workingLoopMode = z.workingLoopMode;
    s.fixedPitch = z.fixedPitch;
    s.sliceZone = z.sliceZone;
    s.sliceStart = z.sliceStart;
    s.sliceEnd = z.sliceEnd;
    s.sliceEdgeFade = z.sliceEdgeFade;
    s.sourcePath = z.sourceFile.getFullPathName();
    return s;
}

// Copying the parameter tree writes it (pending values are flushed into it first), and the message
// thread writes it too; a host asking from another thread holds that thread still meanwhile. The
// wait is bounded: a host that blocks its message thread on this very call still gets its state.
juce::ValueTree copyParameterTree (ZUVBrovSamplerAudioProcessor& p)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return p.getValueTreeState().copyState();

    const juce::MessageManager::Lock messageThread;
    juce::WaitableEvent settled;
    std::thread watchdog ([&]
    {
        if (! settled.wait (messageThreadWaitMs))
            messageThread.abort();
    });

    const bool held = messageThread.tryEnter();
    settled.signal();
    watchdog.join();

    auto copy = p.getValueTreeState().copyState();

    if (held)
        messageThread.exit();

    return copy;
}

// Zone fields are copied and buffers shared under the processor lock; nothing is written there.
std::unique_ptr<zuvPreset::InstrumentSnapshot> snapshotInstrument (ZUVBrovSamplerAudioProcessor& p)
{
    auto snapshot = std::make_unique<zuvPreset::InstrumentSnapshot>();
    snapshot->state = copyParameterTree (p);
    std::tie (snapshot->karvoMode, snapshot->filterType) = p.getKarvoFilterPair();
    snapshot->selectedZone = p.getSelectedZone();

    {
        const juce::ScopedLock sl (p.getProcessorLock());
        snapshot->presetName = p.getPresetName();
        snapshot->dspVersions = p.getDspVersions();
        snapshot->slicePrograms = p.getSlicePrograms();
        snapshot->rolandModel = p.getPerformanceModel();

        for (size_t z = 0; z < p.getZones().size(); ++z)
            snapshot->zones[z] = snapshotOf (*p.getZone (z));
    }

    snapshot->state.setProperty ("presetName", snapshot->presetName, nullptr);
    snapshot->state.setProperty (makeupGainAttribute, (double) p.getPresetMakeupGain(), nullptr);
    return snapshot;
}

// The writer of the instrument as it is now; null, with the reason in the status text, when
// the instrument cannot be stored.
std::unique_ptr<zuvPreset::PresetDataWriter> preparedWriter (ZUVBrovSamplerAudioProcessor& p)
{
    auto writer = std::make_unique<zuvPreset::PresetDataWriter> (snapshotInstrument (p));
    juce::String error;

    if (writer->prepare (error))
        return writer;

    p.setStatusText (error);
    return nullptr;
}

// The zone a load leaves selected: the stored one, or else the first that holds audio. Data
// without audio keeps its stored zone, so the next file lands where it was saved to go.
int finalSelection (const zuvPreset::StagedPreset& staged)
{
    const int stored = juce::jlimit (0, numZones - 1, (int) staged.selectedZone);

    if (staged.holdsOneSample() || staged.zones[(size_t) stored].audio != nullptr)
        return stored;

    for (int z = 0; z < numZones; ++z)
        if (staged.zones[(size_t) z].audio != nullptr)
            return z;

    return stored;
}

// The trim a host state was saved with; none when absent or out of its range, and the load then
// measures the zones instead.
std::optional<float> storedMakeupGain (const juce::XmlElement& root)
{
    if (! root.hasAttribute (makeupGainAttribute))
        return std::nullopt;

    const auto gain = root.getDoubleAttribute (makeupGainAttribute, 0.0);

    if (! std::isfinite (gain) || gain < 1.0 || gain > 3.0)
        return std::nullopt;

    return (float) gain;
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::createPresetData (juce::MemoryBlock& destination)
{
    const auto writer = preparedWriter (*this);

    if (writer == nullptr)
        return false;

    // One allocation of the exact size; the stream writes into it without growing it.
    juce::MemoryBlock bytes;
    bytes.setSize ((size_t) writer->getTotalSize());

    {
        juce::MemoryOutputStream out (bytes, false);

        if (! writer->write (out) || (int64_t) out.getDataSize() != writer->getTotalSize())
            return false;
    }

    destination.swapWith (bytes);
    return true;
}

void ZUVBrovSamplerAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    createPresetData (destData);
}

bool ZUVBrovSamplerAudioProcessor::savePreset (const juce::File& file)
{
    return savePreset (file, {});
}

bool ZUVBrovSamplerAudioProcessor::savePreset (const juce::File& file, const TemporaryStreamOpener& openTemporary)
{
    if (file == juce::File())
        return false;

    const auto writer = preparedWriter (*this);

    if (writer == nullptr)
        return false;

    if (! file.getParentDirectory().createDirectory())
    {
        setStatusText ("The folder " + file.getParentDirectory().getFullPathName() + " could not be created.");
        return false;
    }

    // Written straight from the zones' buffers: the data is never held in memory twice.
    juce::String error;

    if (! writeWholeFile (file, writer->getTotalSize(), [&writer] (juce::OutputStream& out) { return writer->write (out); },
                          error, openTemporary))
    {
        setStatusText (error);
        return false;
    }

    return true;
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadPreset (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        setStatusText ("The preset file could not be found.");
        return false;
    }

    auto opened = openRegularFile (file);

    if (! opened)
    {
        setStatusText (readFailureMessage (opened.error, file.getSize() <= 0 ? "The preset file is empty."
                                                                             : "The preset file could not be read."));
        return false;
    }

    auto& stream = **opened.data;
    const auto size = stream.getTotalLength();

    if (size <= 0)
    {
        setStatusText ("The preset file is empty.");
        return false;
    }

    // The size and the header are checked before the whole file is read: no preset is larger
    // than the writer allows, and anything else should not cost a read of every byte.
    if (size > zuvPreset::maxDataBytes)
    {
        setStatusText ("The preset is damaged: it is larger than any preset can be ("
                       + juce::File::descriptionOfSizeInBytes (size) + ").");
        return false;
    }

    char header[8] {};

    if (const auto refusal = zuvPreset::headerRefusal (header, (size_t) std::max (0, stream.read (header, 8)));
        refusal.isNotEmpty())
    {
        setStatusText (refusal);
        return false;
    }

    juce::MemoryBlock bytes;

    try
    {
        bytes.setSize ((size_t) size);
        std::memcpy (bytes.getData(), header, sizeof (header));

        for (int64_t done = 8; done < size;)
        {
            const auto got = stream.read (static_cast<char*> (bytes.getData()) + done, (int) std::min<int64_t> (size - done, 1 << 30));

            if (got <= 0)
            {
                setStatusText ("The preset file could not be read.");
                return false;
            }

            done += got;
        }
    }
    catch (const std::bad_alloc&)
    {
        setStatusText ("The preset is too large to load into memory.");
        return false;
    }

    return loadPresetData (bytes, file, false);
}

bool ZUVBrovSamplerAudioProcessor::loadPresetData (const juce::MemoryBlock& data, const juce::File& source, bool fromHostState)
{
    return loadPresetBytes (data.getData(), data.getSize(), source, fromHostState);
}

bool ZUVBrovSamplerAudioProcessor::loadPresetBytes (const void* data, size_t size, const juce::File& source, bool fromHostState)
{
    try
    {
        auto result = zuvPreset::readPresetData (data, size, source, fromHostState);

        if (! result)
        {
            setStatusText (result.error);
            return false;
        }

        const LoadSuppression suppression (*this);
        commitPreset (*result.data, source, fromHostState);
        return true;
    }
    catch (...)
    {
        setStatusText ("The preset could not be loaded.");
        return false;
    }
}

void ZUVBrovSamplerAudioProcessor::commitPreset (zuvPreset::StagedPreset& staged, const juce::File& source, bool fromHostState)
{
    // What the load lets go of is freed after unlocking, so a large free never holds up audio.
    std::vector<SampleBuffer> released;
    released.reserve (2 * (size_t) numZones + 1);
    std::vector<ZUVSliceProgram> releasedPrograms;
    zuvRoland::Model releasedModel;
    const int selection = finalSelection (staged);

    // The name of a zone stored without one; looked up before locking, as it touches the disk.
    const juce::String unnamed = source.existsAsFile() ? source.getFileNameWithoutExtension() : juce::String ("RECORDED TAKE");

    {
        const juce::ScopedLock sl (processorLock);
        renderPresetChangeTail();
        synth.resetRoundRobin();
        presetMakeupGain.exchange (1.0f);

        InstrumentInstaller (*this).restorePresetZones (staged, source, unnamed, released);

        releasedPrograms.swap (slicePrograms);
        slicePrograms = std::move (staged.slicePrograms);
        std::swap (releasedModel, performanceModel);
        performanceModel = std::move (staged.rolandModel); // the synthesiser keeps pointing at performanceModel

        for (const auto& program : slicePrograms)
        {
            for (const auto& slice : program.slices)
            {
                auto& z = *zones[(size_t) slice.zone];
                z.sliceEnabled = slice.enabled;
                z.sliceMode = slice.mode;
                z.sliceDirection = slice.direction;
            }
        }

        presetName = staged.presetName;
        updateNovationStereoModeFromPresetName();
        dspVersions = staged.dspVersions;

        selectedZone.exchange (selection);
        currentZone = zones[(size_t) selection];
        released.push_back (std::exchange (currentSampleBuffer, currentZone->sampleBuffer));
        applyVoiceParameters();
    }

    parameters.replaceState (treeKeepingUnnamedParameters (parameters, *staged.xml));
    restoreAllSerializedParameters (parameters, *staged.xml);
    migratePresetParameters (parameters, *staged.xml, ! fromHostState);

    if (staged.holdsOneSample())
    {
        const auto& sample = staged.legacySample;

        if (sample.audio == nullptr)
        {
            clearSample();
        }
        else
        {
            const int root = juce::jlimit (0, 127, (int) sample.rootKey);
            writeParameter ("rootNote", (float) root);

            if (! installPresetSample (sample.audio, sample.sourceRate, source,
                                       sample.name.isNotEmpty() ? sample.name : staged.storedPresetName, root))
                return;
        }

        const juce::ScopedLock sl (processorLock);
        presetName = staged.presetName;
        updateNovationStereoModeFromPresetName();
    }

    selectZone (selection);

    if (fromHostState)
    {
        // The stored values win over whatever selecting the zone wrote.
        parameters.replaceState (treeKeepingUnnamedParameters (parameters, *staged.xml));
        restoreAllSerializedParameters (parameters, *staged.xml);
        keepLfoDestinationsInRange (parameters, *staged.xml);
    }
    else
    {
        syncSingleZoneRootNoteFromParameter();

        if (readParameter ("polyphony") < (float) minimumPresetPolyphony)
            writeParameter ("polyphony", (float) minimumPresetPolyphony);

        parameters.state.setProperty ("presetPath", source.getFullPathName(), nullptr);
    }

    synchronizeKarvoFilterPair (0, 0);
    refreshVoiceParameters();

    // A host state plays at the trim it was saved with; a preset file's audio was normalised
    // on the way in, so its trim is measured anew.
    if (const auto stored = fromHostState ? storedMakeupGain (*staged.xml) : std::nullopt)
        presetMakeupGain.exchange (*stored);
    else
        updatePresetMakeupGain();
}

// Caller holds the processor lock. Stops every voice into their short fades, rendered here on
// the loading thread and added to whatever an earlier load left unplayed.
void ZUVBrovSamplerAudioProcessor::renderPresetChangeTail()
{
    const int length = presetChangeTail.audio.getNumSamples();

    if (length == 0)
        return;

    const int position = juce::jlimit (0, length, presetChangeTail.position);
    const int unplayed = length - position;

    for (int ch = 0; ch < presetChangeTail.audio.getNumChannels(); ++ch)
    {
        auto* samples = presetChangeTail.audio.getWritePointer (ch);
        std::memmove (samples, samples + position, (size_t) unplayed * sizeof (float));
        std::fill (samples + unplayed, samples + length, 0.0f);
    }

    synth.allNotesOff (0, false);
    presetChangeTail.scratch.clear();
    const juce::MidiBuffer noMidi;
    synth.renderNextBlock (presetChangeTail.scratch, noMidi, 0, length);

    for (int ch = 0; ch < presetChangeTail.audio.getNumChannels(); ++ch)
        presetChangeTail.audio.addFrom (ch, 0, presetChangeTail.scratch, ch, 0, length);

    presetChangeTail.position = 0;
}

//==============================================================================
void ZUVBrovSamplerAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const LoadSuppression suppression (*this);

    if (sizeInBytes >= 8 && juce::ByteOrder::littleEndianInt (data) == (juce::uint32) zuvPreset::magic)
    {
        // Read in place: the host's bytes are not copied first.
        loadPresetBytes (data, (size_t) sizeInBytes, juce::File(), true);
        return;
    }

    restoreXmlOnlyState (data, sizeInBytes);
}

// The older host state: the parameter tree alone, naming the preset or sample to load.
void ZUVBrovSamplerAudioProcessor::restoreXmlOnlyState (const void* data, int sizeInBytes)
{
    const auto xml = xmlFromBinary (data, sizeInBytes);
    ZUVDspVersions versions;

    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS") || ! readDspVersions (*xml, versions))
        return;

    parameters.replaceState (treeKeepingUnnamedParameters (parameters, *xml));

    {
        const juce::ScopedLock sl (processorLock);
        presetName = parameters.state.getProperty ("presetName", "INIT PATCH").toString();
        updateNovationStereoModeFromPresetName();
    }

    const auto presetPath = parameters.state.getProperty ("presetPath").toString();
    const auto samplePath = parameters.state.getProperty ("samplePath").toString();
    const auto absoluteFile = [] (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    };

    if (presetPath.isNotEmpty() && absoluteFile (presetPath).existsAsFile())
    {
        if (loadPreset (absoluteFile (presetPath)))
        {
            parameters.replaceState (treeKeepingUnnamedParameters (parameters, *xml));
            restoreAllSerializedParameters (parameters, *xml);

            const juce::ScopedLock sl (processorLock);
            presetName = xml->getStringAttribute ("presetName", presetName);
            updateNovationStereoModeFromPresetName();
        }
    }
    else if (samplePath.isNotEmpty() && absoluteFile (samplePath) != juce::File())
    {
        loadSample (absoluteFile (samplePath), false);
    }

    synchronizeKarvoFilterPair (0, 0);

    const juce::ScopedLock sl (processorLock);
    dspVersions = versions;
    applyVoiceParameters();
}

//==============================================================================
void ZUVBrovSamplerAudioProcessor::updatePresetMakeupGain()
{
    InstrumentInstaller (*this).measurePresetMakeupGain();
}

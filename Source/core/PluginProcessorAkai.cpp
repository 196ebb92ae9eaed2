// The processor's Akai loads: programs, single samples, floppy, disk and CD-ROM images and Z4/Z8/S5000
// programs. Each reads and decodes everything first through its reader in formats/, then hands
// the result to the installer, so a file that fails leaves the instrument playing. The summaries
// of the last Akai program the zone overlay shows are here too.

#include "core/PluginProcessor.h"

#include "core/InstrumentInstaller.h"
#include "formats/AkaiDiskImage.h"
#include "formats/AkaiFloppyImage.h"
#include "formats/AkaiImportFolder.h"
#include "formats/AkaiS1000ProgramReader.h"
#include "formats/AkaiS1000Sample.h"
#include "formats/AkaiZ4ProgramReader.h"

namespace
{
// The image a program came from, kept in the parameter tree; `program` below 0 leaves the
// program index alone. The tree is written on the message thread: from a loader thread the write
// is posted, and dropped when the processor is gone by then.
void rememberImage (ZUVBrovSamplerAudioProcessor& processor, const juce::String& path, int program)
{
    // Captures the path and index by value and takes the processor as an argument, so the same
    // lambda can run at once or later from the message queue, when the caller's references may be
    // gone.
    const auto write = [path, program] (ZUVBrovSamplerAudioProcessor& p)
    {
        // The null undo manager keeps this write out of any undo history.
        p.getValueTreeState().state.setProperty ("akaiImagePath", path, nullptr);

        if (program >= 0)
            p.getValueTreeState().state.setProperty ("akaiImageProgram", program, nullptr);
    };

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    // Without a message manager there is no queue to post to, so the write happens right here, as
    // it does on the message thread.
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        write (processor);
        return;
    }

    // Posting does not wait, so a load on another thread can return before the tree holds the new
    // path.
    juce::MessageManager::callAsync ([write, weak = juce::WeakReference<ZUVBrovSamplerAudioProcessor> (&processor)]
    {
        if (auto* alive = weak.get())
            write (*alive);
    });
}

// Formats one layer as a line of its own. An index outside the layers, or a layer whose sample
// index is outside the samples (-1, say), gives an empty string, so the caller can append the
// result unchecked.
juce::String layerLine (const zuve::legacy::Instrument& instrument, int32_t index, bool detailed)
{
    if (! juce::isPositiveAndBelow (index, (int32_t) instrument.layers.size()))
        return {};

    const auto& layer = instrument.layers[(size_t) index];

    if (! juce::isPositiveAndBelow (layer.sample, (int32_t) instrument.samples.size()))
        return {};

    // The leading newline lets lines follow a header directly. A sample KICK on keys 36 to 40 and
    // velocities 0 to 127 gives "  KICK  K36-40  V0-127" on a new line.
    auto line = "\n  " + instrument.samples[(size_t) layer.sample].name + "  K" + juce::String (layer.lowKey) + "-"
              + juce::String (layer.highKey) + "  V" + juce::String (layer.lowVelocity) + "-"
              + juce::String (layer.highVelocity);

    // A pan of -0.5 and a tune of 12.5 add "  PAN -0.50  TUNE 12.5c".
    if (detailed)
        line += "  PAN " + juce::String (layer.pan, 2) + "  TUNE " + juce::String (layer.tune, 1) + "c";

    return line;
}

// The LAYERS figure counts the keygroup's entries, including those layerLine leaves out, so it can
// exceed the lines listed. Both references point into the loaded program, so the caller keeps the
// processor lock until the text is built.
juce::String keygroupText (const zuve::legacy::Instrument& instrument, const zuve::legacy::Keygroup& keygroup,
                           bool detailed)
{
    auto text = keygroup.name + "    LAYERS  " + juce::String ((int) keygroup.layers.size());

    for (auto index : keygroup.layers)
        text += layerLine (instrument, index, detailed);

    return text;
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadAkaiS1000Program (const juce::File& file, bool fromDiskImage,
                                                         const std::map<juce::String, juce::String>* stereoPartners)
{
    // Lives to the end of the function, so the parameter listener stays off the zones through both
    // the reading and the install.
    const LoadSuppression suppression (*this);
    auto read = readAkaiS1000Program (file, fromDiskImage, stereoPartners);
    InstrumentInstaller installer (*this);

    // The order matters: the data is dereferenced only once the read is known to have succeeded.
    // It is moved out, so nothing may use it afterwards.
    return installer.refuseUnlessRead (read) && installer.replaceInstrument (std::move (*read.data));
}

bool ZUVBrovSamplerAudioProcessor::loadAkaiS1000Sample (const juce::File& file, std::optional<int> zone)
{
    auto read = AkaiS1000SampleReader::read (file, false);

    if (! InstrumentInstaller (*this).refuseUnlessRead (read))
        return false;

    const auto& sample = *read.data;
    // Read once: a selection moved during the load must not split the audio from its name and loop.
    const int target = juce::jlimit (0, numZones - 1, zone.value_or (selectedZone.load()));

    // The name stays empty because the zone is named below, once the audio is in. If the install
    // is refused, the name, root and loop are not touched here.
    if (! installSampleInZone (target, sample.audio, sample.sampleRate, file, {}))
        return false;

    // Held to the end, so name, root, tune and loop change as one for anyone else taking the lock.
    // JUCE's lock is re-entrant, so setters called meanwhile may take it again.
    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) target];
    const int frames = sample.audio->getNumSamples();

    z.zoneName = sample.name.isNotEmpty() ? sample.name : file.getFileNameWithoutExtension();
    setZoneRootNote (target, sample.rootNote);
    z.zoneTune = 0.0f;
    z.nativeLoopEnabled = sample.loopEnabled;
    // A loop that is off spans the whole sample, as a fresh zone's does.
    z.nativeLoopStart = sample.loopEnabled ? (double) sample.loopStart / frames : 0.0;
    // Loop points are stored as fractions of the length: with 44100 frames, a loop from 11025 to
    // 33075 becomes 0.25 to 0.75. The cast forces a floating-point division, and the length must
    // not be zero when the loop is on.
    z.nativeLoopEnd = sample.loopEnabled ? (double) sample.loopEnd / frames : 1.0;
    // The preset takes the sample's name even when the target is not the selected zone.
    presetName = z.zoneName;
    return true;
}

bool ZUVBrovSamplerAudioProcessor::loadAkaiZ4Program (const juce::File& programFile)
{
    auto read = readAkaiZ4Program (programFile, formatManager, maxSampleFrames);
    InstrumentInstaller installer (*this);

    return installer.refuseUnlessRead (read) && installer.replaceInstrument (std::move (*read.data));
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadAkaiOmniflopImage (const juce::File& image, juce::Array<juce::File>* extractedFiles)
{
    const auto extracted = AkaiFloppyImage::extract (image, akaiImportRoot());

    if (! InstrumentInstaller (*this).refuseUnlessRead (extracted))
        return false;

    const auto& programs = extracted.data->programs;
    const auto& samples = extracted.data->samples;

    // Filled before the load is tried, so the caller gets the list even if the load then fails. A
    // failed extraction leaves the caller's list as it was.
    if (extractedFiles != nullptr)
    {
        *extractedFiles = programs;
        extractedFiles->addArray (samples);
    }

    // Only the first program is loaded. A disk with samples alone loads its first sample, into the
    // selected zone because no zone is passed.
    const bool loaded = programs.isEmpty() ? loadAkaiS1000Sample (samples.getFirst())
                                           : loadAkaiS1000Program (programs.getFirst(), false, nullptr);

    // Only a successful load replaces the remembered path.
    if (loaded)
        rememberImage (*this, image.getFullPathName(), -1);

    return loaded;
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::loadAkaiDiskProgram (const juce::File& image, size_t program, juce::String& error,
                                                        bool rebuildStereo, bool* needsStereoChoice)
{
    // Cleared first, so a false return with the flag still down means failure, and one with it set
    // means a question.
    if (needsStereoChoice != nullptr)
        *needsStereoChoice = false;

    // The image is opened afresh: a loaded program never depends on one the editor keeps open.
    auto opened = AkaiDiskImage::open (image, [this] { return backgroundJobs.isCancelling(); });

    if (! opened)
    {
        error = opened.error;
        return false;
    }

    auto& disk = *opened.data;

    // The index is unsigned, so this one test covers the range and refuses everything on an image
    // without programs.
    if (program >= disk.programs.size())
    {
        error = "Invalid program selection";
        return false;
    }

    // Each program has its own folder, such as Program-3 for index 3, so extracting one does not
    // write over another's files.
    const auto folder = akaiDiskImageFolder (image).getChildFile ("Program-" + juce::String ((juce::int64) program));
    const auto extracted = disk.extract (program, folder, rebuildStereo);

    if (! extracted)
    {
        error = extracted.error;
        return false;
    }

    // This does not look at rebuildStereo. A caller that already has the answer passes null for
    // the flag, or a non-empty partner list stops the load again.
    if (needsStereoChoice != nullptr && ! disk.stereoPartners.empty())
    {
        *needsStereoChoice = true;
        error = juce::String ((int) disk.stereoPartners.size())
              + " compatible stereo pair(s) found, but this program references only one side.\n\n"
                "This may be an intentional mono variation. Keep the original program or rebuild the stereo pairs? "
                "Existing left/right zones will remain unchanged.";
        return false;
    }

    // Without a rebuild the partners are withheld, so the program loads with just the sides it
    // references.
    if (! loadAkaiS1000Program (*extracted.data, true, rebuildStereo ? &disk.stereoPartners : nullptr))
    {
        error = "Invalid program or sample metadata; instrument was not imported.";
        return false;
    }

    rememberImage (*this, image.getFullPathName(), (int) program);
    error.clear();
    return true;
}

//==============================================================================
juce::String ZUVBrovSamplerAudioProcessor::getAkaiStructureSummary() const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.name.isEmpty() || legacyProgram.instruments.empty())
        return {};

    // The keygroup getters below also read the first instrument alone, so their indices match this
    // list.
    const auto& instrument = legacyProgram.instruments.front();
    auto text = "AKAI PROGRAM  " + legacyProgram.name + "    KEYGROUPS  " + juce::String ((int) instrument.keygroups.size())
              + "    SAMPLES  " + juce::String ((int) instrument.samples.size());

    for (const auto& keygroup : instrument.keygroups)
        text += "\n" + keygroupText (instrument, keygroup, false);

    return text;
}

int ZUVBrovSamplerAudioProcessor::getAkaiKeygroupCount() const
{
    const juce::ScopedLock sl (processorLock);
    return legacyProgram.instruments.empty() ? 0 : (int) legacyProgram.instruments.front().keygroups.size();
}

// Returns -1 when there is no program, the index is out of range or the keygroup has no layers.
int ZUVBrovSamplerAudioProcessor::getAkaiKeygroupFirstZone (int keygroup) const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.instruments.empty())
        return -1;

    const auto& keygroups = legacyProgram.instruments.front().keygroups;

    if (! juce::isPositiveAndBelow (keygroup, (int) keygroups.size()) || keygroups[(size_t) keygroup].layers.empty())
        return -1;

    // This is an index into the instrument's layers used as a zone number, so it holds only while
    // layer n sits in zone n.
    return keygroups[(size_t) keygroup].layers.front();
}

juce::String ZUVBrovSamplerAudioProcessor::getAkaiKeygroupSummary (int keygroup) const
{
    const juce::ScopedLock sl (processorLock);

    if (legacyProgram.instruments.empty())
        return {};

    const auto& instrument = legacyProgram.instruments.front();

    // Checked again here because the count comes from a separate call, and a load between the two
    // may have left fewer keygroups.
    if (! juce::isPositiveAndBelow (keygroup, (int) instrument.keygroups.size()))
        return {};

    return keygroupText (instrument, instrument.keygroups[(size_t) keygroup], true);
}

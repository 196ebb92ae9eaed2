// Reads preset data into a staged instrument: the container, the side elements and the checks
// between them and the audio. Every count and length is checked before it is used; the first
// broken rule ends the read with a message.

#include "presets/PresetData.h"
#include "formats/BoundedXml.h"
#include "formats/ByteCursor.h"
#include "presets/PeakNormalisation.h"
#include "presets/PresetMakeupGain.h"

#include <cmath>
#include <cstring>

namespace zuvPreset
{
namespace
{
constexpr const char* rootTag = "PARAMETERS";

// Thrown by the checks below at any depth and turned into a returned message by the two public
// functions, so it does not leave them as an exception.
struct Refusal
{
    juce::String message;
};

[[noreturn]] void refuse (const juce::String& what)
{
    throw Refusal { "The preset is damaged: " + what + "." };
}

// Fields are read as a group and checked once: a cursor that ran out stays failed.
void requireRead (const ByteCursor& cursor, const char* what)
{
    if (cursor.failed())
        refuse (juce::String (what) + " is cut short or unreadable");
}

// Silent audio yields no gain and stays as it is. The buffer must already be free of non-finite
// samples, which readAudio sees to.
void normalisePeak (juce::AudioBuffer<float>& audio)
{
    if (const auto gain = zuvPeak::normalisingGain (samplePeak (audio)))
        audio.applyGain (*gain);
}

// A value that is not a finite number leaves its parameter as it was, instead of reaching the
// sound as NaN.
void dropNonFiniteParameterValues (juce::XmlElement& root)
{
    // Only an attribute goes, not the element, so the children being iterated stay in place. An
    // element without an "id" is not touched.
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("value") && child->hasAttribute ("id")
            && ! std::isfinite (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");
}

void readXml (ByteCursor& cursor, StagedPreset& staged)
{
    // Parsed where it lies; the parser sees no more than it may read.
    const zuvXml::Limits limits;
    // A copy of the cursor looks ahead for the end of the text; the real one stays at its start
    // until the length is known.
    auto probe = cursor;
    // One byte more than the limit, so that a text of exactly maxBytes still has its terminating
    // zero inside the window.
    const auto window = (size_t) std::min<uint64_t> (cursor.remaining(), limits.maxBytes + 1);
    const auto* text = reinterpret_cast<const char*> (probe.take (window));
    const auto* zero = text != nullptr ? static_cast<const char*> (std::memchr (text, 0, window)) : nullptr;

    // A window no larger than the limit reaches the end of the data, so a missing zero means the
    // text was cut. With a full window and no zero, the parser is handed maxBytes + 1 characters
    // instead, one more than its limits name.
    if (zero == nullptr && window <= limits.maxBytes)
        refuse ("its parameter text is cut short or unreadable");

    const auto length = zero != nullptr ? (size_t) (zero - text) : window;
    auto parsed = zuvXml::parse (std::string_view (text, length), limits);

    if (parsed.root == nullptr)
        refuse ("its parameter text " + parsed.error);

    // Steps over the text and its zero: 500 characters move the cursor by 501 bytes, to the start
    // of the zone table.
    cursor.skip (length + 1);
    staged.xml = std::move (parsed.root);

    if (! staged.xml->hasTagName (rootTag))
        refuse ("its parameter text is not readable");

    if (! readDspVersions (*staged.xml, staged.dspVersions))
        refuse ("its engine revisions are not readable");

    dropNonFiniteParameterValues (*staged.xml);
}

// Needs the version and the parsed XML, and must run before the zone records are read, because
// those are checked against the slice settings staged here.
void stageSideElements (StagedPreset& staged, const juce::File& source)
{
    const auto& root = *staged.xml;
    bool rolandSeen = false;

    for (const auto* e : root.getChildWithTagNameIterator (zuvRoland::Model::elementName))
    {
        // One such element at most, and none in data older than version 12.
        if (staged.version < rolandVersion || rolandSeen || ! zuvRoland::Model::read (*e, staged.rolandModel))
            refuse ("its Roland performance is not readable");

        rolandSeen = true;
    }

    juce::String error;

    // This message is passed on as it stands, without the "damaged" wording that refuse() puts
    // around its own.
    if (! stageZoneSideElements (root, staged.zones, error))
        throw Refusal { error };

    // In older data such elements are ignored; rebuildSlicePrograms derives the programs from the
    // zones instead.
    if (staged.version >= 11)
    {
        for (const auto* e : root.getChildWithTagNameIterator ("SLICE_PROGRAM"))
        {
            ZUVSliceProgram program;

            if (! ZUVSliceProgram::readFrom (*e, program))
                refuse ("a slice program is not readable");

            staged.slicePrograms.push_back (std::move (program));
        }
    }

    const auto fileName = source.getFileNameWithoutExtension();
    staged.storedPresetName = root.getStringAttribute ("presetName", fileName);
    // A file name that is not blank wins over the stored name. Without one, the stored name is
    // used.
    staged.presetName = fileName.trim().isNotEmpty() ? fileName.trim() : staged.storedPresetName;
}

// Reads the fields in the order they are stored, so a new one can only be added behind a version
// test. Fields the version lacks keep the defaults of PresetZone. Nothing here is range-checked;
// the only test is that the bytes were there.
void readRecordFields (ByteCursor& cursor, int32_t version, PresetZone& zone)
{
    zone.name = cursor.readString();
    zone.sourceRate = cursor.readF64();
    zone.rootKey = cursor.readI32();
    zone.lowKey = cursor.readI32();
    zone.highKey = cursor.readI32();

    if (version >= 4)
        zone.gain = cursor.readF32();

    if (version >= 5)
        zone.nativeLoop = cursor.readBool();

    if (version >= 7)
    {
        zone.lowVelocity = cursor.readI32();
        zone.highVelocity = cursor.readI32();
        zone.pan = cursor.readF32();
        zone.tune = cursor.readF32();
        zone.sourcePath = cursor.readString();
        zone.nativeLoopStart = cursor.readF64();
        zone.nativeLoopEnd = cursor.readF64();
    }

    if (version >= 8)
        zone.fixedPitch = cursor.readBool();

    if (version >= 9)
    {
        zone.workingLoop = cursor.readBool();
        zone.workingLoopStart = cursor.readI64();
        zone.workingLoopEnd = cursor.readI64();
        zone.workingLoopMode = cursor.readI32();
    }

    requireRead (cursor, "a zone record");
}

SampleBuffer readAudio (ByteCursor& cursor)
{
    // Any stored count of 2 or more means two channels, anything lower means one, so 0 or a
    // negative count still reads a single block.
    const int blocks = cursor.readI32() >= 2 ? 2 : 1;
    const int32_t frames = cursor.readI32();
    requireRead (cursor, "a zone's audio");

    // Runs before the casts to unsigned below, where a negative count would turn into a huge one.
    if (frames < 1 || frames > maxFrames)
        refuse ("a zone announces " + juce::String (frames) + " frames (1 to 100,000,000 can be stored)");

    // Checked before the buffer is allocated, so a false count cannot claim memory the data could
    // not fill. Two blocks of 1,000 frames need 2,000 floats, that is 8,000 bytes left.
    if ((uint64_t) frames * (uint64_t) blocks > cursor.remaining() / sizeof (float))
        refuse ("a zone's audio is cut short");

    auto audio = std::make_shared<juce::AudioBuffer<float>> (blocks, (int) frames);

    // Channels are stored one after the other, not interleaved.
    for (int c = 0; c < blocks; ++c)
        cursor.readFloats (audio->getWritePointer (c), (size_t) frames);

    // A stored NaN or infinity is no sound; it would pass the peak scan and reach the voices.
    zuvPeak::zeroNonFinite (*audio);
    return audio;
}

// Walks the table once, in order. Each record is read in full even when little of it is kept,
// because the next one starts where it ends.
void readZoneRecords (ByteCursor& cursor, StagedPreset& staged, bool fromHostState)
{
    // Two 32-bit numbers open the table: the record count and the selected zone.
    if (cursor.remaining() < 8)
        refuse ("it ends before the zone table");

    // A count above 160 is cut to 160 rather than refused, and a negative one reads no records.
    const int count = juce::jlimit (0, numZones, (int) cursor.readI32());
    staged.selectedZone = cursor.readI32();
    // Has to come before the loop, where the akaiPcm mark decides whether a zone's audio is
    // normalised.
    stageAkaiPcmElements (*staged.xml, staged.zones);

    // Audio by record number, so a later record can refer back to it.
    std::array<SampleBuffer, numZones> recordAudio;

    for (int j = 0; j < count; ++j)
    {
        const bool hasAudio = cursor.readBool();
        requireRead (cursor, "the zone table");

        // An empty zone is stored as this flag alone.
        if (! hasAudio)
            continue;

        PresetZone record;
        readRecordFields (cursor, staged.version, record);
        const auto& sides = staged.zones[(size_t) j];

        // Before version 10 there is no such field; the -1 then sends every record to its own
        // audio.
        int32_t shared = -1;

        if (staged.version >= 10)
        {
            shared = cursor.readI32();
            requireRead (cursor, "a zone record");
        }

        if (shared == -1)
        {
            record.audio = readAudio (cursor);

            // Done once, as the audio is read. Records that share it later get the levelled buffer
            // and must not scale it again.
            if (! fromHostState && ! sides.akaiPcm)
                normalisePeak (*record.audio);
        }
        else if (shared >= 0 && shared < j && recordAudio[(size_t) shared] != nullptr)
        {
            // The same buffer, not a copy. The slice and Roland checks compare these pointers to
            // tell whether zones share audio. Record 5 may name record 3, but not itself or record
            // 7.
            record.audio = recordAudio[(size_t) shared];
        }
        else
        {
            refuse ("zone " + juce::String (j + 1) + " shares audio with a zone that has none before it");
        }

        recordAudio[(size_t) j] = record.audio;

        // The end is exclusive, so a slice may end exactly at the frame count.
        if (sides.sliceZone && sides.sliceEnd > record.audio->getNumSamples())
            refuse ("a slice of zone " + juce::String (j + 1) + " ends beyond its audio");

        if (staged.holdsOneSample())
        {
            // Only the first record with audio is kept; later ones are still read and checked.
            if (staged.legacySample.audio == nullptr)
                staged.legacySample = std::move (record);

            continue;
        }

        // The record's fields join the side elements staged for the same zone.
        auto& zone = staged.zones[(size_t) j];
        // Copied field by field, because assigning the whole record would wipe out the settings
        // staged from the side elements. A field added to readRecordFields must be added here too.
        zone.audio = std::move (record.audio);
        zone.name = record.name;
        zone.sourceRate = record.sourceRate;
        zone.rootKey = record.rootKey;
        zone.lowKey = record.lowKey;
        zone.highKey = record.highKey;
        zone.lowVelocity = record.lowVelocity;
        zone.highVelocity = record.highVelocity;
        zone.gain = record.gain;
        zone.pan = record.pan;
        zone.tune = record.tune;
        zone.sourcePath = record.sourcePath;
        zone.nativeLoop = record.nativeLoop;
        zone.nativeLoopStart = record.nativeLoopStart;
        zone.nativeLoopEnd = record.nativeLoopEnd;
        zone.fixedPitch = record.fixedPitch;
        zone.workingLoop = record.workingLoop;
        zone.workingLoopStart = record.workingLoopStart;
        zone.workingLoopEnd = record.workingLoopEnd;
        zone.workingLoopMode = record.workingLoopMode;
    }
}

// Older data keeps no slice programs: they are rebuilt from the slice zones that share a source.
void rebuildSlicePrograms (StagedPreset& staged)
{
    // Zones count as sharing when they hold the same buffer. Before version 10 every record has
    // its own, so only version 10 data can yield a program here.
    const auto& zones = staged.zones;
    std::array<bool, numZones> taken {};

    for (int s = 0; s < numZones; ++s)
    {
        if (! zones[(size_t) s].sliceZone || zones[(size_t) s].audio == nullptr || taken[(size_t) s])
            continue;

        int source = -1, candidates = 0;

        for (int z = 0; z < numZones; ++z)
        {
            if (zones[(size_t) z].audio == zones[(size_t) s].audio && ! zones[(size_t) z].sliceZone)
            {
                source = z;
                ++candidates;
            }
        }

        // The source must be unambiguous: with no whole zone on this buffer, or with several, no
        // program is made and the slice zones stay as they are.
        if (candidates != 1)
            continue;

        const auto& audio = zones[(size_t) s].audio;
        ZUVSliceProgram program;
        program.sourceZone = source;
        // Starts from the opposite extremes so that the first slice replaces them. In 1,000
        // frames, slices 0 to 400 on note 36 and 400 to 900 on note 37 give the region 0 to 900
        // and first note 36.
        program.regionStart = audio->getNumSamples();
        program.regionEnd = 0;
        program.firstNote = 127;

        for (int t = 0; t < numZones; ++t)
        {
            const auto& zone = zones[(size_t) t];

            if (! zone.sliceZone || zone.audio != audio)
                continue;

            ZUVSliceDefinition slice;
            slice.id = "legacy-zone-" + juce::String (t);
            slice.zone = t;
            slice.start = zone.sliceStart;
            slice.end = zone.sliceEnd;
            slice.note = zone.lowKey;
            slice.root = zone.rootKey;
            slice.name = zone.name;
            program.regionStart = std::min (program.regionStart, slice.start);
            program.regionEnd = std::max (program.regionEnd, slice.end);
            program.firstNote = std::min (program.firstNote, slice.note);
            program.slices.push_back (std::move (slice));
            // Keeps the outer loop from building the same program again from its next slice.
            taken[(size_t) t] = true;
        }

        // Zones were gathered by number, which need not follow the audio. Slices with equal starts
        // keep their zone order.
        std::stable_sort (program.slices.begin(), program.slices.end(),
                          [] (const auto& a, const auto& b) { return a.start < b.start; });

        // A rebuilt program that is not valid is dropped without refusing the preset.
        if (program.isValid (audio->getNumSamples()))
            staged.slicePrograms.push_back (std::move (program));
    }
}

// Covers stored and rebuilt programs alike. Each slice repeats values its zone also holds, and the
// two must agree exactly.
void checkSlicePrograms (const StagedPreset& staged)
{
    // Kept across all programs, so two of them cannot claim one zone either.
    std::array<bool, numZones> claimed {};

    for (const auto& program : staged.slicePrograms)
    {
        const auto* source = juce::isPositiveAndBelow (program.sourceZone, numZones)
                                 ? &staged.zones[(size_t) program.sourceZone] : nullptr;

        // The source has to be a whole zone with audio, not itself a slice.
        if (source == nullptr || source->audio == nullptr || source->sliceZone
            || ! program.isValid (source->audio->getNumSamples()))
            refuse ("a slice program does not match its source zone");

        for (const auto& slice : program.slices)
        {
            if (! juce::isPositiveAndBelow (slice.zone, numZones) || claimed[(size_t) slice.zone])
                refuse ("a slice program claims a zone twice");

            const auto& zone = staged.zones[(size_t) slice.zone];

            if (! zone.sliceZone || zone.audio != source->audio || zone.sliceStart != slice.start
                || zone.sliceEnd != slice.end || zone.lowKey != slice.note || zone.highKey != slice.note
                || zone.rootKey != slice.root)
                refuse ("a slice program does not match zone " + juce::String (slice.zone + 1));

            claimed[(size_t) slice.zone] = true;
        }
    }
}

void checkRolandTones (const StagedPreset& staged)
{
    const auto& tones = staged.rolandModel.tones;

    for (const auto& tone : tones)
    {
        if (! tone.inUse)
            continue;

        const auto* zone = juce::isPositiveAndBelow (tone.zone, numZones) ? &staged.zones[(size_t) tone.zone] : nullptr;

        // The tone's end may equal the frame count but not pass it.
        if (zone == nullptr || zone->audio == nullptr || tone.sampleEnd > zone->audio->getNumSamples())
            refuse ("a Roland tone plays audio the preset does not hold");

        if (tone.sharedWaveTone >= 0)
        {
            // The index is clamped so that the lookup stays inside the array, whatever number was
            // stored.
            const auto& other = tones[(size_t) juce::jlimit (0, zuvRoland::Model::numTones - 1, (int) tone.sharedWaveTone)];

            if (! juce::isPositiveAndBelow (other.zone, numZones)
                || staged.zones[(size_t) other.zone].audio != zone->audio)
                refuse ("a Roland tone shares a wave it does not hold");
        }
    }
}
} // namespace

juce::String headerRefusal (const void* data, size_t size)
{
    try
    {
        ByteCursor cursor (static_cast<const uint8_t*> (data), size);

        // The size is tested first, so both header numbers are there to be read.
        if (size < 8 || cursor.readI32() != magic)
            refuse ("it is not preset data");

        const auto version = cursor.readI32();

        if (version < firstVersion || version > rolandVersion)
            refuse ("its format version " + juce::String (version) + " is unknown");

        return {};
    }
    catch (const Refusal& refusal)
    {
        return refusal.message;
    }
}

// The order of the steps matters: the XML lies before the zone table, its side elements steer how
// records are read, and the programs and tones can only be checked once every zone has its audio.
// The caller gets a finished preset or a message, never a half-read one.
ReadResult<StagedPreset> readPresetData (const void* data, size_t size, const juce::File& source, bool fromHostState)
{
    using Result = ReadResult<StagedPreset>;

    try
    {
        if (const auto refusal = headerRefusal (data, size); refusal.isNotEmpty())
            return Result::refused (refusal);

        ByteCursor cursor (static_cast<const uint8_t*> (data), size);
        auto staged = std::make_unique<StagedPreset>();
        // Skips the magic number, which headerRefusal has already compared.
        cursor.skip (4);
        staged->version = cursor.readI32();

        readXml (cursor, *staged);
        stageSideElements (*staged, source);
        readZoneRecords (cursor, *staged, fromHostState);

        staged->emptyZones = stageEmptyZoneElements (*staged->xml);

        if (staged->version <= 10)
            rebuildSlicePrograms (*staged);

        checkSlicePrograms (*staged);
        checkRolandTones (*staged);

        return { std::move (*staged), {} };
    }
    catch (const Refusal& refusal)
    {
        return Result::refused (refusal.message);
    }
    catch (const std::bad_alloc&)
    {
        // A preset within all limits can still ask for more memory than there is; that too ends as
        // a message.
        return Result::refused ("The preset is too large to load into memory.");
    }
}
} // namespace zuvPreset

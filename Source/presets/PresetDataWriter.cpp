// Writes the preset data of an instrument snapshot. The size is known before a byte is written,
// so the caller can refuse data no host could keep and allocate the destination once.

#include "presets/PresetData.h"

#include <map>

namespace zuvPreset
{
namespace
{
bool writeInt32 (juce::OutputStream& out, int32_t value) { return out.writeInt (value); }
bool writeInt64 (juce::OutputStream& out, int64_t value) { return out.writeInt64 (value); }
bool writeFloat32 (juce::OutputStream& out, float value) { return out.writeFloat (value); }
bool writeFloat64 (juce::OutputStream& out, double value) { return out.writeDouble (value); }
bool writeBool (juce::OutputStream& out, bool value) { return out.writeByte (value ? 1 : 0); }

// The byte count leaves out the terminating zero that toRawUTF8 supplies, so one more byte is
// written: "abc" takes 4 bytes. stringBytes has to give the same number.
bool writeString (juce::OutputStream& out, const juce::String& text)
{
    return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
}

int64_t stringBytes (const juce::String& text) { return (int64_t) text.getNumBytesAsUTF8() + 1; }

// Sizing and writing both go through this function, so a substituted name is counted with its own
// length and not as an empty string.
juce::String storedName (const PresetZone& zone) { return zone.name.isEmpty() ? juce::String ("SAMPLE") : zone.name; }

// NaN, infinity, zero and negative rates are stored as 44100.
double storedRate (const PresetZone& zone)
{
    return std::isfinite (zone.sourceRate) && zone.sourceRate > 0.0 ? zone.sourceRate : 44100.0;
}

// Channels above the limit are left out. The size sum and the sample loop both use this count and
// have to agree on it.
int storedChannels (const PresetZone& zone) { return std::min (zone.audio->getNumChannels(), maxStoredChannels); }

// Bytes of a record with audio up to and including the shared-audio field.
int64_t recordHeaderBytes (const PresetZone& zone)
{
    // The sum mirrors the field order in write(), so a field added there needs its bytes here.
    // With an empty name and path it is 1 + 7 + 8 + 12, then 5, then 16 + 1 + 16, then 1, 21 and
    // 4: 92 bytes.
    return 1 + stringBytes (storedName (zone)) + 8 + 3 * 4   // has audio, name, rate, keys
         + 4 + 1                                             // gain, native loop on
         + 4 * 4 + stringBytes (zone.sourcePath) + 2 * 8     // velocities, pan, tune, path, native loop
         + 1                                                 // fixed pitch
         + 1 + 2 * 8 + 4                                     // working loop
         + 4;                                                // shared audio
}

// A program is stored only while its zones still are what it says.
bool sliceProgramMatchesZones (const ZUVSliceProgram& program, const std::array<PresetZone, numZones>& zones)
{
    if (program.sourceZone < 0 || program.sourceZone >= numZones)
        return false;

    const auto& source = zones[(size_t) program.sourceZone];

    // The source has to be a whole sample and not itself a slice, and the program has to fit that
    // sample's frame count.
    if (! source.inUse || source.audio == nullptr || source.sliceZone
        || ! program.isValid (source.audio->getNumSamples()))
        return false;

    for (const auto& slice : program.slices)
    {
        if (slice.zone < 0 || slice.zone >= numZones)
            return false;

        const auto& z = zones[(size_t) slice.zone];

        // Buffers are compared by address, so an equal copy of the audio does not count. Low and
        // high key must both be the slice's note, which puts a slice on exactly one key. One
        // mismatch drops the whole program, while the zones are still written.
        if (! z.inUse || z.audio != source.audio || ! z.sliceZone || z.sliceStart != slice.start
            || z.sliceEnd != slice.end || z.lowKey != slice.note || z.highKey != slice.note || z.rootKey != slice.root)
            return false;
    }

    return true;
}

// Changes only the first direct child with this id; when there is none, the XML stays as it is.
void setParameterValue (juce::XmlElement& root, const char* id, int value)
{
    for (auto* child : root.getChildIterator())
    {
        if (child->getStringAttribute ("id") == id)
        {
            child->setAttribute ("value", value);
            return;
        }
    }
}
} // namespace

// Dereferences the pointer it was given, so a null snapshot is not allowed. Members are
// initialised in declaration order, so owned has to be declared ahead of snapshot.
PresetDataWriter::PresetDataWriter (std::unique_ptr<const InstrumentSnapshot> s) : owned (std::move (s)), snapshot (*owned) {}

// Has to succeed before write() is called: it fills xmlText, version, sharedWith and totalSize,
// which write() or the caller then rely on. On false, error holds the text to show.
bool PresetDataWriter::prepare (juce::String& error)
{
    auto xml = snapshot.state.createXml();

    if (xml == nullptr)
    {
        error = "The instrument's parameters could not be stored.";
        return false;
    }

    // The snapshot's own values for these two replace what its state tree holds.
    setParameterValue (*xml, "karvoMode", snapshot.karvoMode);
    setParameterValue (*xml, "filterType", snapshot.filterType);
    writeDspVersions (*xml, snapshot.dspVersions);

    // The tree keeps the side elements of the data it was last restored from.
    for (auto* tag : rewrittenElementTags)
        xml->deleteAllChildElementsWithTagName (tag);

    // From here on side elements are added anew, which is why the old ones had to go first: a
    // second ZONE_VARIANT for one zone would make stageZoneSideElements refuse the data.
    snapshot.rolandModel.write (*xml);

    for (int z = 0; z < numZones; ++z)
        writeZoneSideElements (*xml, z, snapshot.zones[(size_t) z]);

    for (const auto& program : snapshot.slicePrograms)
        if (sliceProgramMatchesZones (program, snapshot.zones))
            program.writeTo (*xml);

    const auto text = xml->toString();
    // The terminator is not copied here; write() adds the zero byte after the text.
    xmlText.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
    version = snapshot.rolandModel.empty() ? plainVersion : rolandVersion;

    // The first 8 bytes are magic and version, the single byte ends the XML text, and the last 8
    // are the zone count and the selected zone.
    totalSize = 8 + (int64_t) xmlText.getSize() + 1 + 8;
    std::map<const juce::AudioBuffer<float>*, int> firstZoneOfBuffer;

    for (int z = 0; z < numZones; ++z)
    {
        const auto& zone = snapshot.zones[(size_t) z];
        // -1 stands for a zone that stores its own samples or has none.
        sharedWith[(size_t) z] = -1;

        if (! zone.hasAudio())
        {
            totalSize += 1;
            continue;
        }

        totalSize += recordHeaderBytes (zone);
        // Zones are visited in rising order, so the lowest zone using a buffer stores it and later
        // ones name that zone. If zones 0, 3 and 5 share a buffer, 3 and 5 store 0, and a reader
        // has met the samples before the first reference to them.
        const auto [entry, isNew] = firstZoneOfBuffer.emplace (zone.audio.get(), z);

        // Samples are counted once per buffer: 8 bytes for channel and frame count, then 4 per
        // sample. Two stored channels of 48000 frames add 384008 bytes. The 64-bit factor keeps
        // the product from overflowing int.
        if (! isNew)
            sharedWith[(size_t) z] = entry->second;
        else
            totalSize += 8 + 4 * (int64_t) storedChannels (zone) * zone.audio->getNumSamples();
    }

    if (totalSize > maxDataBytes)
    {
        error = "The instrument holds too much audio to be saved: its data would take "
              + juce::File::descriptionOfSizeInBytes (totalSize) + ", and at most 2 GB can be stored.";
        return false;
    }

    return true;
}

// Writes the fields in the order recordHeaderBytes counts them. The first failed write stops the
// rest, so on false the stream may hold part of the data.
bool PresetDataWriter::write (juce::OutputStream& out) const
{
    bool ok = writeInt32 (out, magic) && writeInt32 (out, version)
           && out.write (xmlText.getData(), xmlText.getSize()) && out.writeByte (0)
           && writeInt32 (out, numZones)
           && writeInt32 (out, juce::jlimit (0, numZones - 1, snapshot.selectedZone));

    for (int z = 0; ok && z < numZones; ++z)
    {
        const auto& zone = snapshot.zones[(size_t) z];

        if (! zone.hasAudio())
        {
            ok = writeBool (out, false);
            continue;
        }

        // The clamped low velocity is also the lower bound for the high one, so the stored range
        // is never reversed: low 100 with high 40 is stored as 100 and 100.
        const int lowVelocity = juce::jlimit (0, 127, (int) zone.lowVelocity);

        ok = writeBool (out, true) && writeString (out, storedName (zone)) && writeFloat64 (out, storedRate (zone))
          && writeInt32 (out, juce::jlimit (0, 127, (int) zone.rootKey))
          && writeInt32 (out, juce::jlimit (0, 127, (int) zone.lowKey))
          && writeInt32 (out, juce::jlimit (0, 127, (int) zone.highKey))
          && writeFloat32 (out, zone.gain) && writeBool (out, zone.nativeLoop)
          && writeInt32 (out, lowVelocity) && writeInt32 (out, juce::jlimit (lowVelocity, 127, (int) zone.highVelocity))
          && writeFloat32 (out, juce::jlimit (-1.0f, 1.0f, zone.pan))
          && writeFloat32 (out, juce::jlimit (-2400.0f, 2400.0f, zone.tune))
          && writeString (out, zone.sourcePath)
          && writeFloat64 (out, juce::jlimit (0.0, 1.0, zone.nativeLoopStart))
          && writeFloat64 (out, juce::jlimit (0.0, 1.0, zone.nativeLoopEnd))
          && writeBool (out, zone.fixedPitch)
          && writeBool (out, zone.workingLoop) && writeInt64 (out, zone.workingLoopStart)
          && writeInt64 (out, zone.workingLoopEnd) && writeInt32 (out, juce::jlimit (0, 4, (int) zone.workingLoopMode))
          && writeInt32 (out, sharedWith[(size_t) z]);

        // A zone that refers to another's audio ends with that index; no channel count, frame
        // count or samples follow.
        if (! ok || sharedWith[(size_t) z] >= 0)
            continue;

        const auto& audio = *zone.audio;
        const int channels = storedChannels (zone);
        const int frames = audio.getNumSamples();
        ok = writeInt32 (out, channels) && writeInt32 (out, frames);

        for (int c = 0; ok && c < channels; ++c)
        {
           #if JUCE_LITTLE_ENDIAN
            // Stream floats are little-endian, so on such a machine a channel can be copied in one
            // block. Channels follow one another and are not interleaved.
            ok = out.write (audio.getReadPointer (c), (size_t) frames * sizeof (float));
           #else
            // On a big-endian machine writeFloat32 puts the bytes of a sample into stream order,
            // giving the same data as the block copy.
            for (int i = 0; ok && i < frames; ++i)
                ok = writeFloat32 (out, audio.getSample (c, i));
           #endif
        }
    }

    return ok;
}
} // namespace zuvPreset

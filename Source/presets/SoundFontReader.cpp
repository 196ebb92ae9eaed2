// Reads the first preset of a SoundFont 2 bank into zones. Every chunk size, record index and
// sample range is checked against the bytes at hand before it is used; a bank that fails a check
// is refused with a message and nothing of it is returned.

#include "presets/SoundFontReader.h"

#include "formats/ByteCursor.h"
#include "presets/PeakNormalisation.h"
#include "presets/TextField.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <tuple>

namespace
{
// The outermost walk has depth 0 and each nested LIST adds one, so depths 0 to 4 are walked and
// the recursion stays bounded however the file nests its lists.
constexpr int maxListDepth = 5;

// Sizes in bytes of the records as the file packs them. Fields are read one after another through
// a cursor, so no struct layout has to match them.
constexpr uint64_t presetHeaderSize = 38;
constexpr uint64_t bagSize = 4;
constexpr uint64_t generatorSize = 4;
constexpr uint64_t instrumentHeaderSize = 22;
constexpr uint64_t sampleHeaderSize = 46;
constexpr size_t nameSize = 20;

// Generator numbers of the SoundFont 2 format that the zones use.
enum Generator : uint16_t
{
    pan = 17,
    instrument = 41,
    keyRange = 43,
    velocityRange = 44,
    initialAttenuation = 48,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    overridingRootKey = 58,
    // Also the size of the arrays in GeneratorList, which passes over any number from here up.
    numGenerators = 64 // room for every number the format defines
};

// Sample types the loader cannot play: data in ROM, or compressed (SoundFont 3).
constexpr uint16_t romSample = 0x8000;
constexpr uint16_t compressedSample = 0x0010;

juce::String damaged (const juce::String& what) { return "The SoundFont file is damaged: " + what; }

bool isTag (const uint8_t* bytes, const char* tag) { return bytes != nullptr && std::memcmp (bytes, tag, 4) == 0; }

//==============================================================================
// Walks the chunks between `begin` and `end`, recording the ones the loader reads. Fails when a
// chunk or its pad byte runs past `end`, when bytes are left over that hold no chunk, or when
// lists nest too deep.
bool scanRiffChunks (const ByteCursor& file, uint64_t begin, uint64_t end, const char* listType,
                     Sf2ChunkLocations& found, int depth)
{
    if (depth >= maxListDepth || begin > end || end > file.size())
        return false;

    // The range starts at byte 0 and not at `begin`, so that position() counts from the start of
    // the file, as the recorded chunk offsets must. Ending it at `end` makes remaining() count
    // this list's bytes only.
    auto cursor = file.range (0, end);

    if (! cursor.seek (begin))
        return false;

    while (cursor.remaining() > 0)
    {
        const auto* id = cursor.take (4);
        const uint64_t size = cursor.readU32();

        // A chunk of odd size is followed by a pad byte: size 5 takes up 6 bytes. The sum is made
        // in 64 bits, so the largest 32-bit size plus its pad byte does not wrap to 0.
        if (cursor.failed() || size + (size & 1) > cursor.remaining())
            return false;

        const uint64_t dataStart = cursor.position();

        if (isTag (id, "LIST"))
        {
            // A list's size includes its four-byte type, so a smaller one could not hold it, and
            // the nested walk would begin beyond its end.
            if (size < 4)
                return false;

            // The fifth byte stays zero and ends the string for the strcmp calls in the nested
            // walk.
            char type[5] {};
            std::memcpy (type, cursor.take (4), 4);

            if (! scanRiffChunks (file, dataStart + 4, dataStart + size, type, found, depth + 1))
                return false;
        }
        else
        {
            const ChunkLocation location { dataStart, size };
            // A table's tag counts only inside its own list: an "shdr" outside "pdta" gets a null
            // destination below and is passed over.
            const bool samples = std::strcmp (listType, "sdta") == 0;
            const bool presets = std::strcmp (listType, "pdta") == 0;

            const std::pair<const char*, ChunkLocation*> wanted[] = {
                { "smpl", samples ? &found.smpl : nullptr }, { "phdr", presets ? &found.phdr : nullptr },
                { "pbag", presets ? &found.pbag : nullptr }, { "pgen", presets ? &found.pgen : nullptr },
                { "inst", presets ? &found.inst : nullptr }, { "ibag", presets ? &found.ibag : nullptr },
                { "igen", presets ? &found.igen : nullptr }, { "shdr", presets ? &found.shdr : nullptr },
            };

            for (const auto& [tag, destination] : wanted)
                if (destination != nullptr && isTag (id, tag))
                    *destination = location; // a later chunk of the same kind replaces an earlier one
        }

        // Seeking from dataStart gives the same next chunk whether four type bytes were read, as
        // for a list, or nothing was.
        if (! cursor.seek (dataStart + size + (size & 1)))
            return false;
    }

    return true;
}

//==============================================================================
// Names are UTF-8 up to the first NUL; older banks that are not valid UTF-8 read as Latin-1.
juce::String readName (ByteCursor& cursor)
{
    // Moves the cursor on by the whole field, whatever the name's length, so a caller can go on
    // reading the fields behind it.
    const auto* bytes = reinterpret_cast<const char*> (cursor.take (nameSize));
    return bytes != nullptr ? textFromField (bytes, nameSize) : juce::String();
}

// An inclusive range of keys or velocities. The default covers 0..127, so a level that sets no
// range leaves the other level's range as it is when the two are intersected.
struct KeySpan
{
    int low = 0, high = 127;

    // The low byte is the lower end and the high byte the upper one: 0x4824 gives 36..72. Ends
    // above 127 are cut to 127, which keeps later array and bit indices in range.
    static KeySpan fromAmount (uint16_t amount)
    {
        return { std::min (amount & 0xff, 127), std::min (amount >> 8, 127) };
    }

    // Ranges that do not meet come out reversed: 0..40 with 60..127 gives 60..40, which isEmpty
    // reports.
    KeySpan intersect (KeySpan other) const { return { std::max (low, other.low), std::min (high, other.high) }; }
    bool isEmpty() const { return high < low; }
};

// The generators of one zone (bag); the first record of each number counts.
class GeneratorList
{
public:
    GeneratorList() = default;

    // Reads the records from `first` up to but not including `next`, cut to the records the chunk
    // holds. A start past the list, or a `next` not above `first`, gives an empty list and not an
    // error.
    GeneratorList (const ByteCursor& generators, uint64_t first, uint64_t next)
    {
        const auto count = generators.size() / generatorSize;

        for (auto i = first; i < std::min (next, count); ++i)
        {
            auto record = generators.record (i, generatorSize);
            const auto number = record.readU16();
            const auto amount = record.readU16();

            if (number < numGenerators && ! present[number])
            {
                present.set (number);
                amounts[number] = amount;
            }
        }
    }

    bool has (Generator number) const { return present[number]; }
    uint16_t index (Generator number) const { return amounts[number]; } // instrument and sample numbers are unsigned
    // The stored 16 bits are read back as two's complement, so 0xfff6 is -10. An absent generator
    // reads as 0, so callers ask has() where 0 and "not given" differ.
    int value (Generator number) const { return (int16_t) amounts[number]; }
    KeySpan span (Generator number) const { return has (number) ? KeySpan::fromAmount (amounts[number]) : KeySpan(); }

private:
    std::bitset<numGenerators> present;
    std::array<uint16_t, numGenerators> amounts {};
};

// The zone generators of one level (preset or instrument): a zone's own generator replaces the
// level's global one, and a missing one reads as the default.
struct LevelValues
{
    KeySpan keys, velocities;
    // In the file's units: pan runs from -500 to 500, attenuation is in centibels, coarse in
    // semitones and fine in cents.
    int pan = 0, attenuation = 0, coarse = 0, fine = 0;
    int modes = 0;
    // Kept apart from the key because 0 is itself a valid root.
    bool hasRoot = false;
    int root = 0;

    // Works on a copy, so one set of global values can serve as the base for each zone that
    // follows it.
    LevelValues overriddenBy (const GeneratorList& local) const
    {
        auto result = *this;

        if (local.has (keyRange)) result.keys = local.span (keyRange);
        if (local.has (velocityRange)) result.velocities = local.span (velocityRange);
        if (local.has (Generator::pan)) result.pan = local.value (Generator::pan);
        if (local.has (initialAttenuation)) result.attenuation = local.value (initialAttenuation);
        if (local.has (coarseTune)) result.coarse = local.value (coarseTune);
        if (local.has (fineTune)) result.fine = local.value (fineTune);

        if (local.has (sampleModes)) result.modes = local.value (sampleModes);

        // Outside 0..127 the key means "not set" (-1 is the format's own way of saying so).
        if (local.has (overridingRootKey) && juce::isPositiveAndBelow (local.value (overridingRootKey), 128))
        {
            result.hasRoot = true;
            result.root = local.value (overridingRootKey);
        }

        return result;
    }
};

//==============================================================================
struct Tables
{
    // Each cursor covers one whole chunk. The methods read through a separate cursor for the
    // record, so these stay where they are and calls can come in any order.
    ByteCursor phdr, pbag, pgen, inst, ibag, igen, shdr;
    uint64_t sampleDataFrames = 0;

    // The counts include the terminal record that closes a list. For instruments and samples the
    // last usable index is therefore the count less 2.
    uint64_t presetCount() const { return phdr.size() / presetHeaderSize; }
    uint64_t presetBagCount() const { return pbag.size() / bagSize; }
    uint64_t instrumentCount() const { return inst.size() / instrumentHeaderSize; }
    uint64_t instrumentBagCount() const { return ibag.size() / bagSize; }
    uint64_t sampleCount() const { return shdr.size() / sampleHeaderSize; }

    juce::String presetName (uint64_t preset) const
    {
        auto record = phdr.record (preset, presetHeaderSize);
        return readName (record);
    }

    // Bank and program as one number that orders presets by bank first.
    uint32_t presetNumber (uint64_t preset) const
    {
        auto record = phdr.record (preset, presetHeaderSize);
        record.skip (nameSize);
        // The program is stored before the bank, so it is read first, in a statement of its own:
        // two reads within one expression could run in either order. Bank 1, program 5 gives
        // 0x10005, above every program of bank 0.
        const uint32_t program = record.readU16();
        return ((uint32_t) record.readU16() << 16) | program;
    }

    uint16_t presetBag (uint64_t preset) const
    {
        auto record = phdr.record (preset, presetHeaderSize);
        // Passes the 20-byte name and the two-byte program and bank numbers.
        record.skip (24);
        return record.readU16();
    }

    juce::String instrumentName (uint64_t instrument) const
    {
        auto record = inst.record (instrument, instrumentHeaderSize);
        return readName (record);
    }

    uint16_t instrumentBag (uint64_t instrument) const
    {
        auto record = inst.record (instrument, instrumentHeaderSize);
        record.skip (nameSize);
        return record.readU16();
    }

    // Serves preset and instrument bags alike, since both have the same layout; the record's
    // second half, the modulator index, is not read.
    static uint16_t generatorIndex (const ByteCursor& bags, uint64_t bag)
    {
        auto record = bags.record (bag, bagSize);
        return record.readU16();
    }

    // Callers keep `bag` below the last (terminal) record, so the next one exists.
    static GeneratorList generators (const ByteCursor& bags, const ByteCursor& list, uint64_t bag)
    {
        // A bag's generators end where the next bag's begin: bags starting at 10 and 14 give
        // records 10 to 13.
        return { list, generatorIndex (bags, bag), generatorIndex (bags, bag + 1) };
    }
};

// Positions count frames from the start of the sample data, not bytes, and `end` is the first
// frame after the sample. For a stereo half, `link` is the header index of the other half.
struct SampleHeader
{
    juce::String name;
    uint32_t start, end, loopStart, loopEnd, rate;
    uint8_t pitchKey;
    int8_t pitchCorrection; // cents
    uint16_t link, type;
};

// Sample types of the two halves of a stereo pair.
constexpr uint16_t rightSample = 2, leftSample = 4;

// Every read moves the cursor, so the statements must keep the order of the fields in the record.
// The caller makes sure that `index` names a record.
SampleHeader readSampleHeader (const Tables& tables, uint64_t index)
{
    auto record = tables.shdr.record (index, sampleHeaderSize);
    SampleHeader header;
    header.name = readName (record);
    header.start = record.readU32();
    header.end = record.readU32();
    header.loopStart = record.readU32();
    header.loopEnd = record.readU32();
    header.rate = record.readU32();
    header.pitchKey = record.readU8();
    header.pitchCorrection = (int8_t) record.readU8();
    header.link = record.readU16();
    header.type = record.readU16();
    return header;
}

// `end > start` has to be tested before the subtraction, which is unsigned and would wrap to a
// huge length. Such samples are left out zone by zone; they do not make the bank fail.
bool isPlayable (const SampleHeader& header, uint64_t sampleDataFrames)
{
    return header.end > header.start && header.end <= sampleDataFrames
        && header.end - header.start <= (uint64_t) Sf2Instrument::maxSampleFrames
        && (header.type & (romSample | compressedSample)) == 0;
}

//==============================================================================
// The loop type a zone plays by, from its sample modes: 1 loops on through the release, 3 loops
// while the key is held and then plays on to the end, 0 and 2 do not loop.
int playbackModeOf (int sampleModes)
{
    // The results use the instrument's numbering, not the file's: mode 1 gives 0, mode 3 gives 1,
    // and both 0 and 2 give 2. Bits above the lowest two are ignored, so 5 counts as 1.
    switch (sampleModes & 3)
    {
        case 1: return 0;
        case 3: return 1;
        default: return 2;
    }
}

// Turns one preset into zones in two steps. `collect` goes through the preset's zones and, for
// each, through the zones of the instrument it names, adding those that can sound. `finish` pairs
// stereo halves, brings the list down to the limit and replaces header indices by sample slots. It
// must run once, after `collect` has succeeded, because it looks headers up by the very index it
// then overwrites.
class PresetCollector
{
public:
    PresetCollector (const Tables& t, Sf2Instrument& out) : tables (t), result (out) {}

    // False (with `error` set) when an instrument's zone list lies outside the bank. The zones'
    // `sample` holds the sample header's index until `finish`.
    bool collect (uint64_t firstBag, uint64_t endBag, int fixedInstrument)
    {
        LevelValues presetGlobal;

        // Reaching the collection limit ends the walk without an error; the zones gathered so far
        // go on to `finish`.
        for (auto bag = firstBag; bag < endBag && ! full(); ++bag)
        {
            const auto generators = Tables::generators (tables.pbag, tables.pgen, bag);

            // Only a preset's first zone can be global; any later zone without an instrument is
            // ignored, as the format says.
            if (! generators.has (instrument))
            {
                if (bag == firstBag)
                    presetGlobal = presetGlobal.overriddenBy (generators);

                continue;
            }

            // With a fixed instrument, each preset zone that names any instrument plays that one,
            // but keeps its own ranges, pan, attenuation and tuning.
            const auto index = fixedInstrument >= 0 ? (uint64_t) fixedInstrument : (uint64_t) generators.index (instrument);

            if (index + 1 >= tables.instrumentCount()) // the last header only ends the list
                continue;

            // Within the preset level a zone's generators replace the global ones; the result is
            // then combined with the instrument level in addZone.
            if (! collectInstrument (index, presetGlobal.overriddenBy (generators)))
                return false;
        }

        return true;
    }

    // Fits the zones into the instrument's limit and gives each sample its slot.
    void finish()
    {
        auto& zones = result.zones;
        // Parallel to `zones`: the index of the partner, or -1. Links are entered on both sides,
        // so a partner's partner is the zone itself.
        std::vector<int> pairs (zones.size(), -1);
        // Groups zones by header index, so that the candidates for a partner are found through the
        // sample's link and not by comparing every zone with every other.
        std::map<int, std::vector<size_t>> zonesOfSample;

        for (size_t i = 0; i < zones.size(); ++i)
            zonesOfSample[zones[i].sample].push_back (i);

        for (size_t i = 0; i < zones.size(); ++i)
        {
            // addZone stores a header before it appends a zone that uses it, so this lookup finds
            // one for every zone.
            const auto partners = zonesOfSample.find ((int) headers.at ((uint64_t) zones[i].sample).link);

            if (pairs[i] >= 0 || partners == zonesOfSample.end())
                continue;

            // Takes the first partner that is still free. When two zones play the same left half
            // over the same ranges, each can thus get a right half of its own.
            for (const auto j : partners->second)
            {
                if (j != i && pairs[j] < 0 && arePair (zones[i], zones[j]))
                {
                    pairs[i] = (int) j;
                    pairs[j] = (int) i;
                    break;
                }
            }
        }

        // Comes before slots are given out, so a sample used only by removed zones gets no entry
        // and is never decoded. The indices in `pairs` no longer fit `zones` after this call.
        result.mergedZones = fitZonesIntoLimit (zones, pairs, Sf2Instrument::maxZones);

        for (auto& zone : zones)
            zone.sample = sampleSlot ((uint64_t) zone.sample);
    }

    juce::String error;

private:
    bool full() const { return (int) result.zones.size() >= Sf2Instrument::maxCollectedZones; }

    // The left and right halves of one stereo sample, linked to each other, over the same keys
    // and velocities.
    bool arePair (const Sf2Zone& a, const Sf2Zone& b) const
    {
        const auto& ha = headers.at ((uint64_t) a.sample);
        const auto& hb = headers.at ((uint64_t) b.sample);
        // A left half (4) and a right half (2) combine to 6; two left halves give only 4 and are
        // no pair.
        const auto sides = (ha.type | hb.type) & (leftSample | rightSample);

        return sides == (leftSample | rightSample) && ha.link == b.sample && hb.link == a.sample
            && a.lowKey == b.lowKey && a.highKey == b.highKey && a.lowVelocity == b.lowVelocity
            && a.highVelocity == b.highVelocity;
    }

    // The instrument's zones run from its own first bag to that of the next header. `index` must
    // therefore lie below the terminal header, which `collect` checks before calling.
    bool collectInstrument (uint64_t index, const LevelValues& preset)
    {
        const uint64_t firstBag = tables.instrumentBag (index);
        const uint64_t endBag = tables.instrumentBag (index + 1);

        // `endBag` may at most name the terminal bag: the last bag read is endBag - 1, and its
        // generators end where the bag after it begins, so that record has to exist.
        if (endBag < firstBag || endBag >= tables.instrumentBagCount())
        {
            error = damaged ("the zones of instrument \"" + tables.instrumentName (index)
                             + "\" lie outside the instrument zone list.");
            return false;
        }

        LevelValues instrumentGlobal;

        for (auto bag = firstBag; bag < endBag && ! full(); ++bag)
        {
            const auto generators = Tables::generators (tables.ibag, tables.igen, bag);

            if (! generators.has (sampleID))
            {
                if (bag == firstBag)
                    instrumentGlobal = instrumentGlobal.overriddenBy (generators);

                continue;
            }

            // The preset's values are passed separately, not merged: they add to the instrument's
            // values, whereas a zone's own generators replace the global ones.
            addZone (generators.index (sampleID), preset, instrumentGlobal.overriddenBy (generators));
        }

        return true;
    }

    // Combines the two levels: ranges are intersected, attenuation, pan and tuning are added, and
    // the loop mode and root key come from the instrument level alone. A zone that could not sound
    // is left out without an error.
    void addZone (uint64_t sampleIndex, const LevelValues& preset, const LevelValues& own)
    {
        if (sampleIndex + 1 >= tables.sampleCount()) // the last header only ends the list
            return;

        auto found = headers.find (sampleIndex);

        // Read once per sample and kept, because many zones can share one and `finish` needs the
        // header again.
        if (found == headers.end())
            found = headers.emplace (sampleIndex, readSampleHeader (tables, sampleIndex)).first;

        const auto& header = found->second;

        if (! isPlayable (header, tables.sampleDataFrames))
            return;

        const auto keys = preset.keys.intersect (own.keys);
        const auto velocities = preset.velocities.intersect (own.velocities);

        if (keys.isEmpty() || velocities.isEmpty())
            return;

        Sf2Zone zone;
        zone.sample = (int) sampleIndex;
        zone.lowKey = keys.low;
        zone.highKey = keys.high;
        zone.lowVelocity = velocities.low;
        zone.highVelocity = velocities.high;

        // A header key outside 0..127 is invalid or marks an unpitched sample; the format's
        // default root stands in.
        zone.rootKey = own.hasRoot ? own.root : header.pitchKey < 128 ? header.pitchKey : 60;

        // Divides the loop points below; isPlayable has already ruled out a length of 0.
        const double length = (double) (header.end - header.start);
        // An odd mode asks for a loop. When the loop points do not lie in order inside the sample,
        // only the loop is switched off and the zone still plays.
        zone.loop = (own.modes & 1) != 0 && header.loopStart >= header.start && header.loopEnd > header.loopStart
                 && header.loopEnd <= header.end;
        zone.playbackMode = playbackModeOf (own.modes);

        if (zone.loop)
        {
            // With a sample at 1000..5000 and a loop at 2000..4000, the fractions are 0.25 and
            // 0.75.
            zone.loopStart = (header.loopStart - header.start) / length;
            zone.loopEnd = (header.loopEnd - header.start) / length;
        }

        // In centibels, so 60 means 6 dB and a gain of about 0.5. A negative sum is raised to 0,
        // which keeps the gain from going above 1, and from 1000 (100 dB) the zone is fully
        // silent.
        const int attenuation = juce::jlimit (0, 1440, preset.attenuation + own.attenuation);
        zone.gain = attenuation < 1000 ? (float) std::pow (10.0, -attenuation / 200.0) : 0.0f;
        // The sum is clamped, not each part: 300 and 400 add up to 700, are held to 500 and give
        // 1.0.
        zone.pan = (float) juce::jlimit (-500, 500, preset.pan + own.pan) / 500.0f;

        // The header's correction tunes the recording itself, so it adds to the generators.
        zone.tune = (float) ((preset.coarse + own.coarse) * 100 + preset.fine + own.fine + header.pitchCorrection);

        result.zones.push_back (zone);
    }

    // Zones that play one sample share one entry, so the loader decodes it once.
    int sampleSlot (uint64_t sampleIndex)
    {
        // The slot offered is the list's present size, which is the index the new entry gets
        // below. try_emplace leaves a slot given earlier untouched, so the list grows only for a
        // sample not seen before.
        const auto [slot, added] = slots.try_emplace (sampleIndex, (int) result.samples.size());

        if (added)
        {
            const auto& header = headers.at (sampleIndex);
            // A rate of 0 in the header becomes 1, so the rate handed on is always positive.
            result.samples.push_back ({ header.name, header.start, header.end, (double) std::max (header.rate, 1u) });
        }

        return slot->second;
    }

    // Held by reference, so the tables and the result must outlive the collector.
    const Tables& tables;
    Sf2Instrument& result;
    // By header index. A map does not move its entries when it grows, so a reference to a header
    // stays valid while others are added.
    std::map<uint64_t, SampleHeader> headers;
    std::map<uint64_t, int> slots;
};

//==============================================================================
juce::String checkChunkSizes (const Sf2ChunkLocations& c)
{
    struct Rule
    {
        const char* name;
        const ChunkLocation& chunk;
        uint64_t recordSize, minimum;
    };

    // Samples are 16-bit, so an odd byte count would leave half a frame.
    if (c.smpl.size < 4 || c.smpl.size % 2 != 0)
        return damaged ("its sample data is missing or has an odd size.");

    // Lists closed by a terminal record need two records, one entry and the terminal; the
    // generator lists need one. Later code relies on this when it takes 1 from a bag count or
    // reads the record after an entry.
    const Rule rules[] = {
        { "shdr", c.shdr, sampleHeaderSize, 2 * sampleHeaderSize },
        { "phdr", c.phdr, presetHeaderSize, 2 * presetHeaderSize },
        { "pbag", c.pbag, bagSize, 2 * bagSize },
        { "ibag", c.ibag, bagSize, 2 * bagSize },
        { "pgen", c.pgen, generatorSize, generatorSize },
        { "igen", c.igen, generatorSize, generatorSize },
        { "inst", c.inst, instrumentHeaderSize, 2 * instrumentHeaderSize },
    };

    for (const auto& rule : rules)
        if (rule.chunk.size < rule.minimum || rule.chunk.size % rule.recordSize != 0)
            return damaged ("its \"" + juce::String (rule.name) + "\" chunk is missing or has a size of "
                            + juce::String (rule.chunk.size) + " bytes.");

    return {};
}
} // namespace

//==============================================================================
namespace
{
using VelocityMask = std::bitset<128>;

// The window must lie within 0..127, since bitset::set throws for a position out of range;
// KeySpan::fromAmount keeps to that.
VelocityMask velocityMask (const Sf2Zone& zone)
{
    VelocityMask mask;

    for (int v = zone.lowVelocity; v <= zone.highVelocity; ++v)
        mask.set ((size_t) v);

    return mask;
}

// Key by key, the velocities the zones sound at.
std::array<VelocityMask, 128> coverage (const std::vector<Sf2Zone>& zones, const std::vector<size_t>& which)
{
    // Overlapping zones merge here: a bit says that some zone sounds, not how many.
    std::array<VelocityMask, 128> covered {};

    for (const auto i : which)
    {
        const auto mask = velocityMask (zones[i]);

        for (int key = zones[i].lowKey; key <= zones[i].highKey; ++key)
            covered[(size_t) key] |= mask;
    }

    return covered;
}

// An inclusive velocity range that identifies a layer: zones with the same two ends belong
// together. The ordering, by low end and then high end, lets it serve as a map key.
struct Window
{
    int low, high;

    bool operator< (const Window& other) const { return std::tie (low, high) < std::tie (other.low, other.high); }
    // Doubled so that a centre between two velocities stays a whole number: 0..127 has its centre
    // at 63.5 and gives 127.
    int centreTwice() const { return low + high; }
};

// The first zones of one layer, in bag order, that fit into `limit` without parting a pair.
std::vector<size_t> firstZonesOf (const std::vector<size_t>& layer, const std::vector<int>& pairs, int limit)
{
    // Indexed like the full zone list. It keeps the second half of a pair from being counted again
    // when the loop gets to it.
    std::vector<bool> taken (pairs.size(), false);
    std::vector<size_t> kept;

    for (const auto i : layer)
    {
        if (taken[i])
            continue;

        const auto partner = pairs[i];
        const int needed = partner >= 0 && ! taken[(size_t) partner] ? 2 : 1;

        // Goes on and does not stop: with one place left a pair is passed over, but a later single
        // zone can still take the place.
        if ((int) kept.size() + needed > limit)
            continue;

        for (const auto z : { (int) i, needed == 2 ? partner : -1 })
        {
            if (z >= 0)
            {
                taken[(size_t) z] = true;
                kept.push_back ((size_t) z);
            }
        }
    }

    // A partner is added together with its other half and so out of turn; sorting restores bag
    // order.
    std::sort (kept.begin(), kept.end());
    return kept;
}
} // namespace

// Keeps whole velocity layers as long as they fit, widens them over the velocities of those left
// out, then closes the holes that remain key by key. `pairs` must be as long as `zones`, with -1
// for no partner. Returns the number of zones removed; a list already within the limit is left
// unchanged.
int fitZonesIntoLimit (std::vector<Sf2Zone>& zones, const std::vector<int>& pairs, int maxZones)
{
    if ((int) zones.size() <= maxZones)
        return 0;

    std::map<Window, std::vector<size_t>> layers;

    // The halves of a pair have the same window, so they land in the same layer, and keeping or
    // dropping whole layers cannot part them.
    for (size_t i = 0; i < zones.size(); ++i)
        layers[{ zones[i].lowVelocity, zones[i].highVelocity }].push_back (i);

    // The layers nearest the middle velocity are kept first: they stand in best for the rest.
    std::vector<Window> preferred;

    for (const auto& layer : layers)
        preferred.push_back (layer.first);

    // Layers 0..42, 43..84 and 85..127 have doubled centres 42, 127 and 212, so their distances
    // from 127 are 85, 0 and 85: the middle one comes first. The stable sort leaves the other two
    // in order from low to high.
    std::stable_sort (preferred.begin(), preferred.end(), [] (const Window& a, const Window& b)
                      { return std::abs (a.centreTwice() - 127) < std::abs (b.centreTwice() - 127); });

    std::vector<size_t> kept;
    std::vector<Window> keptLayers;

    for (const auto& window : preferred)
    {
        const auto& members = layers[window];

        // A layer that does not fit is skipped, but a smaller one further from the middle may
        // still go in: of 88, 88 and 60 zones under a limit of 160, the first and third are kept.
        if (kept.size() + members.size() <= (size_t) maxZones)
        {
            kept.insert (kept.end(), members.begin(), members.end());
            keptLayers.push_back (window);
        }
    }

    // Happens when every layer alone exceeds the limit. The most central one is then kept in part,
    // and its window stands in for all the others.
    if (kept.empty())
    {
        kept = firstZonesOf (layers[preferred.front()], pairs, maxZones);
        keptLayers.push_back (preferred.front());
    }

    std::sort (kept.begin(), kept.end());
    // Back from order of preference to order of velocity, because the limits below compare each
    // layer with its neighbours.
    std::sort (keptLayers.begin(), keptLayers.end());

    // Each left-out layer's velocities go to the kept layer nearest it, up to the next kept
    // layer's own window.
    std::map<Window, Window> widened;

    for (const auto& window : keptLayers)
        widened[window] = window;

    for (const auto& [window, members] : layers)
    {
        // On a tie the lower layer wins, as min_element returns the first of equals. With 0..40
        // and 81..127 kept, a left-out 41..80 has doubled centre 121, at distance 81 from the
        // first and 87 from the second, so the first becomes 0..80.
        const auto nearest = std::min_element (keptLayers.begin(), keptLayers.end(), [&w = window] (const Window& a, const Window& b)
                                               { return std::abs (a.centreTwice() - w.centreTwice())
                                                      < std::abs (b.centreTwice() - w.centreTwice()); });
        auto& target = widened[*nearest];
        target.low = std::min (target.low, window.low);
        target.high = std::max (target.high, window.high);
    }

    // Widening must not run into a neighbour that was separate before. With 0..20 and 60..80 kept
    // and 10..90 given to the second, its low end is pulled back to 21, leaving 21..90. Neighbours
    // that overlapped from the start are not limited against each other.
    for (size_t k = 0; k < keptLayers.size(); ++k)
    {
        auto& target = widened[keptLayers[k]];

        if (k > 0 && keptLayers[k - 1].high < keptLayers[k].low)
            target.low = std::max (target.low, keptLayers[k - 1].high + 1);

        if (k + 1 < keptLayers.size() && keptLayers[k].high < keptLayers[k + 1].low)
            target.high = std::min (target.high, keptLayers[k + 1].low - 1);
    }

    // Has to be taken before any window changes, since it records where the preset sounded with
    // all its zones.
    const auto before = coverage (zones, [&]
    {
        std::vector<size_t> all (zones.size());
        std::iota (all.begin(), all.end(), size_t { 0 });
        return all;
    }());

    for (const auto i : kept)
    {
        // Looked up by the zone's old window, so this must come before the two assignments. Both
        // halves of a pair find the same entry and widen alike.
        const auto& target = widened[{ zones[i].lowVelocity, zones[i].highVelocity }];
        zones[i].lowVelocity = target.low;
        zones[i].highVelocity = target.high;
    }

    // Layers that split the keys differently can leave holes; the nearest kept zone on the key
    // (with its stereo partner) widens over each.
    auto after = coverage (zones, kept);

    for (int key = 0; key < 128; ++key)
    {
        for (int velocity = 0; velocity < 128; ++velocity)
        {
            // Only holes made by the reduction are filled: a velocity that was silent on this key
            // before stays silent.
            if (! before[(size_t) key][(size_t) velocity] || after[(size_t) key][(size_t) velocity])
                continue;

            // 0 inside the window, otherwise the steps to its nearer edge: for 20..60, velocity 15
            // is 5 away and 70 is 10 away.
            const auto distance = [velocity] (const Sf2Zone& z)
            { return std::max ({ z.lowVelocity - velocity, velocity - z.highVelocity, 0 }); };

            std::optional<size_t> nearest;

            // The strict comparison lets the earliest zone win when two are equally near.
            for (const auto i : kept)
                if (zones[i].lowKey <= key && key <= zones[i].highKey
                    && (! nearest.has_value() || distance (zones[i]) < distance (zones[*nearest])))
                    nearest = i;

            // Leaves the velocity loop only; the search goes on with the next key.
            if (! nearest.has_value())
                break; // no kept zone plays this key at all

            // The partner widens too, so that both sides of a stereo sample go on sounding at the
            // same velocities.
            for (const auto z : { (int) *nearest, pairs[*nearest] })
            {
                if (z < 0)
                    continue;

                auto& zone = zones[(size_t) z];
                zone.lowVelocity = std::min (zone.lowVelocity, velocity);
                zone.highVelocity = std::max (zone.highVelocity, velocity);
                const auto mask = velocityMask (zone);

                // The widened window holds on all of the zone's keys, not just this one. Marking
                // them now keeps the next velocities and keys from being filled a second time by
                // another zone.
                for (int k = zone.lowKey; k <= zone.highKey; ++k)
                    after[(size_t) k] |= mask;
            }
        }
    }

    const auto left = (int) (zones.size() - kept.size());
    std::vector<Sf2Zone> fitted;
    fitted.reserve (kept.size());

    // `kept` is in ascending order, so the remaining zones stay in the order they were collected.
    for (const auto i : kept)
        fitted.push_back (zones[i]);

    zones = std::move (fitted);
    return left;
}

//==============================================================================
ReadResult<Sf2Instrument> readSoundFont (const uint8_t* data, size_t size, const juce::String& fixedInstrumentName)
{
    using Result = ReadResult<Sf2Instrument>;
    // The steps build on one another: the header bounds the chunk walk, the walk finds the tables,
    // the size check makes their records countable, and only then are a preset chosen and its
    // zones collected.
    const ByteCursor file (data, size);
    auto header = file.range (0, 12);

    if (! header.readTag ("RIFF"))
        return Result::refused ("The file is not a SoundFont 2 bank.");

    const uint64_t riffSize = header.readU32();

    if (! header.readTag ("sfbk"))
        return Result::refused ("The file is not a SoundFont 2 bank.");

    // The size field leaves out the first 8 bytes, hence size - 8; the tags read before show that
    // the file is longer than that. Bytes after the stated end are allowed and not read.
    if (riffSize < 4 || riffSize > size - 8)
        return Result::refused (damaged ("it is shorter than its header says."));

    Sf2ChunkLocations chunks;

    // Starts behind the 12-byte header. "root" matches neither list type, so a table chunk
    // standing outside a list is not recorded.
    if (! scanRiffChunks (file, 12, riffSize + 8, "root", chunks, 0))
        return Result::refused (damaged ("its chunks do not fit together."));

    if (const auto error = checkChunkSizes (chunks); error.isNotEmpty())
        return Result::refused (error);

    const auto table = [&file] (const ChunkLocation& c) { return file.range (c.offset, c.size); };
    const Tables tables { table (chunks.phdr), table (chunks.pbag), table (chunks.pgen), table (chunks.inst),
                          table (chunks.ibag), table (chunks.igen), table (chunks.shdr), chunks.smpl.size / 2 };

    // The first preset is the one a player starts on: the lowest bank, then the lowest program.
    std::optional<uint64_t> chosen;

    // The terminal header is told by its name, "EOP", not by its place. Of two presets with the
    // same bank and program the earlier one is kept.
    for (uint64_t preset = 0; preset < tables.presetCount(); ++preset)
        if (tables.presetName (preset) != "EOP"
            && (! chosen.has_value() || tables.presetNumber (preset) < tables.presetNumber (*chosen)))
            chosen = preset;

    if (! chosen.has_value())
        return Result::refused ("The SoundFont file holds no preset.");

    const auto preset = *chosen;
    const uint64_t firstBag = tables.presetBag (preset);
    // The next header's first bag ends this preset. If no header follows, the terminal bag does;
    // checkChunkSizes has made sure of at least two bags, so the subtraction cannot wrap.
    const uint64_t endBag = preset + 1 < tables.presetCount() ? tables.presetBag (preset + 1) : tables.presetBagCount() - 1;

    // The same bound as for an instrument's zones: the record at `endBag` is read as the end of
    // the last zone's generators.
    if (endBag < firstBag || endBag >= tables.presetBagCount())
        return Result::refused (damaged ("the zones of its first preset lie outside the preset zone list."));

    Sf2Instrument result;
    result.sampleData = chunks.smpl;

    int fixedInstrument = -1;

    // Takes the first instrument of that name, whatever its case, and leaves out the terminal
    // header. Without a match the index stays -1 and the preset's own instruments are used.
    if (fixedInstrumentName.isNotEmpty())
        for (uint64_t i = 0; i + 1 < tables.instrumentCount() && fixedInstrument < 0; ++i)
            if (tables.instrumentName (i).equalsIgnoreCase (fixedInstrumentName))
                fixedInstrument = (int) i;

    result.usesFixedInstrument = fixedInstrument >= 0;

    PresetCollector collector (tables, result);

    if (! collector.collect (firstBag, endBag, fixedInstrument))
        return Result::refused (collector.error);

    collector.finish();

    // Also the outcome when the preset has zones but each was left out, for example because its
    // samples are compressed or its key ranges do not meet.
    if (result.zones.empty())
        return Result::refused ("The first preset of the SoundFont file has no sample it can play.");

    return { std::move (result), {} };
}

std::shared_ptr<juce::AudioBuffer<float>> decodeSf2Sample (const uint8_t* data, size_t size,
                                                           const Sf2Instrument& instrument, const Sf2Sample& sample)
{
    // Wraps when `end` lies below `start`, but the test that follows refuses that case before the
    // value is used.
    const auto frames = (uint64_t) sample.end - sample.start;

    if (sample.end <= sample.start || frames > (uint64_t) Sf2Instrument::maxSampleFrames)
        return nullptr;

    // The first range narrows the file to the sample data, the second to this sample within it, at
    // two bytes a frame: frame 1000 begins at byte 2000 of the chunk. A sample thus cannot take in
    // bytes of another chunk.
    auto bytes = ByteCursor (data, size).range (instrument.sampleData.offset, instrument.sampleData.size)
                                        .range ((uint64_t) sample.start * 2, frames * 2);

    const auto* source = bytes.take (bytes.size());

    // The length is compared as well, so a range that came out short is refused and not decoded in
    // part.
    if (source == nullptr || bytes.size() != frames * 2)
        return nullptr;

    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, (int) frames);
    auto* destination = buffer->getWritePointer (0);
    float peak = 0.0f;

    for (uint64_t i = 0; i < frames; ++i)
    {
        // Joined byte by byte, low byte first, so the result depends on neither the machine's byte
        // order nor alignment. Bytes 0x00 0x80 give -32768, which becomes -1.0.
        const auto value = (int16_t) (source[2 * i] | (source[2 * i + 1] << 8));
        destination[i] = (float) value / 32768.0f;
        peak = std::max (peak, std::abs (destination[i]));
    }

    // One factor taken from the peak scales the whole buffer, so levels within the sample keep
    // their proportions. When no gain comes back, the audio stays as decoded.
    if (const auto gain = zuvPeak::normalisingGain (peak))
        buffer->applyGain (*gain);

    return buffer;
}

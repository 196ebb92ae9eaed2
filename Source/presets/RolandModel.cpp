/*
 * Reads, checks and writes the model of tones and patches kept in the preset XML. Reading is
 * strict and staged: text is parsed into a temporary object, missing numbers become values the
 * later range checks judge, and the target is replaced only when the whole model is valid. Checks
 * that follow references between tones, or from patches to tones, wait until the whole element is
 * read, as a reference may point to a later one. Writing produces the same structure and does not
 * validate, so callers have to pass a valid model if it is to be read back.
 */
#include "presets/RolandModel.h"

#include <algorithm>
#include <bitset>
#include <limits>

namespace zuvRoland
{
namespace
{
// Fails the range check of most fields. For sharedWaveTone and a region's second tone, -1 is legal
// and means none.
constexpr int missing = -1;
constexpr int missingDetune = -1201;   // outside the legal range, so a missing detune fails
constexpr int maxFrameDigits = 19;     // digits of the largest int64
constexpr int maxMidiValue = 127;

// Takes 64-bit values so that int32 fields and container sizes are compared without narrowing.
bool inRange (int64_t value, int64_t low, int64_t high) noexcept
{
    return value >= low && value <= high;
}

// Integers are accepted only as an optional minus sign and decimal digits that fit in int32;
// juce's lenient parser would turn "abc" into 0 and wrap large values into legal ones.
bool readInt (const juce::XmlElement& element, const char* name, int32_t fallback, int32_t& result)
{
    // A missing attribute is not an error here; the fallback is returned and the caller's range
    // check decides.
    if (! element.hasAttribute (name))
    {
        result = fallback;
        return true;
    }

    auto p = element.getStringAttribute (name).getCharPointer();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    // Refuses an empty value and a lone minus sign.
    if (p.isEmpty())
        return false;

    int64_t magnitude = 0;

    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return false;

        magnitude = magnitude * 10 + (c - '0');

        // The limit is 2147483648, one above the largest int32, so that -2147483648 can still be
        // read. Testing after each digit also keeps a long run of digits from overflowing the
        // 64-bit sum.
        if (magnitude > (int64_t) std::numeric_limits<int32_t>::max() + 1)
            return false;
    }

    const int64_t value = negative ? -magnitude : magnitude;

    // Catches 2147483648 without a minus sign, which the loop lets through.
    if (! inRange (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
        return false;

    result = (int32_t) value;
    return true;
}

// A frame position must be written exactly as the writer prints it: 1..19 digits, no sign, no
// leading zero except "0" itself, and a value that fits in int64.
bool readFrame (const juce::XmlElement& element, const char* name, int64_t& result)
{
    // Unlike readInt, a missing frame position fails at once, since no fallback is given.
    if (! element.hasAttribute (name))
        return false;

    const auto& text = element.getStringAttribute (name);
    const int length = text.length();

    // "0" passes and "007" does not.
    if (length < 1 || length > maxFrameDigits || (length > 1 && text[0] == '0'))
        return false;

    uint64_t value = 0;   // 19 decimal digits always fit in 64 unsigned bits

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c < '0' || c > '9')
            return false;

        value = value * 10 + (uint64_t) (c - '0');
    }

    // Nineteen digits can exceed int64: 9223372036854775807 passes, 9223372036854775808 is
    // refused.
    if (value > (uint64_t) std::numeric_limits<int64_t>::max())
        return false;

    result = (int64_t) value;
    return true;
}

// The range is tested before the array is touched, so any index may be passed, -1 included.
bool toneInUse (const Model& model, int32_t index) noexcept
{
    return inRange (index, 0, Model::numTones - 1) && model.tones[(size_t) index].inUse;
}

// Only the form is checked here. A missing zone or loopMode becomes -1 and is refused later by
// toneValid, while a missing sharedWaveTone stays -1 and means the tone shares no wave.
bool readTone (const juce::XmlElement& element, Tone& tone)
{
    if (! readInt (element, "zone", missing, tone.zone)
        || ! readInt (element, "sharedWaveTone", missing, tone.sharedWaveTone)
        || ! readFrame (element, "sampleStart", tone.sampleStart)
        || ! readFrame (element, "sampleEnd", tone.sampleEnd)
        || ! readFrame (element, "loopStart", tone.loopStart)
        || ! readFrame (element, "loopEnd", tone.loopEnd)
        || ! readInt (element, "loopMode", missing, tone.loopMode))
        return false;

    // With exactly two children and both names found below, there is one of each and nothing else.
    if (element.getNumChildElements() != 2)
        return false;

    const auto* tva = element.getChildByName ("TVA");
    const auto* tvf = element.getChildByName ("TVF");

    return tva != nullptr && tvf != nullptr
        && Envelope::read (*tva, tone.tva)
        && Envelope::read (*tvf, tone.tvf);
}

bool readPatch (const juce::XmlElement& element, Patch& patch)
{
    if (! readInt (element, "mode", missing, patch.mode)
        || ! readInt (element, "switch", missing, patch.switchPoint)
        || ! readInt (element, "mix", missing, patch.mix)
        || ! readInt (element, "detune", missingDetune, patch.detune))
        return false;

    for (const auto* child : element.getChildIterator())
    {
        // The count is tested before a region is added, so the list never grows past maxRegions.
        if (! child->hasTagName ("KEY_REGION") || (int) patch.regions.size() >= Model::maxRegions)
            return false;

        KeyRegion region;

        if (! readInt (*child, "low", missing, region.low)
            || ! readInt (*child, "high", missing, region.high)
            || ! readInt (*child, "first", missing, region.first)
            || ! readInt (*child, "second", missing, region.second))
            return false;

        patch.regions.push_back (region);
    }

    return true;
}

// Needs the complete model, because the tone it shares a wave with may come later in the document.
bool toneValid (const Model& model, int t)
{
    const auto& tone = model.tones[(size_t) t];

    // A tone may name no other tone (-1) or one that is in use, but not itself.
    if (! inRange (tone.zone, 0, Model::numZones - 1)
        || ! inRange (tone.sharedWaveTone, -1, Model::numTones - 1)
        || tone.sharedWaveTone == t
        || (tone.sharedWaveTone != -1 && ! toneInUse (model, tone.sharedWaveTone)))
        return false;

    // The loop has to lie inside the sample range. A loop of no length, such as 200 to 200 in a
    // sample of 0 to 1000, is accepted only with loop mode 2.
    if (! (0 <= tone.sampleStart && tone.sampleStart < tone.sampleEnd)
        || ! (tone.sampleStart <= tone.loopStart && tone.loopStart <= tone.loopEnd && tone.loopEnd <= tone.sampleEnd)
        || ! inRange (tone.loopMode, 0, Model::numLoopModes - 1)
        || (tone.loopEnd == tone.loopStart && tone.loopMode != 2))
        return false;

    if (! tone.tva.isValid() || ! tone.tvf.isValid())
        return false;

    // Follow the shared-wave chain; reaching a tone twice is a cycle.
    std::bitset<Model::numTones> seen;

    // Tones further along the chain may not have been checked yet, so their index is tested before
    // it is used. For 3 to 5 and back to 3, the second visit to 3 is refused, which also
    // guarantees that the loop ends.
    for (int32_t current = t; current != -1; current = model.tones[(size_t) current].sharedWaveTone)
    {
        if (! inRange (current, 0, Model::numTones - 1) || seen.test ((size_t) current))
            return false;

        seen.set ((size_t) current);
    }

    return true;
}

bool patchValid (const Model& model, const Patch& patch)
{
    if (! inRange (patch.mode, 0, Model::numModes - 1)
        || ! inRange (patch.switchPoint, 0, maxMidiValue)
        || ! inRange (patch.mix, 0, maxMidiValue)
        || ! inRange (patch.detune, -Model::maxDetuneCents, Model::maxDetuneCents)
        || ! inRange ((int64_t) patch.regions.size(), 1, Model::maxRegions))
        return false;

    // Modes 1 to 3 use two tones per region. In the other modes the second tone has to be -1, so a
    // leftover index is refused.
    const bool needsSecond = patch.mode >= 1 && patch.mode <= 3;
    std::bitset<Model::maxKey + 1> keys;

    for (const auto& region : patch.regions)
    {
        if (! (0 <= region.low && region.low <= region.high && region.high <= Model::maxKey)
            || ! toneInUse (model, region.first))
            return false;

        if (needsSecond ? ! toneInUse (model, region.second) : region.second != -1)
            return false;

        // A key may belong to only one region: 36..60 beside 60..72 is refused because key 60
        // occurs twice. Gaps between regions are accepted. The range test above keeps the bit
        // index within maxKey.
        for (int key = region.low; key <= region.high; ++key)
        {
            if (keys.test ((size_t) key))
                return false;

            keys.set ((size_t) key);
        }
    }

    return true;
}
} // namespace

//==============================================================================
bool Envelope::isValid() const noexcept
{
    // sustain is the index of a stage, so it is limited by numStages, while rates and levels share
    // maxValue.
    const auto valueValid = [] (int32_t v) { return inRange (v, 0, maxValue); };

    return inRange (sustain, 0, numStages - 1)
        && std::all_of (rates.begin(), rates.end(), valueValid)
        && std::all_of (levels.begin(), levels.end(), valueValid);
}

// Works on a staged copy, so the caller's envelope is unchanged when this returns false.
bool Envelope::read (const juce::XmlElement& element, Envelope& envelope)
{
    Envelope staged;

    if (! readInt (element, "sustain", missing, staged.sustain) || element.getNumChildElements() < 1)
        return false;

    std::bitset<numStages> seen;

    for (const auto* child : element.getChildIterator())
    {
        int32_t index = missing;

        // Points may come in any order, but an index may occur only once, and it is checked before
        // it is used to place the values.
        if (! child->hasTagName ("POINT") || ! readInt (*child, "index", missing, index)
            || ! inRange (index, 0, numStages - 1) || seen.test ((size_t) index))
            return false;

        seen.set ((size_t) index);

        // A missing rate or level becomes -1 and is refused by isValid below.
        if (! readInt (*child, "rate", missing, staged.rates[(size_t) index])
            || ! readInt (*child, "level", missing, staged.levels[(size_t) index]))
            return false;
    }

    // Requires a point for every stage, so no stage is left at its initial value unnoticed.
    if (! seen.all() || ! staged.isValid())
        return false;

    envelope = staged;
    return true;
}

// The new element belongs to parent. Points are written in index order, one per stage, as read()
// requires.
void Envelope::write (juce::XmlElement& parent, const char* name) const
{
    auto* element = parent.createNewChildElement (name);
    element->setAttribute ("sustain", (int) sustain);

    for (int i = 0; i < numStages; ++i)
    {
        auto* point = element->createNewChildElement ("POINT");
        point->setAttribute ("index", i);
        point->setAttribute ("rate", (int) rates[(size_t) i]);
        point->setAttribute ("level", (int) levels[(size_t) i]);
    }
}

//==============================================================================
bool Model::empty() const noexcept
{
    // A model holding only tones is not empty; only the inUse flags count.
    return std::none_of (tones.begin(), tones.end(), [] (const Tone& t) { return t.inUse; })
        && std::none_of (patches.begin(), patches.end(), [] (const Patch& p) { return p.inUse; });
}

bool Model::isValid() const
{
    const bool anyPatch = std::any_of (patches.begin(), patches.end(), [] (const Patch& p) { return p.inUse; });

    // The active patch has to be a legal index even when there are no patches; once any patch is
    // in use, it has to name one that is.
    if (! inRange (activePatch, 0, numPatches - 1) || (anyPatch && ! patches[(size_t) activePatch].inUse))
        return false;

    for (int t = 0; t < numTones; ++t)
        if (tones[(size_t) t].inUse && ! toneValid (*this, t))
            return false;

    return std::all_of (patches.begin(), patches.end(),
                        [this] (const Patch& p) { return ! p.inUse || patchValid (*this, p); });
}

// Replaces the model as a whole or leaves it untouched; nothing is merged with what it held
// before.
bool Model::read (const juce::XmlElement& element, Model& model)
{
    if (! element.hasTagName (elementName))
        return false;

    Model staged;
    int32_t storedRevision = missing;

    // Only the current revision is accepted; a missing one reads as -1 and is compared like any
    // other value.
    if (! readInt (element, "revision", missing, storedRevision) || storedRevision != revision
        || ! readInt (element, "activePatch", missing, staged.activePatch))
        return false;

    for (const auto* child : element.getChildIterator())
    {
        int32_t index = missing;

        if (! readInt (*child, "index", missing, index))
            return false;

        if (child->hasTagName ("TONE"))
        {
            // inUse doubles as the mark for an index already read, so a repeated tone is refused.
            if (! inRange (index, 0, numTones - 1) || staged.tones[(size_t) index].inUse)
                return false;

            auto& tone = staged.tones[(size_t) index];
            tone.inUse = true;

            if (! readTone (*child, tone))
                return false;
        }
        else if (child->hasTagName ("PATCH"))
        {
            if (! inRange (index, 0, numPatches - 1) || staged.patches[(size_t) index].inUse)
                return false;

            auto& patch = staged.patches[(size_t) index];
            patch.inUse = true;

            if (! readPatch (*child, patch))
                return false;
        }
        else
        {
            // An unknown child refuses the model instead of being skipped.
            return false;
        }
    }

    // write() adds no element for an empty model, so an element without tones and patches is
    // refused. References can be checked only now, with all children read.
    if (staged.empty() || ! staged.isValid())
        return false;

    model = std::move (staged);
    return true;
}

// An empty model leaves no element behind, which matches PresetDataWriter::prepare choosing
// plainVersion for it.
void Model::write (juce::XmlElement& parent) const
{
    if (empty())
        return;

    auto* element = parent.createNewChildElement (elementName);
    element->setAttribute ("revision", revision);
    element->setAttribute ("activePatch", (int) activePatch);

    for (int t = 0; t < numTones; ++t)
    {
        const auto& tone = tones[(size_t) t];

        if (! tone.inUse)
            continue;

        auto* child = element->createNewChildElement ("TONE");
        child->setAttribute ("index", t);
        child->setAttribute ("zone", (int) tone.zone);
        child->setAttribute ("sharedWaveTone", (int) tone.sharedWaveTone);
        // Frame positions are 64-bit, and setAttribute takes numbers only as int or double.
        // Decimal text keeps the exact value and is the form readFrame demands.
        child->setAttribute ("sampleStart", juce::String ((juce::int64) tone.sampleStart));
        child->setAttribute ("sampleEnd", juce::String ((juce::int64) tone.sampleEnd));
        child->setAttribute ("loopStart", juce::String ((juce::int64) tone.loopStart));
        child->setAttribute ("loopEnd", juce::String ((juce::int64) tone.loopEnd));
        child->setAttribute ("loopMode", (int) tone.loopMode);
        tone.tva.write (*child, "TVA");
        tone.tvf.write (*child, "TVF");
    }

    // Unused slots are left out, so the index attribute and not the position in the document says
    // which patch this is.
    for (int p = 0; p < numPatches; ++p)
    {
        const auto& patch = patches[(size_t) p];

        if (! patch.inUse)
            continue;

        auto* child = element->createNewChildElement ("PATCH");
        child->setAttribute ("index", p);
        child->setAttribute ("mode", (int) patch.mode);
        child->setAttribute ("switch", (int) patch.switchPoint);
        child->setAttribute ("mix", (int) patch.mix);
        child->setAttribute ("detune", (int) patch.detune);

        // Regions carry no index; their order in the document is their order in the list.
        for (const auto& region : patch.regions)
        {
            auto* r = child->createNewChildElement ("KEY_REGION");
            r->setAttribute ("low", (int) region.low);
            r->setAttribute ("high", (int) region.high);
            r->setAttribute ("first", (int) region.first);
            r->setAttribute ("second", (int) region.second);
        }
    }
}
} // namespace zuvRoland

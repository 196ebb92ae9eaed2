// The zone side elements of the parameter XML: ZONE_VARIANT, AKAI_ENVELOPE, SLICE_ZONE, AKAI_PCM,
// ZONE_PLAYBACK_MODE and EMPTY_ZONE. The first three refuse the whole data when broken; the others
// never refuse.

#include "presets/PresetData.h"

#include <cmath>

namespace zuvPreset
{
namespace
{
// Writer and readers share these names, so the two sides cannot drift apart.
constexpr const char* variantTag = "ZONE_VARIANT";
constexpr const char* sliceTag = "SLICE_ZONE";
constexpr const char* akaiPcmTag = "AKAI_PCM";
constexpr const char* emptyTag = "EMPTY_ZONE";
constexpr const char* playbackModeTag = "ZONE_PLAYBACK_MODE";

bool isZoneIndex (int index) noexcept { return index >= 0 && index < numZones; }

// Gives, for example, "The preset is damaged: SLICE_ZONE has a bad zone or range."
juce::String refusal (const char* tag, const juce::String& what)
{
    return juce::String ("The preset is damaged: ") + tag + " " + what + ".";
}

// A stored number that is not finite is taken as missing.
float finiteOr (double value, float fallback) noexcept
{
    return std::isfinite (value) ? (float) value : fallback;
}
} // namespace

// PresetDataWriter::prepare deletes these elements before it writes new ones. A tag added to
// writeZoneSideElements belongs here too, or elements kept in the state tree would pile up beside
// the new ones.
const std::array<const char*, 8> rewrittenElementTags {
    emptyTag, akaiPcmTag, playbackModeTag, AkaiEnvelope::elementName, variantTag, sliceTag, "SLICE_PROGRAM",
    zuvRoland::Model::elementName
};

// Adds only the elements this zone needs and does not look for existing ones, so the caller has to
// remove old elements first.
void writeZoneSideElements (juce::XmlElement& root, int index, const PresetZone& zone)
{
    const auto& v = zone.variant;

    // Four zeros are the default and need no element; the reader then leaves the zone's variant
    // untouched.
    if (v.group != 0 || v.variant != 0 || v.fadeLow != 0 || v.fadeHigh != 0)
    {
        auto* e = root.createNewChildElement (variantTag);
        e->setAttribute ("index", index);
        e->setAttribute ("group", (int) v.group);
        e->setAttribute ("variant", (int) v.variant);
        e->setAttribute ("fadeLow", (int) v.fadeLow);
        e->setAttribute ("fadeHigh", (int) v.fadeHigh);
    }

    // A buffer with no frames counts here, so such a zone can have a slice or envelope element and
    // still get EMPTY_ZONE below.
    const bool holdsBuffer = zone.inUse && zone.audio != nullptr;

    if (holdsBuffer)
        zone.akaiEnvelope.write (root, index);

    if (holdsBuffer && zone.sliceZone)
    {
        auto* e = root.createNewChildElement (sliceTag);
        e->setAttribute ("index", index);
        e->setAttribute ("start", (int) zone.sliceStart);
        e->setAttribute ("end", (int) zone.sliceEnd);
        e->setAttribute ("fade", zone.sliceEdgeFade ? 1 : 0);
    }

    // The element's presence is the flag itself; the mode is an optional addition.
    if (holdsBuffer && zone.akaiPcm)
    {
        auto* e = root.createNewChildElement (akaiPcmTag);
        e->setAttribute ("index", index);

        // Kept here too for versions that read a zone's own mode only with Akai audio.
        if (zone.playbackMode >= 0)
            e->setAttribute ("playbackMode", (int) zone.playbackMode);
    }

    // A negative mode means the zone has none of its own, and nothing is written.
    if (holdsBuffer && zone.playbackMode >= 0)
    {
        auto* e = root.createNewChildElement (playbackModeTag);
        e->setAttribute ("index", index);
        e->setAttribute ("playbackMode", (int) zone.playbackMode);
    }

    // The record of a zone without audio is a single false byte, so keys, velocities, gain and
    // tuning would be lost if they were not kept here.
    if (! zone.inUse || zone.audio == nullptr || zone.audio->getNumSamples() == 0)
    {
        auto* e = root.createNewChildElement (emptyTag);
        e->setAttribute ("index", index);
        e->setAttribute ("root", (int) zone.rootKey);
        e->setAttribute ("low", (int) zone.lowKey);
        e->setAttribute ("high", (int) zone.highKey);
        e->setAttribute ("velLow", (int) zone.lowVelocity);
        e->setAttribute ("velHigh", (int) zone.highVelocity);
        e->setAttribute ("gain", (double) zone.gain);
        e->setAttribute ("pan", (double) zone.pan);
        e->setAttribute ("tune", (double) zone.tune);
        e->setAttribute ("fixed", zone.fixedPitch ? 1 : 0);
    }
}

// Fills the zones directly while it checks, so after a false return some may already be changed
// and the caller has to discard them. On false, error names the element that failed.
bool stageZoneSideElements (const juce::XmlElement& root, std::array<PresetZone, numZones>& zones, juce::String& error)
{
    // Repeats are tracked here for envelopes and slices. ZONE_VARIANT uses hasVariant in the zone
    // itself, so zones have to arrive with that flag cleared.
    std::array<bool, numZones> envelopeSeen {}, sliceSeen {};

    for (const auto* e : root.getChildWithTagNameIterator (AkaiEnvelope::elementName))
    {
        const int index = e->getIntAttribute ("index", -1);

        // A missing index reads as -1 and is refused. The range test comes first so that a bad
        // index never reaches the array.
        if (! isZoneIndex (index) || envelopeSeen[(size_t) index])
        {
            error = refusal (AkaiEnvelope::elementName, "names a bad or repeated zone");
            return false;
        }

        if (! AkaiEnvelope::restore (*e, zones[(size_t) index].akaiEnvelope))
        {
            // Zones are counted from 1 in the message, so index 0 appears as zone 1.
            error = refusal (AkaiEnvelope::elementName, "of zone " + juce::String (index + 1) + " is unreadable");
            return false;
        }

        envelopeSeen[(size_t) index] = true;
    }

    for (const auto* e : root.getChildWithTagNameIterator (variantTag))
    {
        const int index = e->getIntAttribute ("index", -1);
        // The fallback of -1 lies outside the legal ranges, so a missing attribute is refused like
        // a bad one.
        const ZUVZoneVariant v { e->getIntAttribute ("group", -1), e->getIntAttribute ("variant", -1),
                                 e->getIntAttribute ("fadeLow", -1), e->getIntAttribute ("fadeHigh", -1) };
        const auto inMidiRange = [] (int value) { return value >= 0 && value <= 127; };

        // Groups 0..31 and variants 0..127 are also the sizes of the table in presetMakeupGain.
        if (! isZoneIndex (index) || zones[(size_t) index].hasVariant || v.group < 0 || v.group > 31
            || ! inMidiRange (v.variant) || ! inMidiRange (v.fadeLow) || ! inMidiRange (v.fadeHigh))
        {
            error = refusal (variantTag, "has a bad zone, group or fade");
            return false;
        }

        zones[(size_t) index].variant = v;
        zones[(size_t) index].hasVariant = true;
    }

    for (const auto* e : root.getChildWithTagNameIterator (sliceTag))
    {
        const int index = e->getIntAttribute ("index", -1);
        const int start = e->getIntAttribute ("start", -1);
        const int end = e->getIntAttribute ("end", -1);

        // The end must lie beyond the start: 0 to 1 passes, 100 to 100 is refused. A missing start
        // or end reads as -1 and fails as well.
        if (! isZoneIndex (index) || sliceSeen[(size_t) index] || start < 0 || end <= start)
        {
            error = refusal (sliceTag, "has a bad zone or range");
            return false;
        }

        auto& zone = zones[(size_t) index];
        zone.sliceZone = true;
        zone.sliceStart = start;
        zone.sliceEnd = end;
        // Data without this attribute gets the edge fade.
        zone.sliceEdgeFade = e->getBoolAttribute ("fade", true);
        sliceSeen[(size_t) index] = true;
    }

    return true;
}

// Elements with a bad index are skipped. A repeated element overwrites the earlier one, so the
// last in document order counts.
void stageAkaiPcmElements (const juce::XmlElement& root, std::array<PresetZone, numZones>& zones)
{
    for (const auto* e : root.getChildWithTagNameIterator (akaiPcmTag))
    {
        const int index = e->getIntAttribute ("index", -1);

        if (! isZoneIndex (index))
            continue;

        zones[(size_t) index].akaiPcm = true;
        // Modes are limited to -1..3: 7 becomes 3, and a missing mode becomes -1, no mode of its
        // own.
        zones[(size_t) index].playbackMode = juce::jlimit (-1, 3, e->getIntAttribute ("playbackMode", -1));
    }

    // Any zone's own mode; read after AKAI_PCM so it wins over the copy there.
    for (const auto* e : root.getChildWithTagNameIterator (playbackModeTag))
    {
        const int index = e->getIntAttribute ("index", -1);

        if (isZoneIndex (index))
            zones[(size_t) index].playbackMode = juce::jlimit (-1, 3, e->getIntAttribute ("playbackMode", -1));
    }
}

// Returns the settings in document order, repeats included, and leaves the zones to the caller.
// Keys and velocities are passed on as stored, without limiting.
std::vector<EmptyZoneSettings> stageEmptyZoneElements (const juce::XmlElement& root)
{
    std::vector<EmptyZoneSettings> result;

    for (const auto* e : root.getChildWithTagNameIterator (emptyTag))
    {
        EmptyZoneSettings empty;
        empty.index = e->getIntAttribute ("index", -1);

        if (! isZoneIndex (empty.index))
            continue;

        auto& s = empty.settings;
        // The fallbacks here stand in for attributes the element lacks.
        s.rootKey = e->getIntAttribute ("root", 72);
        s.lowKey = e->getIntAttribute ("low", 0);
        s.highKey = e->getIntAttribute ("high", 127);
        s.lowVelocity = e->getIntAttribute ("velLow", 0);
        s.highVelocity = e->getIntAttribute ("velHigh", 127);
        // Two fallbacks work together: getDoubleAttribute covers a missing number, finiteOr one
        // that is not finite.
        s.gain = finiteOr (e->getDoubleAttribute ("gain", 1.0), 1.0f);
        s.pan = finiteOr (e->getDoubleAttribute ("pan", 0.0), 0.0f);
        s.tune = finiteOr (e->getDoubleAttribute ("tune", 0.0), 0.0f);
        s.fixedPitch = e->getBoolAttribute ("fixed", false);
        result.push_back (std::move (empty));
    }

    return result;
}
} // namespace zuvPreset

/*
 * Converts a slice program to and from XML and decides whether one is acceptable. Reading goes in
 * two passes: the first checks that tags and attributes are present and collects the values, the
 * second hands the whole staged program to isValid, the one place where ranges, order and
 * uniqueness are judged. Writing emits the same attributes without validating, so an invalid
 * program can be written but will not read back.
 */
#include "presets/ZUVSliceProgram.h"

#include <algorithm>

namespace
{
constexpr int maxMidiValue = 127;
constexpr const char* sliceElementName = "SLICE";
// "name" is left out on purpose: a slice without one is still read, with an empty name.
constexpr const char* requiredSliceAttributes[] = { "id", "zone", "start", "end", "note",
                                                    "root", "mode", "direction", "enabled" };

bool inRange (int value, int low, int high) noexcept
{
    return value >= low && value <= high;
}

// Fills `slice` with the values as parsed and judges none of them; false means a wrong tag or a
// missing attribute.
bool readSlice (const juce::XmlElement& element, ZUVSliceDefinition& slice)
{
    if (! element.hasTagName (sliceElementName))
        return false;

    for (auto* name : requiredSliceAttributes)
        if (! element.hasAttribute (name))
            return false;

    slice.id = element.getStringAttribute ("id");
    slice.zone = element.getIntAttribute ("zone");
    slice.start = element.getIntAttribute ("start");
    slice.end = element.getIntAttribute ("end");
    slice.note = element.getIntAttribute ("note");
    slice.root = element.getIntAttribute ("root");
    slice.mode = element.getIntAttribute ("mode");
    slice.direction = element.getIntAttribute ("direction");
    slice.enabled = element.getBoolAttribute ("enabled");
    slice.name = element.getStringAttribute ("name");
    return true;
}
} // namespace

bool ZUVSliceProgram::isValid (int totalFrames) const
{
    // Ends are exclusive, so a region may finish exactly at totalFrames but must hold at least one
    // frame.
    if (! inRange (sourceZone, 0, numZones - 1) || regionStart < 0 || regionStart >= regionEnd
        || regionEnd > totalFrames || ! inRange (firstNote, 0, maxMidiValue))
        return false;

    if (slices.empty() || slices.size() > (size_t) maxSlices)
        return false;

    // Starting from regionStart lets one test cover both the region's lower bound and overlaps. In
    // a region of 100 to 500, slices 100-200 and 200-300 pass, but a third starting at 250 fails
    // because 250 < 300.
    auto previousEnd = regionStart;

    for (size_t i = 0; i < slices.size(); ++i)
    {
        const auto& s = slices[i];

        if (s.id.isEmpty() || ! inRange (s.zone, 0, numZones - 1) || s.zone == sourceZone
            || s.start < previousEnd || s.start >= s.end || s.end > regionEnd
            || ! inRange (s.note, 0, maxMidiValue) || ! inRange (s.root, 0, maxMidiValue)
            || ! inRange (s.mode, 0, 1) || ! inRange (s.direction, 0, 1))
            return false;

        // Sharing any one of the three is a clash, and a disabled slice still occupies its id,
        // zone and note.
        const auto clashes = [&s] (const ZUVSliceDefinition& earlier)
        {
            return earlier.id == s.id || earlier.zone == s.zone || earlier.note == s.note;
        };

        // Looking only at earlier slices compares each pair once; for the first slice the range is
        // empty.
        if (std::any_of (slices.begin(), slices.begin() + (std::ptrdiff_t) i, clashes))
            return false;

        previousEnd = s.end;
    }

    return true;
}

bool ZUVSliceProgram::readFrom (const juce::XmlElement& element, ZUVSliceProgram& out)
{
    if (! element.hasTagName (elementName))
        return false;

    for (auto* name : { "sourceZone", "regionStart", "regionEnd", "firstNote" })
        if (! element.hasAttribute (name))
            return false;

    ZUVSliceProgram staged;
    staged.sourceZone = element.getIntAttribute ("sourceZone");
    staged.regionStart = element.getIntAttribute ("regionStart");
    staged.regionEnd = element.getIntAttribute ("regionEnd");
    staged.firstNote = element.getIntAttribute ("firstNote");

    // Counted before reserving, so a flood of children is refused without allocating for it.
    if (element.getNumChildElements() > maxSlices)
        return false;

    staged.slices.reserve ((size_t) element.getNumChildElements());

    // One unreadable child, or one with another tag, fails the whole program rather than being
    // skipped.
    for (auto* child : element.getChildIterator())
    {
        ZUVSliceDefinition slice;

        if (! readSlice (*child, slice))
            return false;

        staged.slices.push_back (std::move (slice));
    }

    if (! staged.isValid (staged.regionEnd))
        return false;

    out = std::move (staged);
    return true;
}

void ZUVSliceProgram::writeTo (juce::XmlElement& parent) const
{
    auto* element = parent.createNewChildElement (elementName);
    element->setAttribute ("sourceZone", (int) sourceZone);
    element->setAttribute ("regionStart", (int) regionStart);
    element->setAttribute ("regionEnd", (int) regionEnd);
    element->setAttribute ("firstNote", (int) firstNote);

    // Written in vector order, which isValid relies on being ascending when the program is read
    // back.
    for (const auto& s : slices)
    {
        auto* child = element->createNewChildElement (sliceElementName);
        child->setAttribute ("id", s.id);
        child->setAttribute ("zone", (int) s.zone);
        child->setAttribute ("start", (int) s.start);
        child->setAttribute ("end", (int) s.end);
        child->setAttribute ("note", (int) s.note);
        child->setAttribute ("root", (int) s.root);
        child->setAttribute ("mode", (int) s.mode);
        child->setAttribute ("direction", (int) s.direction);
        child->setAttribute ("enabled", s.enabled ? 1 : 0);
        child->setAttribute ("name", s.name);
    }
}

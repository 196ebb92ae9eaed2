/*
 * Checks the slice program as a value: its defaults, the rules of isValid, and the XML it writes
 * and reads back. The table tests start from makeProgram, which is valid for 1000 frames of audio,
 * apply the edit of one row and look at the verdict. For the read tests, writeElement hands out a
 * detached copy of the written XML that a test can damage before it calls readFrom. Reading is all
 * or nothing: it either returns true and replaces the whole target, or returns false and leaves
 * the target as it was.
 */
#include "presets/ZUVSliceProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The root follows the note here, while mode, direction, enabled and name keep their defaults, so
// a test that needs other values sets them afterwards.
ZUVSliceDefinition makeSlice (const char* id, int zone, int start, int end, int note)
{
    ZUVSliceDefinition s;
    s.id = id;
    s.zone = zone;
    s.start = start;
    s.end = end;
    s.note = note;
    s.root = note;
    return s;
}

// Three slices over frames 100..1000 of source zone 4, with a gap after the first slice and
// every field away from its default somewhere.
ZUVSliceProgram makeProgram()
{
    ZUVSliceProgram p;
    p.sourceZone = 4;
    p.regionStart = 100;
    p.regionEnd = 1000;
    p.firstNote = 48;
    // Zones 5, 9, 0 are out of order and the notes skip 50. The program is still valid, because
    // zones and notes have to be distinct, not sorted or consecutive.
    p.slices = { makeSlice ("a", 5, 100, 300, 48), makeSlice ("b", 9, 350, 700, 49),
                 makeSlice ("c", 0, 700, 1000, 51) };
    // A root of 60 beside a note of 49 lets the round trip notice a reader that fills one from the
    // other.
    p.slices[1].root = 60;
    p.slices[1].mode = 1;
    p.slices[1].direction = 1;
    p.slices[1].enabled = false;
    // Quotes, the ampersand and angle brackets must be escaped in XML, so this name survives the
    // trip through text only if escaping and unescaping match.
    p.slices[1].name = "Snare & \"rim\" <2>";
    p.slices[2].name = "Hat";
    return p;
}

// Another valid program, the destination whose content must survive a refused read.
ZUVSliceProgram makeOtherProgram()
{
    // The program fields and the slice differ from makeProgram's values, so a partly written
    // target cannot pass for an untouched one.
    ZUVSliceProgram p;
    p.sourceZone = 150;
    p.regionStart = 0;
    p.regionEnd = 10;
    p.firstNote = 0;
    p.slices = { makeSlice ("x", 151, 0, 10, 0) };
    return p;
}

// Returns a deep copy because the local parent owns the written child and deletes it on return.
// The result is null if writeTo added no SLICE_PROGRAM element.
std::unique_ptr<juce::XmlElement> writeElement (const ZUVSliceProgram& program)
{
    juce::XmlElement parent ("PARAMETERS");
    program.writeTo (parent);
    auto* child = parent.getChildByName ("SLICE_PROGRAM");
    return child != nullptr ? std::make_unique<juce::XmlElement> (*child) : nullptr;
}

// Lists the names in stored order, so comparing the whole vector checks the order and also catches
// an extra or a missing attribute.
std::vector<std::string> attributeNames (const juce::XmlElement& e)
{
    std::vector<std::string> names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.push_back (e.getAttributeName (i).toStdString());
    return names;
}
} // namespace

//==============================================================================
TEST (SliceProgram, DefaultsAreThoseOfAnEmptyProgramAndAMiddleCSlice)
{
    const ZUVSliceDefinition s;
    EXPECT_TRUE (s.id.isEmpty());
    // Zone -1 lies outside the accepted 0..159, so a slice has to be given a zone before its
    // program can be valid.
    EXPECT_EQ (s.zone, -1);
    EXPECT_EQ (s.start, 0);
    EXPECT_EQ (s.end, 0);
    EXPECT_EQ (s.note, 60);
    EXPECT_EQ (s.root, 60);
    EXPECT_EQ (s.mode, 0);
    EXPECT_EQ (s.direction, 0);
    EXPECT_TRUE (s.enabled);
    EXPECT_TRUE (s.name.isEmpty());

    const ZUVSliceProgram p;
    EXPECT_EQ (p.sourceZone, -1);
    EXPECT_EQ (p.regionStart, 0);
    EXPECT_EQ (p.regionEnd, 0);
    EXPECT_EQ (p.firstNote, 36);
    EXPECT_TRUE (p.slices.empty());
    // Three rules refuse the default program, each covered by a row of the next test: the source
    // zone is -1, the region is empty and there are no slices.
    EXPECT_FALSE (p.isValid (1000));
}

TEST (SliceProgram, IsValidChecksRegionOrderRangesAndUniqueness)
{
    // One row: the edit made to a fresh makeProgram, the audio length given to isValid, and the
    // verdict expected.
    struct Case
    {
        const char* name;
        std::function<void (ZUVSliceProgram&)> edit;
        int totalFrames;
        bool valid;
    };

    // Zones run 0..159 and notes 0..127. Ends are exclusive: a slice may start at 300 where the
    // one before it ends, but not at 299. The row with a slice end of 1001 passes 2000 frames of
    // audio, so it is the region end of 1000 that refuses it, not the audio length. Ids, zones and
    // notes must be unique within a program, while roots may repeat.
    const Case cases[] = {
        { "unchanged", [] (ZUVSliceProgram&) {}, 1000, true },
        { "region ends after the audio", [] (ZUVSliceProgram&) {}, 999, false },
        { "source zone 159 is the last", [] (ZUVSliceProgram& p) { p.sourceZone = 159; }, 1000, true },
        { "source zone 160", [] (ZUVSliceProgram& p) { p.sourceZone = 160; }, 1000, false },
        { "source zone -1", [] (ZUVSliceProgram& p) { p.sourceZone = -1; }, 1000, false },
        { "negative region start", [] (ZUVSliceProgram& p) { p.regionStart = -1; }, 1000, false },
        { "empty region", [] (ZUVSliceProgram& p) { p.regionStart = 1000; }, 1000, false },
        { "first note 128", [] (ZUVSliceProgram& p) { p.firstNote = 128; }, 1000, false },
        { "first note -1", [] (ZUVSliceProgram& p) { p.firstNote = -1; }, 1000, false },
        { "first note unrelated to the notes", [] (ZUVSliceProgram& p) { p.firstNote = 0; }, 1000, true },
        { "no slices", [] (ZUVSliceProgram& p) { p.slices.clear(); }, 1000, false },
        { "slice before the region", [] (ZUVSliceProgram& p) { p.slices[0].start = 99; }, 1000, false },
        { "slice after the region", [] (ZUVSliceProgram& p) { p.slices[2].end = 1001; }, 2000, false },
        { "empty slice", [] (ZUVSliceProgram& p) { p.slices[1].end = 350; }, 1000, false },
        { "overlapping slices", [] (ZUVSliceProgram& p) { p.slices[1].start = 299; }, 1000, false },
        { "touching slices", [] (ZUVSliceProgram& p) { p.slices[1].start = 300; }, 1000, true },
        { "empty id", [] (ZUVSliceProgram& p) { p.slices[2].id = {}; }, 1000, false },
        { "repeated id", [] (ZUVSliceProgram& p) { p.slices[2].id = "a"; }, 1000, false },
        { "repeated zone", [] (ZUVSliceProgram& p) { p.slices[2].zone = 9; }, 1000, false },
        { "repeated note", [] (ZUVSliceProgram& p) { p.slices[2].note = 48; }, 1000, false },
        { "repeated root", [] (ZUVSliceProgram& p) { p.slices[2].root = 60; }, 1000, true },
        { "slice in the source zone", [] (ZUVSliceProgram& p) { p.slices[1].zone = 4; }, 1000, false },
        { "slice zone 160", [] (ZUVSliceProgram& p) { p.slices[1].zone = 160; }, 1000, false },
        { "slice zone -1", [] (ZUVSliceProgram& p) { p.slices[1].zone = -1; }, 1000, false },
        { "note 127", [] (ZUVSliceProgram& p) { p.slices[2].note = 127; }, 1000, true },
        { "note 128", [] (ZUVSliceProgram& p) { p.slices[2].note = 128; }, 1000, false },
        { "root -1", [] (ZUVSliceProgram& p) { p.slices[2].root = -1; }, 1000, false },
        { "mode 2", [] (ZUVSliceProgram& p) { p.slices[0].mode = 2; }, 1000, false },
        { "direction -1", [] (ZUVSliceProgram& p) { p.slices[0].direction = -1; }, 1000, false },
        { "empty name, disabled", [] (ZUVSliceProgram& p) { p.slices[2].name = {}; p.slices[2].enabled = false; }, 1000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built anew for each row, so that one row's edit cannot decide the result of the next.
        auto p = makeProgram();
        c.edit (p);
        EXPECT_EQ (p.isValid (c.totalFrames), c.valid);
    }
}

// The limit fits the note rule: notes are distinct values in 0..127, so a 129th slice has no note
// left for itself.
TEST (SliceProgram, IsValidAcceptsUpTo128Slices)
{
    for (const int count : { 128, 129 })
    {
        SCOPED_TRACE (count);
        ZUVSliceProgram p;
        // The slices take zones 0 up to 128 at most, so source zone 159 stays clear of them.
        p.sourceZone = 159;
        p.regionStart = 0;
        p.regionEnd = count * 10;

        // Slice i covers 10 frames and touches the next one. With 128 slices the last covers
        // 1270..1280 and ends exactly at the region end.
        for (int i = 0; i < count; ++i)
            p.slices.push_back (makeSlice (juce::String (i).toRawUTF8(), i, i * 10, i * 10 + 10, i % 128));

        EXPECT_EQ (p.isValid (p.regionEnd), count == 128);
    }
}

TEST (SliceProgram, WritesOneElementWithAttributesInOrder)
{
    auto p = makeProgram();
    // An empty name must still produce an attribute. The check below asks with the fallback
    // "missing", which JUCE returns only when the attribute is absent.
    p.slices[0].name = {};

    juce::XmlElement parent ("PARAMETERS");
    // A child that is already there shows that writeTo appends its element and leaves its siblings
    // alone.
    parent.createNewChildElement ("OTHER");
    p.writeTo (parent);

    ASSERT_EQ (parent.getNumChildElements(), 2);
    auto* element = parent.getChildElement (1);
    ASSERT_TRUE (element->hasTagName ("SLICE_PROGRAM"));
    EXPECT_EQ (attributeNames (*element),
               (std::vector<std::string> { "sourceZone", "regionStart", "regionEnd", "firstNote" }));
    EXPECT_EQ (element->getIntAttribute ("regionStart"), 100);
    ASSERT_EQ (element->getNumChildElements(), 3);

    const std::vector<std::string> sliceAttributes { "id", "zone", "start", "end", "note", "root",
                                                     "mode", "direction", "enabled", "name" };
    for (auto* child : element->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("SLICE"));
        EXPECT_EQ (attributeNames (*child), sliceAttributes);
    }

    // The empty name is still written; enabled is written as an integer.
    EXPECT_EQ (element->getChildElement (0)->getStringAttribute ("name", "missing"), "");
    // Slice 0 is enabled and slice 1 is not, so both spellings, "1" and "0", are compared as text.
    EXPECT_EQ (element->getChildElement (0)->getStringAttribute ("enabled"), "1");
    EXPECT_EQ (element->getChildElement (1)->getStringAttribute ("enabled"), "0");
}

TEST (SliceProgram, WriteThenReadThroughTextGivesAnEqualProgram)
{
    const auto original = makeProgram();
    ASSERT_TRUE (original.isValid (1000));

    juce::XmlElement parent ("PARAMETERS");
    original.writeTo (parent);
    // Going through a string turns numbers and flags into text and back, which handing over the
    // element in memory would not test.
    const auto text = parent.toString();
    const auto reparsed = juce::parseXML (text);
    ASSERT_NE (reparsed, nullptr);

    // The target starts with a slice of its own, so a reader that appended to the list instead of
    // replacing it would give four slices and fail.
    auto read = makeOtherProgram();
    ASSERT_TRUE (ZUVSliceProgram::readFrom (*reparsed->getChildByName ("SLICE_PROGRAM"), read));
    EXPECT_TRUE (read == original);
    // These two checks look at the fields directly and so do not depend on what the equality
    // operator compares.
    EXPECT_EQ (read.slices[1].name, "Snare & \"rim\" <2>");
    EXPECT_FALSE (read.slices[1].enabled);
}

TEST (SliceProgram, ReadTakesAMissingNameAsEmpty)
{
    // The name is the one slice attribute that may be absent. The other nine are required, as the
    // next test shows by removing each in turn.
    const auto element = writeElement (makeProgram());
    element->getChildElement (2)->removeAttribute ("name");

    ZUVSliceProgram read;
    ASSERT_TRUE (ZUVSliceProgram::readFrom (*element, read));
    EXPECT_TRUE (read.slices[2].name.isEmpty());
    // The note shows that the rest of the slice was still read.
    EXPECT_EQ (read.slices[2].note, 51);
}

TEST (SliceProgram, RefusedElementsLeaveTheTargetUntouched)
{
    struct Case
    {
        std::string name;
        std::function<void (juce::XmlElement&)> edit;
    };

    // The reader refuses badly formed elements and also well formed ones that break the program's
    // rules. For example, a second slice starting at 200 overlaps the first, which ends at 300,
    // and a region end of 999 cuts off the last slice, which ends at 1000.
    std::vector<Case> cases = {
        { "other tag", [] (juce::XmlElement& e) { e.setTagName ("SLICE_PROGRAMS"); } },
        { "child of another tag", [] (juce::XmlElement& e) { e.createNewChildElement ("ZONE"); } },
        { "text child", [] (juce::XmlElement& e) { e.addTextElement ("x"); } },
        { "no slices", [] (juce::XmlElement& e) { e.deleteAllChildElements(); } },
        { "slices overlap", [] (juce::XmlElement& e) { e.getChildElement (1)->setAttribute ("start", 200); } },
        { "slice beyond the region", [] (juce::XmlElement& e) { e.setAttribute ("regionEnd", 999); } },
        { "slice in the source zone", [] (juce::XmlElement& e) { e.getChildElement (0)->setAttribute ("zone", 4); } },
        { "129 slices",
          [] (juce::XmlElement& e)
          {
              e.deleteAllChildElements();
              e.setAttribute ("regionStart", 0);
              e.setAttribute ("regionEnd", 129);
              e.setAttribute ("sourceZone", 159);
              for (int i = 0; i < 129; ++i)
              {
                  auto* s = e.createNewChildElement ("SLICE");
                  // The first entry spells out std::pair so that the element type of the list can
                  // be deduced; the remaining braces then convert to it.
                  for (auto [name, value] : { std::pair { "zone", i }, { "start", i }, { "end", i + 1 },
                                              { "note", i % 128 }, { "root", 60 }, { "mode", 0 },
                                              { "direction", 0 }, { "enabled", 1 } })
                      s->setAttribute (name, value);
                  // The id is set apart from the list because it is text, while the list holds
                  // integers.
                  s->setAttribute ("id", juce::String (i));
              }
          } },
    };

    // The lambda captures the pointer by value, since it runs after this loop variable is gone.
    for (auto* attribute : { "sourceZone", "regionStart", "regionEnd", "firstNote" })
        cases.push_back ({ std::string ("program without ") + attribute,
                           [attribute] (juce::XmlElement& e) { e.removeAttribute (attribute); } });

    // The attribute is taken from the second slice, so the reader meets the fault after a good
    // first slice and must still leave the target alone.
    for (auto* attribute : { "id", "zone", "start", "end", "note", "root", "mode", "direction", "enabled" })
        cases.push_back ({ std::string ("slice without ") + attribute,
                           [attribute] (juce::XmlElement& e) { e.getChildElement (1)->removeAttribute (attribute); } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto element = writeElement (makeProgram());
        ASSERT_NE (element, nullptr);
        c.edit (*element);

        auto target = makeOtherProgram();
        EXPECT_FALSE (ZUVSliceProgram::readFrom (*element, target));
        // Comparing with a newly built program proves that nothing reached the target before the
        // refusal.
        EXPECT_TRUE (target == makeOtherProgram());
    }
}

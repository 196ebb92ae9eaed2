/*
 * Checks the XML form of ZUVDspVersions by passing records through writeDspVersions and
 * readDspVersions. writtenParent() produces a valid KARVO_VERSIONS element, child() reaches one
 * entry so that a test can alter it, and reads mostly go into sentinel(), whose values reveal what
 * was overwritten. The element holds ten engine entries followed by fourteen filter entries. A
 * missing element is a successful read, while a malformed one is refused as a whole.
 */
#include "engine/character/ZUVDspVersions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A record no successful read can produce, to show that a refused read changes nothing.
ZUVDspVersions sentinel()
{
    ZUVDspVersions v;
    v.engineRevisions.fill (7);
    v.filterRevisions.fill (7);
    return v;
}

juce::XmlElement writtenParent (const ZUVDspVersions& versions = {})
{
    juce::XmlElement parent ("PARAMETERS");
    writeDspVersions (parent, versions);
    return parent;
}

juce::XmlElement& versionsElement (juce::XmlElement& parent) { return *parent.getChildByName ("KARVO_VERSIONS"); }

// The index runs across both groups: 0 to 9 are engines and 10 to 23 are filters, so index 12 is
// filter id 2. An index past the last entry would dereference null.
juce::XmlElement& child (juce::XmlElement& parent, int index) { return *versionsElement (parent).getChildElement (index); }
} // namespace

TEST (DspVersions, WritesTwentyFourChildrenInOrderAndReadsThemBack)
{
    ZUVDspVersions eiiiFirstRevision;
    // Engine 8 defaults to revision 2, so this record differs from the default one and both
    // revisions accepted for that engine make the round trip.
    eiiiFirstRevision.engineRevisions[8] = 1;

    for (const auto& versions : { ZUVDspVersions {}, eiiiFirstRevision })
    {
        auto parent = writtenParent (versions);
        auto& element = versionsElement (parent);
        // Fatal, because with fewer children getChildElement would return null in the loop.
        ASSERT_EQ (element.getNumChildElements(), 24);

        for (int i = 0; i < 24; ++i)
        {
            const auto& c = *element.getChildElement (i);
            const bool engine = i < 10;
            const int id = engine ? i : i - 10;
            EXPECT_EQ (c.getTagName(), engine ? "ENGINE" : "FILTER") << i;
            ASSERT_EQ (c.getNumAttributes(), 2) << i;
            EXPECT_EQ (c.getAttributeName (0), "id");
            EXPECT_EQ (c.getAttributeName (1), "revision");
            EXPECT_EQ (c.getStringAttribute ("id"), juce::String (id));
            const int revision = engine ? versions.engineRevisions[(size_t) id] : versions.filterRevisions[(size_t) id];
            EXPECT_EQ (c.getStringAttribute ("revision"), juce::String (revision));
        }

        // Through text, as a preset file carries it.
        const auto reparsed = juce::parseXML (parent.toString());
        ASSERT_NE (reparsed, nullptr);
        // Starting from the sentinel makes any field the read failed to set show up in the
        // comparison.
        auto read = sentinel();
        EXPECT_TRUE (readDspVersions (*reparsed, read));
        EXPECT_EQ (read, versions);
    }
}

TEST (DspVersions, WritingAgainReplacesTheElement)
{
    auto parent = writtenParent();
    // A second, empty element checks that every existing one is removed, not just the first, which
    // is all getChildByName would find.
    parent.createNewChildElement ("KARVO_VERSIONS");
    writeDspVersions (parent, {});

    int count = 0;
    for (auto* c : parent.getChildIterator())
        count += c->hasTagName ("KARVO_VERSIONS") ? 1 : 0;

    EXPECT_EQ (count, 1);
    EXPECT_EQ (versionsElement (parent).getNumChildElements(), 24);
}

TEST (DspVersions, MissingElementMeansRevisionOneEverywhere)
{
    juce::XmlElement parent ("PARAMETERS");
    parent.createNewChildElement ("PARAM");

    ZUVDspVersions versions; // the constructor's record has revision 2 for the EIII engine
    ASSERT_TRUE (readDspVersions (parent, versions));

    for (auto r : versions.engineRevisions)
        EXPECT_EQ (r, 1);
    for (auto r : versions.filterRevisions)
        EXPECT_EQ (r, 1);
}

TEST (DspVersions, RefusedContentChangesNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> spoil;
    };

    // The returned lambda captures by value because these parameters are gone by the time spoil
    // runs.
    const auto setAttribute = [] (int index, const char* name, const char* value)
    {
        return [=] (juce::XmlElement& parent) { child (parent, index).setAttribute (name, value); };
    };

    // "+3" has the right value but is refused for its form, whereas "02" on engine 0 counts as 2,
    // above that engine's limit of 1. Giving child 5 the id 4 repeats child 4 and leaves engine 5
    // without an entry. 4294967297 is 2^32 + 1, which a wrapping 32-bit parse would take for 1.
    const Case cases[] = {
        { "23 children", [] (juce::XmlElement& p) { versionsElement (p).removeChildElement (&child (p, 23), true); } },
        { "25 children", [] (juce::XmlElement& p) { versionsElement (p).createNewChildElement ("FILTER"); } },
        { "foreign tag", [] (juce::XmlElement& p) { child (p, 4).setTagName ("SAMPLER"); } },
        { "signed id", setAttribute (3, "id", "+3") },
        { "empty id", setAttribute (3, "id", "") },
        { "hex id", setAttribute (3, "id", "0x3") },
        { "missing revision", [] (juce::XmlElement& p) { child (p, 2).removeAttribute ("revision"); } },
        { "revision 02 of engine 0", setAttribute (0, "revision", "02") },
        { "duplicate engine id", setAttribute (5, "id", "4") },
        { "duplicate filter id", setAttribute (23, "id", "0") },
        { "engine id 10", setAttribute (9, "id", "10") },
        { "filter id 14", setAttribute (23, "id", "14") },
        { "revision 0", setAttribute (1, "revision", "0") },
        { "revision 3 of engine 8", setAttribute (8, "revision", "3") },
        { "filter revision 2", setAttribute (12, "revision", "2") },
        { "30-digit id", setAttribute (5, "id", "100000000000000000000000000005") },
        { "revision wrapping to 1 in 32 bits", setAttribute (0, "revision", "4294967297") },
    };

    for (const auto& c : cases)
    {
        auto parent = writtenParent();
        c.spoil (parent);

        // Valid entries ahead of the faulty one, such as the 23 before index 23, must not reach
        // the record either.
        auto versions = sentinel();
        EXPECT_FALSE (readDspVersions (parent, versions)) << c.name;
        EXPECT_EQ (versions, sentinel()) << c.name;
    }
}

TEST (DspVersions, LeadingZerosAreDecimalDigits)
{
    auto parent = writtenParent();
    // Thirty digits with the value 5: length alone must not cause a refusal.
    child (parent, 5).setAttribute ("id", "000000000000000000000000000005");
    // Equals engine 8's default of 2, which is why the default record is expected below.
    child (parent, 8).setAttribute ("revision", "02");

    auto versions = sentinel();
    ASSERT_TRUE (readDspVersions (parent, versions));
    EXPECT_EQ (versions, ZUVDspVersions {});
}

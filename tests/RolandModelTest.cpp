/*
 * Checks how a Model and its Envelopes are validated, written to XML and read back, above all that
 * a refused read leaves its destination alone. The make functions build fixed models, and
 * writeElement turns one into a ROLAND_MODEL element. The table tests copy that element for each
 * case, edit the copy through small getters and pass it to Model::read. expectSameModel then
 * compares field by field, with the written model or with the earlier destination. The edits rely
 * on the exact numbers in makeModel, so changing those can change what a case tests.
 */
#include "presets/RolandModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using zuvRoland::Envelope;
using zuvRoland::KeyRegion;
using zuvRoland::Model;
using zuvRoland::Patch;
using zuvRoland::Tone;

namespace
{
// The remainder keeps the values in 0 to 127 as long as the seed is not negative. Rates and levels
// use different factors so that an exchange of the two shows: seed 1 gives rates 13, 30, 47 and
// levels 7, 36, 65, and the last rate wraps from 132 to 4.
Envelope makeEnvelope (int seed, int sustain)
{
    Envelope e;
    for (int i = 0; i < 8; ++i)
    {
        e.rates[(size_t) i] = (seed * 13 + i * 17) % 128;
        e.levels[(size_t) i] = (seed * 7 + i * 29) % 128;
    }
    e.sustain = sustain;
    return e;
}

// Places the loop a quarter of the length inside each end, by integer division: a sample from 0 to
// 44100 loops from 11025 to 33075. The seed picks the loop mode, 0 to 3. No wave is shared unless
// the caller sets sharedWaveTone afterwards.
Tone makeTone (int zone, int64_t start, int64_t end, int seed)
{
    Tone t;
    t.inUse = true;
    t.zone = zone;
    t.sampleStart = start;
    t.sampleEnd = end;
    t.loopStart = start + (end - start) / 4;
    t.loopEnd = end - (end - start) / 4;
    t.loopMode = seed % 4;
    // The two envelopes get different seeds and sustains, so a reader that exchanged them would be
    // caught. Seed 1 gives sustain 1 here and 4 below.
    t.tva = makeEnvelope (seed, seed % 8);
    t.tvf = makeEnvelope (seed + 5, (seed + 3) % 8);
    return t;
}

// Switch point, mix and detune keep the defaults of Patch until the caller changes them.
Patch makePatch (int mode, std::vector<KeyRegion> regions)
{
    Patch p;
    p.inUse = true;
    p.mode = mode;
    p.regions = std::move (regions);
    return p;
}

// Tones 0, 1, 3, 5 and 31 (1 and 5 share waves), three patches of different structures, frame
// positions beyond 32 bits and at both ends of the 64-bit range.
Model makeModel()
{
    Model m;
    m.tones[0] = makeTone (0, 0, 44100, 1);
    m.tones[1] = makeTone (0, 100, 20000, 2);
    // Tone 5 refers to tone 1 and tone 1 to tone 0, where the chain ends. The three-tone cycle
    // cases close it by pointing tone 0 back at tone 5.
    m.tones[1].sharedWaveTone = 0;
    // Zone 159 is the last one before the refused 160. The length 2000000001 does not divide by
    // four, so the loop runs from 5500000000 to 6500000001.
    m.tones[3] = makeTone (159, 5'000'000'000LL, 7'000'000'001LL, 3);
    m.tones[5] = makeTone (12, 0, std::numeric_limits<int64_t>::max(), 6);
    m.tones[5].sharedWaveTone = 1;
    m.tones[31] = makeTone (7, 10, 20, 2);
    // An empty loop is valid here because seed 2 gives loop mode 2, the one mode that accepts it.
    m.tones[31].loopStart = m.tones[31].loopEnd = 15;

    // Mode 0 needs -1 as the second tone, as mode 4 does, while mode 3 refuses it. Regions may
    // touch, as keys 59 and 60 do, but not overlap.
    m.patches[0] = makePatch (0, { { 0, 59, 0, -1 }, { 60, 127, 3, -1 } });
    m.patches[4] = makePatch (3, { { 72, 96, 5, 1 }, { 36, 71, 31, 0 } });   // stored order kept
    m.patches[4].mix = 33;
    m.patches[4].switchPoint = 0;
    m.patches[15] = makePatch (4, { { 60, 60, 1, -1 } });
    // The lowest detune that is accepted; -1201 is refused below.
    m.patches[15].detune = -1200;
    // Has to name a patch in use, because a model with patches is not valid otherwise.
    m.activePatch = 4;
    return m;
}

// A different valid model, used as the destination whose content must survive a refused read.
Model makeOtherModel()
{
    // Tone 7 and patch 2 are free in makeModel, so anything left over from one model shows up when
    // compared with the other.
    Model m;
    m.tones[7] = makeTone (3, 0, 1000, 4);
    m.patches[2] = makePatch (1, { { 0, 127, 7, 7 } });
    m.patches[2].switchPoint = 100;
    m.activePatch = 2;
    return m;
}

void expectSameEnvelope (const Envelope& a, const Envelope& b, const std::string& where)
{
    EXPECT_EQ (a.rates, b.rates) << where;
    EXPECT_EQ (a.levels, b.levels) << where;
    EXPECT_EQ (a.sustain, b.sustain) << where;
}

// Compares slots that are not in use as well, so a tone or patch that should have been cleared is
// found too. A difference is reported with its slot and the comparison goes on, except where the
// region counts differ.
void expectSameModel (const Model& a, const Model& b)
{
    EXPECT_EQ (a.activePatch, b.activePatch);

    for (size_t i = 0; i < a.tones.size(); ++i)
    {
        const auto& x = a.tones[i];
        const auto& y = b.tones[i];
        const auto where = "tone " + std::to_string (i);
        EXPECT_EQ (x.inUse, y.inUse) << where;
        EXPECT_EQ (x.zone, y.zone) << where;
        EXPECT_EQ (x.sharedWaveTone, y.sharedWaveTone) << where;
        EXPECT_EQ (x.sampleStart, y.sampleStart) << where;
        EXPECT_EQ (x.sampleEnd, y.sampleEnd) << where;
        EXPECT_EQ (x.loopStart, y.loopStart) << where;
        EXPECT_EQ (x.loopEnd, y.loopEnd) << where;
        EXPECT_EQ (x.loopMode, y.loopMode) << where;
        expectSameEnvelope (x.tva, y.tva, where + " tva");
        expectSameEnvelope (x.tvf, y.tvf, where + " tvf");
    }

    for (size_t i = 0; i < a.patches.size(); ++i)
    {
        const auto& x = a.patches[i];
        const auto& y = b.patches[i];
        const auto where = "patch " + std::to_string (i);
        EXPECT_EQ (x.inUse, y.inUse) << where;
        EXPECT_EQ (x.mode, y.mode) << where;
        EXPECT_EQ (x.switchPoint, y.switchPoint) << where;
        EXPECT_EQ (x.mix, y.mix) << where;
        EXPECT_EQ (x.detune, y.detune) << where;
        // Has to stop on a difference, because the loop below uses one counter for both lists.
        // ASSERT returns from this helper only, and the calling test continues.
        ASSERT_EQ (x.regions.size(), y.regions.size()) << where;

        for (size_t r = 0; r < x.regions.size(); ++r)
        {
            EXPECT_EQ (x.regions[r].low, y.regions[r].low) << where;
            EXPECT_EQ (x.regions[r].high, y.regions[r].high) << where;
            EXPECT_EQ (x.regions[r].first, y.regions[r].first) << where;
            EXPECT_EQ (x.regions[r].second, y.regions[r].second) << where;
        }
    }
}

// Returns a copy because the child belongs to the local parent and is destroyed with it. The
// result is null if write added no such element, so callers check it first.
std::unique_ptr<juce::XmlElement> writeElement (const Model& model)
{
    juce::XmlElement parent ("PARAMETERS");
    model.write (parent);
    auto* child = parent.getChildByName ("ROLAND_MODEL");
    return child != nullptr ? std::make_unique<juce::XmlElement> (*child) : nullptr;
}

// An element without an index counts as -99, so a search for index 0 does not match it by
// accident. With duplicates the first in document order is returned, and null when none matches.
juce::XmlElement* childWithIndex (juce::XmlElement& parent, const char* tag, int index)
{
    for (auto* child : parent.getChildWithTagNameIterator (tag))
        if (child->getIntAttribute ("index", -99) == index)
            return child;
    return nullptr;
}

// The index has to be present in the element, as the result of the search is dereferenced
// unchecked.
juce::XmlElement& tone (juce::XmlElement& root, int index) { return *childWithIndex (root, "TONE", index); }
juce::XmlElement& patch (juce::XmlElement& root, int index) { return *childWithIndex (root, "PATCH", index); }

// Keeps the stored order, so a comparison with a list checks the order of the attributes as well
// as their names.
std::vector<std::string> attributeNames (const juce::XmlElement& e)
{
    std::vector<std::string> names;
    for (int i = 0; i < e.getNumAttributes(); ++i)
        names.push_back (e.getAttributeName (i).toStdString());
    return names;
}

// One row of the refusal table: edit changes a copy of a good element in place, and name labels a
// failure.
struct XmlCase
{
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
};
} // namespace

//==============================================================================
TEST (RolandModel, DefaultModelIsEmptyAndValid)
{
    // The defaults form a valid model although activePatch 0 names a patch that is not in use:
    // with no patches at all, that rule does not apply.
    const Model m;
    EXPECT_TRUE (m.empty());
    EXPECT_TRUE (m.isValid());
    EXPECT_EQ (m.activePatch, 0);
    EXPECT_EQ (m.tones[0].zone, -1);
    EXPECT_EQ (m.tones[0].loopMode, 2);
    EXPECT_EQ (m.tones[0].tva.sustain, 7);
    EXPECT_EQ (m.patches[0].switchPoint, 64);
    EXPECT_EQ (m.patches[0].mix, 127);
    EXPECT_TRUE (m.patches[0].regions.empty());
}

TEST (RolandModel, EmptyModelWritesNothing)
{
    juce::XmlElement parent ("PARAMETERS");
    // Not even an empty ROLAND_MODEL element is added, so a preset without such data stays as it
    // was.
    Model().write (parent);
    EXPECT_EQ (parent.getNumChildElements(), 0);
}

TEST (RolandModel, WriteThenReadGivesIdenticalModel)
{
    const Model original = makeModel();
    ASSERT_TRUE (original.isValid());

    auto element = writeElement (original);
    ASSERT_NE (element, nullptr);

    // Through text as well, as it travels inside preset data.
    auto reparsed = juce::parseXML (element->toString());
    ASSERT_NE (reparsed, nullptr);

    Model destination = makeOtherModel();   // tone 7 and patch 2 must not survive
    // Reading replaces the destination and does not merge into it: slots that are absent from the
    // XML end up with their defaults.
    ASSERT_TRUE (Model::read (*reparsed, destination));
    expectSameModel (destination, original);
}

TEST (RolandModel, WrittenElementHasTheStoredLayout)
{
    auto root = writeElement (makeModel());
    ASSERT_NE (root, nullptr);

    EXPECT_EQ (attributeNames (*root), (std::vector<std::string> { "revision", "activePatch" }));
    EXPECT_EQ (root->getStringAttribute ("revision"), "1");

    std::vector<std::string> children;
    // Tag and index are joined into names such as TONE31. The expected list shows that only slots
    // in use are written, tones before patches, each group by ascending index.
    for (auto* c : root->getChildIterator())
        children.push_back (c->getTagName().toStdString() + c->getStringAttribute ("index").toStdString());
    EXPECT_EQ (children, (std::vector<std::string> { "TONE0", "TONE1", "TONE3", "TONE5", "TONE31",
                                                     "PATCH0", "PATCH4", "PATCH15" }));

    const auto& t3 = tone (*root, 3);
    EXPECT_EQ (attributeNames (t3), (std::vector<std::string> { "index", "zone", "sharedWaveTone", "sampleStart",
                                                                "sampleEnd", "loopStart", "loopEnd", "loopMode" }));
    // Compared as text, since 5000000000 does not fit in 32 bits and a narrowed number would show
    // here.
    EXPECT_EQ (t3.getStringAttribute ("sampleStart"), "5000000000");
    EXPECT_EQ (tone (*root, 5).getStringAttribute ("sampleEnd"), "9223372036854775807");
    // Stops the test before the child pointers below are used.
    ASSERT_EQ (t3.getNumChildElements(), 2);
    EXPECT_EQ (t3.getChildElement (0)->getTagName(), "TVA");
    EXPECT_EQ (t3.getChildElement (1)->getTagName(), "TVF");

    const auto& tva = *t3.getChildElement (0);
    EXPECT_EQ (attributeNames (tva), (std::vector<std::string> { "sustain" }));
    ASSERT_EQ (tva.getNumChildElements(), 8);
    for (int i = 0; i < 8; ++i)
    {
        const auto* point = tva.getChildElement (i);
        EXPECT_EQ (attributeNames (*point), (std::vector<std::string> { "index", "rate", "level" }));
        EXPECT_EQ (point->getIntAttribute ("index"), i);
    }

    const auto& p4 = patch (*root, 4);
    EXPECT_EQ (attributeNames (p4), (std::vector<std::string> { "index", "mode", "switch", "mix", "detune" }));
    ASSERT_EQ (p4.getNumChildElements(), 2);
    EXPECT_EQ (attributeNames (*p4.getChildElement (0)), (std::vector<std::string> { "low", "high", "first", "second" }));
    // The region from 72 stays first although the other one starts at 36: writing does not sort
    // regions.
    EXPECT_EQ (p4.getChildElement (0)->getIntAttribute ("low"), 72);
}

// The unedited element is accepted in the round-trip test, so in each case here it is the edit
// that causes the refusal.
TEST (RolandModel, RefusedReadLeavesTheModelUntouched)
{
    // Builds an edit from a getter and an attribute. The getter runs when the edit is applied, so
    // it finds its element in the copy it is handed. Values are given as text, which allows
    // malformed ones such as 1e2. Attribute and value are captured as pointers and must outlive
    // the table, as string literals do.
    auto setAttr = [] (auto get, const char* attribute, const char* value)
    {
        return [=] (juce::XmlElement& root) { get (root).setAttribute (attribute, value); };
    };
    // The explicit reference return type matters: without it the lambda would return a copy of the
    // element and the edit would be lost.
    auto onTone = [] (int i) { return [i] (juce::XmlElement& r) -> juce::XmlElement& { return tone (r, i); }; };
    auto onPatch = [] (int i) { return [i] (juce::XmlElement& r) -> juce::XmlElement& { return patch (r, i); }; };
    auto onRoot = [] (juce::XmlElement& r) -> juce::XmlElement& { return r; };
    auto removeAttr = [] (auto get, const char* attribute)
    {
        return [=] (juce::XmlElement& root) { get (root).removeAttribute (attribute); };
    };
    auto tva = [] (juce::XmlElement& r) -> juce::XmlElement& { return *tone (r, 0).getChildByName ("TVA"); };
    // Patch 4 is in mode 3 and stores keys 72 to 96 first, with tones 5 and 1, then keys 36 to 71.
    auto firstRegion = [] (juce::XmlElement& r) -> juce::XmlElement& { return *patch (r, 4).getChildElement (0); };

    // Many values lie one step past a limit: loopEnd 44101 against sampleEnd 44100, loopStart 99
    // against sampleStart 100. Zone 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits.
    // The frames 0100, +100, 1e2 and 100.0 equal the 100 already stored in tone 1, so only their
    // spelling can be refused. In the region cases, low 71 collides with the last key of the
    // second region, and high 71 falls below low 72.
    const std::vector<XmlCase> cases {
        { "wrong tag", [] (juce::XmlElement& r) { r.setTagName ("ROLAND_MODELS"); } },
        { "revision 2", setAttr (onRoot, "revision", "2") },
        { "revision missing", removeAttr (onRoot, "revision") },
        { "activePatch missing", removeAttr (onRoot, "activePatch") },
        { "activePatch not in use", setAttr (onRoot, "activePatch", "3") },
        { "activePatch 16", setAttr (onRoot, "activePatch", "16") },
        { "no tone and no patch", [] (juce::XmlElement& r) { r.deleteAllChildElements(); } },
        { "patches without tones", [] (juce::XmlElement& r) { r.deleteAllChildElementsWithTagName ("TONE"); } },
        { "unknown child", [] (juce::XmlElement& r) { r.createNewChildElement ("TONES")->setAttribute ("index", 2); } },
        { "text inside the element", [] (juce::XmlElement& r) { r.addTextElement ("x"); } },
        { "KEY_REGION directly in the model", [] (juce::XmlElement& r) { r.addChildElement (new juce::XmlElement (*patch (r, 0).getChildElement (0))); } },
        // Tones
        { "duplicate tone index", [] (juce::XmlElement& r) { r.addChildElement (new juce::XmlElement (tone (r, 3))); } },
        { "tone index 32", setAttr (onTone (31), "index", "32") },
        { "tone index missing", removeAttr (onTone (31), "index") },
        { "tones 3 and 5 share each other's wave", [] (juce::XmlElement& r)
          {
              // Both tones are in range and in use, so what is refused is the circle itself: from
              // 3 to 5 and back to 3.
              tone (r, 3).setAttribute ("sharedWaveTone", 5);
              tone (r, 5).setAttribute ("sharedWaveTone", 3);
          } },
        { "three-tone shared-wave cycle", [] (juce::XmlElement& r) { tone (r, 0).setAttribute ("sharedWaveTone", 5); } },
        { "tone shares its own wave", setAttr (onTone (3), "sharedWaveTone", "3") },
        { "shared wave of a tone not in use", setAttr (onTone (3), "sharedWaveTone", "2") },
        { "sharedWaveTone 32", setAttr (onTone (3), "sharedWaveTone", "32") },
        { "zone 160", setAttr (onTone (3), "zone", "160") },
        { "zone missing", removeAttr (onTone (3), "zone") },
        { "zone not a number", setAttr (onTone (3), "zone", "abc") },
        { "zone wraps past 32 bits", setAttr (onTone (3), "zone", "4294967297") },
        { "loopMode 4", setAttr (onTone (3), "loopMode", "4") },
        { "loopMode missing", removeAttr (onTone (3), "loopMode") },
        { "empty loop in mode 0", [] (juce::XmlElement& r) { tone (r, 31).setAttribute ("loopMode", 0); } },
        { "sampleEnd equals sampleStart", setAttr (onTone (0), "sampleEnd", "0") },
        { "loopEnd beyond sampleEnd", setAttr (onTone (0), "loopEnd", "44101") },
        { "loopStart before sampleStart", setAttr (onTone (1), "loopStart", "99") },
        { "sampleStart missing", removeAttr (onTone (0), "sampleStart") },
        { "frame with leading zero", setAttr (onTone (1), "sampleStart", "0100") },
        { "frame with plus sign", setAttr (onTone (1), "sampleStart", "+100") },
        { "negative frame", setAttr (onTone (1), "sampleStart", "-100") },
        { "frame with exponent", setAttr (onTone (1), "sampleStart", "1e2") },
        { "frame with fraction", setAttr (onTone (1), "sampleStart", "100.0") },
        { "frame with space", setAttr (onTone (1), "sampleStart", " 100") },
        { "frame without digits", setAttr (onTone (1), "sampleStart", "") },
        { "frame of 20 digits", setAttr (onTone (5), "sampleEnd", "10000000000000000000") },
        { "frame just above int64", setAttr (onTone (5), "sampleEnd", "9223372036854775808") },
        { "frame of 19 nines", setAttr (onTone (5), "sampleEnd", "9999999999999999999") },
        { "third child in a tone", [] (juce::XmlElement& r) { tone (r, 0).createNewChildElement ("LFO"); } },
        { "two TVA and no TVF", [] (juce::XmlElement& r) { auto& t = tone (r, 0); t.getChildByName ("TVF")->setTagName ("TVA"); } },
        { "tone without TVF", [] (juce::XmlElement& r) { auto& t = tone (r, 0); t.removeChildElement (t.getChildByName ("TVF"), true); } },
        // Envelopes
        { "envelope with seven points", [=] (juce::XmlElement& r) { auto& e = tva (r); e.removeChildElement (e.getChildElement (7), true); } },
        { "envelope with a duplicate point", [=] (juce::XmlElement& r) { tva (r).getChildElement (7)->setAttribute ("index", 6); } },
        { "envelope with a ninth point", [=] (juce::XmlElement& r) { auto& e = tva (r); e.addChildElement (new juce::XmlElement (*e.getChildElement (0))); } },
        { "envelope point index 8", [=] (juce::XmlElement& r) { tva (r).getChildElement (7)->setAttribute ("index", 8); } },
        { "envelope rate 128", [=] (juce::XmlElement& r) { tva (r).getChildElement (2)->setAttribute ("rate", 128); } },
        { "envelope level missing", [=] (juce::XmlElement& r) { tva (r).getChildElement (2)->removeAttribute ("level"); } },
        { "envelope sustain 8", [=] (juce::XmlElement& r) { tva (r).setAttribute ("sustain", 8); } },
        { "envelope sustain missing", [=] (juce::XmlElement& r) { tva (r).removeAttribute ("sustain"); } },
        { "envelope other child", [=] (juce::XmlElement& r) { tva (r).getChildElement (0)->setTagName ("PONT"); } },
        // Patches
        { "duplicate patch index", [] (juce::XmlElement& r) { r.addChildElement (new juce::XmlElement (patch (r, 0))); } },
        { "patch index 16", setAttr (onPatch (15), "index", "16") },
        { "mode 5", setAttr (onPatch (0), "mode", "5") },
        { "switch 128", setAttr (onPatch (0), "switch", "128") },
        { "switch missing", removeAttr (onPatch (0), "switch") },
        { "mix missing", removeAttr (onPatch (4), "mix") },
        { "detune 1201", setAttr (onPatch (15), "detune", "1201") },
        { "detune -1201", setAttr (onPatch (15), "detune", "-1201") },
        { "detune missing", removeAttr (onPatch (15), "detune") },
        { "patch without regions", [] (juce::XmlElement& r) { patch (r, 15).deleteAllChildElements(); } },
        { "other child in a patch", [] (juce::XmlElement& r) { patch (r, 15).createNewChildElement ("REGION"); } },
        { "129 regions", [] (juce::XmlElement& r)
          {
              auto& p = patch (r, 15);
              p.deleteAllChildElements();
              // There are 128 different keys, so the last region repeats key 0 and overlaps the
              // first one as well as exceeding the count. Tone 0 is in use and -1 suits mode 4, so
              // the tones are not the reason for the refusal.
              for (int i = 0; i < 129; ++i)
              {
                  auto* k = p.createNewChildElement ("KEY_REGION");
                  k->setAttribute ("low", i % 128); k->setAttribute ("high", i % 128);
                  k->setAttribute ("first", 0); k->setAttribute ("second", -1);
              }
          } },
        { "overlapping regions", [=] (juce::XmlElement& r) { firstRegion (r).setAttribute ("low", 71); } },
        { "region low above high", [=] (juce::XmlElement& r) { firstRegion (r).setAttribute ("high", 71); } },
        { "region high 128", [=] (juce::XmlElement& r) { firstRegion (r).setAttribute ("high", 128); } },
        { "region first not in use", [=] (juce::XmlElement& r) { firstRegion (r).setAttribute ("first", 2); } },
        { "region first missing", [=] (juce::XmlElement& r) { firstRegion (r).removeAttribute ("first"); } },
        { "second -1 in structure 3", [=] (juce::XmlElement& r) { firstRegion (r).setAttribute ("second", -1); } },
        { "second missing in structure 3", [=] (juce::XmlElement& r) { firstRegion (r).removeAttribute ("second"); } },
        { "second set in structure 0", [] (juce::XmlElement& r) { patch (r, 0).getChildElement (0)->setAttribute ("second", 3); } },
        { "second set in structure 4", [] (juce::XmlElement& r) { patch (r, 15).getChildElement (0)->setAttribute ("second", 0); } },
    };

    const auto written = writeElement (makeModel());
    ASSERT_NE (written, nullptr);
    const Model before = makeOtherModel();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new copy for each case keeps the edits from adding up.
        juce::XmlElement element (*written);
        c.edit (element);

        // The destination starts with content, so a reader that cleared or partly filled it before
        // finding the error would fail the comparison.
        Model destination = before;
        EXPECT_FALSE (Model::read (element, destination));
        expectSameModel (destination, before);
    }
}

// The counterpart of the refusals: values at the very edge of a rule, and attributes that may be
// left out, have to be read.
TEST (RolandModel, BoundaryValuesRead)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::XmlElement&)> edit;
        std::function<void (const Model&)> check;
    };

    // A frame of 0 is read although 0100 is refused. In tone 5 loopEnd may equal sampleEnd, both
    // being the largest 64-bit number. A missing sharedWaveTone or second becomes -1, but second
    // can be left out in mode 0 and not in mode 3, where -1 is not allowed.
    const std::vector<Case> cases {
        { "single zero frame", [] (juce::XmlElement& r) { tone (r, 1).setAttribute ("sampleStart", "0"); },
          [] (const Model& m) { EXPECT_EQ (m.tones[1].sampleStart, 0); } },
        { "largest 64-bit frame", [] (juce::XmlElement& r) { tone (r, 5).setAttribute ("loopEnd", "9223372036854775807"); },
          [] (const Model& m) { EXPECT_EQ (m.tones[5].loopEnd, std::numeric_limits<int64_t>::max()); } },
        { "adjacent regions", [] (juce::XmlElement& r) { patch (r, 4).getChildElement (1)->setAttribute ("high", 59); },
          [] (const Model& m) { EXPECT_EQ (m.patches[4].regions[1].high, 59); } },
        { "detune 1200", [] (juce::XmlElement& r) { patch (r, 15).setAttribute ("detune", 1200); },
          [] (const Model& m) { EXPECT_EQ (m.patches[15].detune, 1200); } },
        { "missing sharedWaveTone means none", [] (juce::XmlElement& r) { tone (r, 1).removeAttribute ("sharedWaveTone"); },
          [] (const Model& m) { EXPECT_EQ (m.tones[1].sharedWaveTone, -1); } },
        { "missing second in structure 0 means none", [] (juce::XmlElement& r) { patch (r, 0).getChildElement (0)->removeAttribute ("second"); },
          [] (const Model& m) { EXPECT_EQ (m.patches[0].regions[0].second, -1); } },
        { "points in any order", [] (juce::XmlElement& r)
          {
              auto& e = *tone (r, 0).getChildByName ("TVF");
              auto* last = e.getChildElement (7);
              // Passing false keeps the removed point alive, so that the next call can hand it
              // back to the envelope. The points then stand in the order 7, 0, 1 up to 6, and the
              // rates still match because the index attribute decides the slot, not the position.
              e.removeChildElement (last, false);
              e.insertChildElement (last, 0);
          },
          [] (const Model& m) { EXPECT_EQ (m.tones[0].tvf.rates, makeModel().tones[0].tvf.rates); } },
        { "128 regions", [] (juce::XmlElement& r)
          {
              auto& p = patch (r, 15);
              p.deleteAllChildElements();
              // One region for each key is the longest list possible without an overlap. Counting
              // down puts key 127 first, which lets the check see that the stored order is kept.
              for (int key = 127; key >= 0; --key)
              {
                  auto* k = p.createNewChildElement ("KEY_REGION");
                  k->setAttribute ("low", key); k->setAttribute ("high", key);
                  k->setAttribute ("first", 31); k->setAttribute ("second", -1);
              }
          },
          [] (const Model& m) { ASSERT_EQ (m.patches[15].regions.size(), 128u); EXPECT_EQ (m.patches[15].regions[0].low, 127); } },
    };

    const auto written = writeElement (makeModel());
    ASSERT_NE (written, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::XmlElement element (*written);
        c.edit (element);

        // Starts from the defaults, so a checked value cannot be left over from the case before.
        Model destination;
        ASSERT_TRUE (Model::read (element, destination));
        c.check (destination);
    }
}

TEST (RolandModel, EmptyLoopIsValidOnlyInLoopMode2)
{
    for (int loopMode = 0; loopMode < 4; ++loopMode)
    {
        Model m;
        m.tones[0] = makeTone (0, 0, 100, 1);
        // Frame 50 lies inside the sample from 0 to 100, and there are no patches, so the loop
        // mode alone decides the result.
        m.tones[0].loopStart = m.tones[0].loopEnd = 50;
        m.tones[0].loopMode = loopMode;
        EXPECT_EQ (m.isValid(), loopMode == 2) << "loop mode " << loopMode;
    }
}

// Tests the rules on the model itself, without XML, so isValid has to catch these values with no
// help from the parsing.
TEST (RolandModel, ValidityRulesOnTheModel)
{
    // Clearing the tones leaves patches whose regions name tones no longer in use. Patch 1 is in
    // range but not in use, while -1 is outside the range. The 129 regions all cover key 0, so
    // they overlap as well as being one too many.
    const std::vector<std::pair<const char*, std::function<void (Model&)>>> cases {
        { "patches but no tone", [] (Model& m) { for (auto& t : m.tones) t = Tone(); } },
        { "active patch not in use", [] (Model& m) { m.activePatch = 1; } },
        { "active patch -1", [] (Model& m) { m.activePatch = -1; } },
        { "three-tone shared-wave cycle", [] (Model& m) { m.tones[0].sharedWaveTone = 5; } },
        { "negative sample start", [] (Model& m) { m.tones[0].sampleStart = -1; } },
        { "tvf level 128", [] (Model& m) { m.tones[3].tvf.levels[7] = 128; } },
        { "tva rate -1", [] (Model& m) { m.tones[3].tva.rates[0] = -1; } },
        { "129 regions", [] (Model& m) { m.patches[15].regions.assign (129, KeyRegion { 0, 0, 1, -1 }); } },
    };

    // If the starting model were invalid, every case below would pass without testing its edit.
    ASSERT_TRUE (makeModel().isValid());

    for (const auto& [name, edit] : cases)
    {
        Model m = makeModel();
        edit (m);
        EXPECT_FALSE (m.isValid()) << name;
    }

    // A model with tones only is valid (the active patch then need not be in use).
    Model tonesOnly = makeModel();
    for (auto& p : tonesOnly.patches)
        p = Patch();
    // With all patches reset, no number could name one in use; 9 still lies within the range 0 to
    // 15.
    tonesOnly.activePatch = 9;
    EXPECT_TRUE (tonesOnly.isValid());
}

TEST (RolandModel, MoveAssignmentTakesOverEverything)
{
    Model source = makeModel();
    // Copied before the move, because the content of the source cannot be relied on afterwards.
    const Model expected = source;

    // Starts with other content, so a field that the move left out would keep its old value and
    // show up.
    Model destination = makeOtherModel();
    destination = std::move (source);
    expectSameModel (destination, expected);
}

TEST (RolandEnvelope, RoundTripAndAllOrNothingRead)
{
    const Envelope original = makeEnvelope (9, 4);
    ASSERT_TRUE (original.isValid());

    juce::XmlElement parent ("TONE");
    // The caller chooses the tag, which lets one type serve for both the TVA and the TVF child of
    // a tone.
    original.write (parent, "TVF");
    auto* element = parent.getChildByName ("TVF");
    ASSERT_NE (element, nullptr);

    Envelope copy;
    ASSERT_TRUE (Envelope::read (*element, copy));
    expectSameEnvelope (copy, original, "round trip");

    // A bad last point must not leave the earlier points half-copied.
    element->getChildElement (7)->setAttribute ("level", 200);
    // Seed 2 starts with rate 26 and the XML, from seed 9, with rate 117, so a partial copy would
    // be noticed. Points 0 to 6 are still good: a reader that stored each point as it came would
    // have changed seven of them before meeting level 200.
    Envelope untouched = makeEnvelope (2, 1);
    EXPECT_FALSE (Envelope::read (*element, untouched));
    expectSameEnvelope (untouched, makeEnvelope (2, 1), "refused");

    // The sustain is present and in range, so it is the lack of points that causes the refusal.
    juce::XmlElement childless ("TVA");
    childless.setAttribute ("sustain", 3);
    EXPECT_FALSE (Envelope::read (childless, untouched));
}

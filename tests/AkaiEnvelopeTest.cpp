/*
 * Checks how the envelope bytes of an Akai keygroup become times and levels, how the result passes
 * through an XML element, and that a moved-from legacy program is empty. The read tests build a
 * keygroup in memory, call read and compare with values worked out apart in double precision. The
 * XML tests write a record and either restore it unchanged or damage one attribute first. Bad
 * input has two different outcomes here: read empties its record, while restore returns false and
 * leaves its target as it was.
 */
#include "formats/AkaiEnvelope.h"
#include "formats/LegacyProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The sampler's time curve written as a power of 1001 in double precision, so it
// does not share the implementation's float exponential.
double referenceSeconds (int code)
{
    // Code 0 gives 1001^0 - 1 = 0 and code 99 gives 5 * 1000 / 1000 = 5 seconds. The clamp keeps
    // rounding at the upper end from going past 5.
    return std::clamp (5.0 * (std::pow (1001.0, code / 99.0) - 1.0) / 1000.0, 0.0, 5.0);
}

using Codes = std::array<unsigned char, 4>;

// Puts the bytes where read looks for them: the record kind at 0, the depth at 11, the amplitude
// codes at 12 to 15 and the filter codes at 20 to 23. The rest stays zero. The copies do not check
// bounds, so size must be at least 24.
std::vector<unsigned char> makeKeygroup (Codes amp, Codes flt, unsigned char depthByte, size_t size = 150)
{
    std::vector<unsigned char> kg (size, 0);
    kg[0] = 2;
    kg[11] = depthByte;
    std::copy (amp.begin(), amp.end(), kg.begin() + 12);
    std::copy (flt.begin(), flt.end(), kg.begin() + 20);
    return kg;
}

// A record that restore accepts, used both as a valid starting point and as old content that must
// vanish. The raw bytes run down from 0xF0 to 0x87 without repeating, so a shifted or swapped byte
// shows. Values such as 1/3 have no short decimal form, so they also test how many digits the XML
// text keeps.
AkaiEnvelope filledEnvelope()
{
    AkaiEnvelope e;
    e.amplitude = true;
    e.filter = true;
    for (size_t i = 0; i < e.raw.size(); ++i)
        e.raw[i] = (uint8_t) (0xF0 - 7 * i);
    e.attack = 0.123456789f;
    e.decay = 4.99f;
    e.sustain = 1.0f;
    e.release = 0.01f;
    e.filterAttack = 0.0f;
    e.filterDecay = 1.0f / 3.0f;
    e.filterSustain = 0.5f;
    e.filterRelease = 0.002f;
    e.depth = -37;
    e.hold = true;
    return e;
}

// The parent element owns the child that write adds and dies with this function, so the caller
// gets a copy. Null means that write added nothing.
std::unique_ptr<juce::XmlElement> writtenElement (const AkaiEnvelope& e, int index = 0)
{
    juce::XmlElement parent ("STATE");
    e.write (parent, index);
    auto* child = parent.getFirstChildElement();
    return child != nullptr ? std::make_unique<juce::XmlElement> (*child) : nullptr;
}
} // namespace

//==============================================================================
struct ReadCase
{
    const char* label;
    Codes amp;
    Codes flt;
    // Stored unsigned but read as signed: 0xCE is 206, and 206 - 256 = -50.
    unsigned char depthByte;
    // The flags expected after read, one for each group of four codes.
    bool amplitude;
    bool filter;
};

TEST (AkaiEnvelopeRead, FlagsAndValuesFollowCodeAndDepthBounds)
{
    // A code may go up to 99, and one code above that switches off its own group only. The depth
    // may run from -50 to 50; outside that the filter flag goes off, but the filter values are
    // still computed.
    const ReadCase cases[] = {
        { "extreme codes",              { 0, 99, 99, 0 },   { 0, 99, 99, 0 },   0x00, true,  true  },
        { "amp attack code 100",        { 100, 0, 0, 0 },   { 50, 50, 50, 50 }, 0x0A, false, true  },
        { "amp release code 100",       { 10, 20, 30, 100 },{ 1, 2, 3, 4 },     0x00, false, true  },
        { "amp sustain code 255",       { 10, 20, 255, 30 },{ 1, 2, 3, 4 },     0x00, false, true  },
        { "filter code 100",            { 1, 2, 3, 4 },     { 0, 0, 100, 0 },   0x00, true,  false },
        { "depth -50",                  { 1, 2, 3, 4 },     { 40, 60, 80, 1 },  0xCE, true,  true  },
        { "depth -51 computes values",  { 1, 2, 3, 4 },     { 40, 60, 80, 1 },  0xCD, true,  false },
        { "depth +50",                  { 1, 2, 3, 4 },     { 40, 60, 80, 1 },  0x32, true,  true  },
        { "depth +51 computes values",  { 1, 2, 3, 4 },     { 40, 60, 80, 1 },  0x33, true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto kg = makeKeygroup (c.amp, c.flt, c.depthByte);
        AkaiEnvelope e;
        e.read (kg.data(), kg.size());

        EXPECT_EQ (e.amplitude, c.amplitude);
        EXPECT_EQ (e.filter, c.filter);
        // The depth is kept even when it is out of range: 0xCD still reads as -51.
        EXPECT_EQ (e.depth, (int) (signed char) c.depthByte);

        // The expected values depend on the codes alone and not on the flags. That is why the rows
        // with depth -51 and +51 expect real filter times although their filter flag is false.
        const bool ampCodesOk = std::all_of (c.amp.begin(), c.amp.end(), [] (int v) { return v <= 99; });
        const bool fltCodesOk = std::all_of (c.flt.begin(), c.flt.end(), [] (int v) { return v <= 99; });

        const double attack  = ampCodesOk ? referenceSeconds (c.amp[0]) : 0.0;
        const double decay   = ampCodesOk ? referenceSeconds (c.amp[1]) : 0.0;
        const double sustain = ampCodesOk ? c.amp[2] / 99.0 : 0.0;
        // Release has a floor of 0.01 s. Code 4 comes to only about 0.0016 s on the curve, so 0.01
        // is expected.
        const double release = ampCodesOk ? std::max (referenceSeconds (c.amp[3]), 0.01) : 0.0;
        EXPECT_NEAR (e.attack, attack, 1e-5);
        EXPECT_NEAR (e.decay, decay, 1e-5);
        EXPECT_NEAR (e.sustain, sustain, 1e-6);
        EXPECT_NEAR (e.release, release, 1e-5);

        // Filter times are fractions of the 5 s maximum. The release floor applies before the
        // division, so the smallest filter release is 0.01 / 5 = 0.002.
        const double fAttack  = fltCodesOk ? referenceSeconds (c.flt[0]) / 5.0 : 0.0;
        const double fDecay   = fltCodesOk ? referenceSeconds (c.flt[1]) / 5.0 : 0.0;
        const double fSustain = fltCodesOk ? c.flt[2] / 99.0 : 0.0;
        const double fRelease = fltCodesOk ? std::max (referenceSeconds (c.flt[3]), 0.01) / 5.0 : 0.0;
        EXPECT_NEAR (e.filterAttack, fAttack, 1e-5);
        EXPECT_NEAR (e.filterDecay, fDecay, 1e-5);
        EXPECT_NEAR (e.filterSustain, fSustain, 1e-6);
        EXPECT_NEAR (e.filterRelease, fRelease, 1e-5);
    }
}

// Repeats the extreme codes against literal numbers, so these checks do not depend on the
// reference formula.
TEST (AkaiEnvelopeRead, ExtremeCodesGiveTheCurveEnds)
{
    const auto kg = makeKeygroup ({ 0, 99, 99, 0 }, { 0, 99, 99, 0 }, 0);
    AkaiEnvelope e;
    e.read (kg.data(), kg.size());

    EXPECT_TRUE (e.amplitude);
    EXPECT_FLOAT_EQ (e.attack, 0.0f);
    EXPECT_FLOAT_EQ (e.decay, 5.0f);
    EXPECT_FLOAT_EQ (e.sustain, 1.0f);
    EXPECT_FLOAT_EQ (e.release, 0.01f);
    EXPECT_FLOAT_EQ (e.filterDecay, 1.0f);
    EXPECT_FLOAT_EQ (e.filterRelease, 0.002f);
}

TEST (AkaiEnvelopeRead, MiddleCodeFollowsExponentialCurve)
{
    const auto kg = makeKeygroup ({ 50, 50, 50, 50 }, { 50, 0, 0, 0 }, 0);
    AkaiEnvelope e;
    e.read (kg.data(), kg.size());

    const double expected = 5.0 * (std::pow (1001.0, 50.0 / 99.0) - 1.0) / 1000.0;
    // Checks the expected value itself: 1001^(50/99) is about 32.8, which gives 0.159 s. A
    // straight line would give about 2.5 s.
    EXPECT_NEAR (expected, 0.159, 0.001);
    EXPECT_NEAR (e.attack, expected, 1e-5);
    EXPECT_NEAR (e.release, expected, 1e-5);
    EXPECT_NEAR (e.filterAttack, expected / 5.0, 1e-6);
}

TEST (AkaiEnvelopeRead, KeepsRawBytesSignedDepthAndHold)
{
    auto kg = makeKeygroup ({}, {}, 0xCE, 200);
    // Fills bytes 12 to 27 with 0xAC to 0xBB, all different and all above 99. The depth at byte 11
    // lies outside this window and keeps its value.
    for (int i = 12; i < 28; ++i)
        kg[(size_t) i] = (unsigned char) (0xA0 + i);
    kg[28] = 0x55;   // just past the raw window
    // The hold flag comes from byte 131, and a value other than 1 counts as on too.
    kg[131] = 7;

    AkaiEnvelope e;
    e.read (kg.data(), kg.size());

    // The raw bytes are kept even though both groups are refused.
    EXPECT_TRUE (std::equal (e.raw.begin(), e.raw.end(), kg.begin() + 12));
    EXPECT_EQ (e.depth, -50);
    EXPECT_TRUE (e.hold);
    EXPECT_FALSE (e.amplitude);   // codes 0xAC.. are out of range
    EXPECT_FALSE (e.filter);
}

TEST (AkaiEnvelopeRead, UnusableRecordGivesEmptyEnvelope)
{
    const auto valid = makeKeygroup ({ 1, 2, 3, 4 }, { 1, 2, 3, 4 }, 0);
    auto wrongKind = valid;
    wrongKind[0] = 1;

    struct Case { const char* label; const unsigned char* data; size_t size; };
    // The null row has a sufficient size, so only the pointer can cause its refusal. The second
    // row is one byte below the 150 that a record needs.
    const Case cases[] = {
        { "null", nullptr, 150 },
        { "149 bytes", valid.data(), 149 },
        { "wrong kind", wrongKind.data(), wrongKind.size() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Starts from a filled record, so a field that read forgets to clear would make the
        // comparison with a default one fail.
        auto e = filledEnvelope();
        EXPECT_EQ (&e.read (c.data, c.size), &e);
        EXPECT_EQ (e, AkaiEnvelope {});
    }
}

//==============================================================================
TEST (AkaiEnvelopeXml, WriteThenRestoreGivesEqualRecord)
{
    const auto fromKeygroup = makeKeygroup ({ 3, 77, 12, 98 }, { 50, 51, 52, 0 }, 0x10);

    AkaiEnvelope filterOnly;
    filterOnly.read (fromKeygroup.data(), fromKeygroup.size());
    // With one flag cleared the record must still be written, and the values of the group that is
    // off must come back too.
    filterOnly.amplitude = false;

    auto handMade = filledEnvelope();
    handMade.filter = false;

    for (const auto& original : { filterOnly, handMade })
    {
        juce::XmlElement parent ("STATE");
        original.write (parent, 42);
        ASSERT_EQ (parent.getNumChildElements(), 1);

        const auto* child = parent.getFirstChildElement();
        EXPECT_TRUE (child->hasTagName ("AKAI_ENVELOPE"));
        EXPECT_EQ (child->getIntAttribute ("index", -1), 42);
        EXPECT_EQ (child->getIntAttribute ("revision", -1), 1);

        // Two digits for each byte, with a leading zero: the first raw byte of filterOnly is 3 and
        // must appear as "03".
        juce::String expectedRaw;
        for (auto b : original.raw)
            expectedRaw << juce::String::formatted ("%02x", (unsigned) b);
        EXPECT_EQ (child->getStringAttribute ("raw"), expectedRaw);

        AkaiEnvelope restored;
        ASSERT_TRUE (AkaiEnvelope::restore (*child, restored));
        EXPECT_EQ (restored.amplitude, original.amplitude);
        EXPECT_EQ (restored.filter, original.filter);
        EXPECT_EQ (restored.depth, original.depth);
        EXPECT_EQ (restored.hold, original.hold);
        EXPECT_EQ (restored.raw, original.raw);
        // The floats are compared exactly, so the text must hold enough digits to give back the
        // same float.
        EXPECT_EQ (restored.attack, original.attack);
        EXPECT_EQ (restored.decay, original.decay);
        EXPECT_EQ (restored.sustain, original.sustain);
        EXPECT_EQ (restored.release, original.release);
        EXPECT_EQ (restored.filterAttack, original.filterAttack);
        EXPECT_EQ (restored.filterDecay, original.filterDecay);
        EXPECT_EQ (restored.filterSustain, original.filterSustain);
        EXPECT_EQ (restored.filterRelease, original.filterRelease);
    }
}

TEST (AkaiEnvelopeXml, AttributesAreWrittenInFixedOrder)
{
    const auto element = writtenElement (filledEnvelope(), 3);
    ASSERT_NE (element, nullptr);

    const char* expected[] = { "index", "revision", "amplitude", "filter", "depth", "hold", "raw",
                               "attack", "decay", "sustain", "release",
                               "filterAttack", "filterDecay", "filterSustain", "filterRelease" };

    // The count must match before the loop, which uses the same index for both lists.
    ASSERT_EQ (element->getNumAttributes(), (int) std::size (expected));
    for (int i = 0; i < element->getNumAttributes(); ++i)
        EXPECT_EQ (element->getAttributeName (i), juce::String (expected[i]));

    EXPECT_EQ (element->getStringAttribute ("amplitude"), "1");
    EXPECT_EQ (element->getStringAttribute ("hold"), "1");
    EXPECT_EQ (element->getStringAttribute ("depth"), "-37");
}

TEST (AkaiEnvelopeXml, RecordWithoutEitherEnvelopeIsNotWritten)
{
    // Other fields are set, but with both flags off there is nothing to store and no child may
    // appear.
    AkaiEnvelope e;
    e.hold = true;
    e.attack = 1.0f;
    e.depth = 12;

    juce::XmlElement parent ("STATE");
    e.write (parent, 0);
    EXPECT_EQ (parent.getNumChildElements(), 0);
}

TEST (AkaiEnvelopeXml, BrokenElementIsRefusedAndTargetKept)
{
    using Edit = std::function<void (juce::XmlElement&)>;
    // Makes an edit that is run later on a copy of the element. The pointers are captured by value
    // and refer to string literals, which outlive the closure.
    const auto set = [] (const char* name, const char* value) -> Edit
    {
        return [=] (juce::XmlElement& x) { x.setAttribute (name, value); };
    };
    const auto drop = [] (const char* name) -> Edit
    {
        return [=] (juce::XmlElement& x) { x.removeAttribute (name); };
    };

    struct Case { const char* label; Edit edit; };
    // Each row breaks one rule. Raw needs exactly 32 hex digits, so 30 and 34 fail although they
    // are whole bytes. Times end at 5, but filter times end at 1 because they are stored as
    // fractions.
    const Case cases[] = {
        { "revision 2",            set ("revision", "2") },
        { "revision absent",       drop ("revision") },
        { "raw of 30 digits",      set ("raw", "000102030405060708090a0b0c0d0e") },
        { "raw of 31 digits",      set ("raw", "000102030405060708090a0b0c0d0e0") },
        { "raw of 34 digits",      set ("raw", "000102030405060708090a0b0c0d0e0f10") },
        { "raw with non-hex",      set ("raw", "000102030405060708090a0b0c0d0eZZ") },
        { "raw absent",            drop ("raw") },
        { "release absent",        drop ("release") },
        { "filterRelease absent",  drop ("filterRelease") },
        { "depth 51",              set ("depth", "51") },
        { "depth -51",             set ("depth", "-51") },
        { "sustain 1.5",           set ("sustain", "1.5") },
        { "attack NaN",            set ("attack", "nan") },
        { "decay infinite",        set ("decay", "inf") },
        { "release above 5",       set ("release", "5.0001") },
        { "filterDecay above 1",   set ("filterDecay", "1.0001") },
        { "filterAttack negative", set ("filterAttack", "-0.001") },
    };

    const auto source = writtenElement (filledEnvelope());
    ASSERT_NE (source, nullptr);

    AkaiEnvelope check;
    ASSERT_TRUE (AkaiEnvelope::restore (*source, check));   // the unedited element is fine

    // Differs from both a default record and the source element, so a reset target and a
    // half-restored one would both be noticed.
    AkaiEnvelope previous;
    previous.filter = true;
    previous.depth = 9;
    previous.raw[5] = 0x42;
    previous.filterSustain = 0.25f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh copy for each case, so that earlier damage does not add up.
        juce::XmlElement element (*source);
        c.edit (element);

        auto target = previous;
        EXPECT_FALSE (AkaiEnvelope::restore (element, target));
        EXPECT_EQ (target, previous);
    }
}

TEST (AkaiEnvelopeXml, MinimalElementUsesDefaultsAndAcceptsNegativeZero)
{
    juce::XmlElement element ("AKAI_ENVELOPE");
    element.setAttribute ("revision", 1);
    // Upper-case digits are accepted as well, although write uses lower case. Pair i gives byte i,
    // so raw[1] is 0x11.
    element.setAttribute ("raw", "00112233445566778899AABBCCDDEEFF");
    // Negative zero is not below zero, so it passes the range check and compares equal to 0.0f.
    element.setAttribute ("attack", "-0");
    element.setAttribute ("decay", "5");
    element.setAttribute ("sustain", "1");
    element.setAttribute ("release", "0");
    element.setAttribute ("filterAttack", "-0.0");
    element.setAttribute ("filterDecay", "1");
    element.setAttribute ("filterSustain", "0");
    element.setAttribute ("filterRelease", "1");

    // The element lacks both flags, hold and depth, so the old values here must be replaced by
    // false and 0. Unlike write, restore accepts a record with neither flag set.
    auto e = filledEnvelope();
    ASSERT_TRUE (AkaiEnvelope::restore (element, e));
    EXPECT_FALSE (e.amplitude);
    EXPECT_FALSE (e.filter);
    EXPECT_FALSE (e.hold);
    EXPECT_EQ (e.depth, 0);
    EXPECT_EQ (e.raw[1], 0x11);
    EXPECT_EQ (e.raw[15], 0xFF);
    EXPECT_EQ (e.attack, 0.0f);
    EXPECT_EQ (e.decay, 5.0f);
    EXPECT_EQ (e.filterRelease, 1.0f);
}

//==============================================================================
TEST (LegacyProgram, MoveLeavesSourceEmpty)
{
    const auto makeProgram = [] (const char* name)
    {
        zuve::legacy::Program p;
        p.name = name;
        zuve::legacy::Instrument inst;
        inst.name = name;
        inst.samples.push_back ({ "/tmp/PIANO C3.s1", "PIANO C3", 44100.0, 60, 1, 1000 });
        inst.layers.push_back ({ 0, 0, 127, 0, 127, 12.5f, 0.0f, -0.5f, 10, 900, "LOOP" });
        inst.keygroups.push_back ({ "KEYGROUP 1", { 0 } });
        p.instruments.push_back (inst);
        return p;
    };

    auto source = makeProgram ("PIANO");
    zuve::legacy::Program constructed (std::move (source));
    EXPECT_EQ (constructed.name, "PIANO");
    ASSERT_EQ (constructed.instruments.size(), 1u);
    EXPECT_EQ (constructed.instruments[0].layers[0].loop, "LOOP");
    // The standard leaves many moved-from objects in an unspecified state. This type promises
    // more: the source is empty and can be read.
    EXPECT_TRUE (source.name.isEmpty());
    EXPECT_TRUE (source.instruments.empty());

    auto target = makeProgram ("OLD");
    // A second instrument in the target would show as a size of 2 if the assignment added to the
    // old content.
    target.instruments.push_back ({});
    target = std::move (constructed);
    EXPECT_EQ (target.name, "PIANO");
    ASSERT_EQ (target.instruments.size(), 1u);
    EXPECT_EQ (target.instruments[0].keygroups[0].name, "KEYGROUP 1");
    EXPECT_EQ (target.instruments[0].samples[0].rootNote, 60);
    EXPECT_TRUE (constructed.name.isEmpty());
    EXPECT_TRUE (constructed.instruments.empty());
}

/*
 * Checks the bounded XML parser in two ways: against JUCE's parser on text that JUCE reads well,
 * and against its own limits on text built to be too large, too deep or malformed. Each parse
 * returns a tree or an error text, and the tests expect a null tree whenever an error is due.
 * Small helpers build the oversized documents and time the parsing. The limits are tried first at
 * their default values with large inputs, then one at a time at tiny values where the boundary can
 * be counted by hand.
 */
#include <gtest/gtest.h>

#include "formats/BoundedXml.h"
#include "support/HostileXml.h"

#include <chrono>
#include <functional>
#include <string>

namespace
{
using hostileXml::nested;

std::string repeated (const std::string& piece, int times)
{
    std::string text;

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}

// "<R a0="0" a1="1" ...>" with the given number of attributes.
std::string withAttributes (int count)
{
    std::string text = "<R";

    // Every attribute gets a name of its own, because a repeated name is kept only once and would
    // make the element smaller than asked for.
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    return text + "/>";
}

double secondsFor (const std::function<void()>& work)
{
    // A steady clock cannot jump when the system time is adjusted, so the measured time is real
    // elapsed time.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// JUCE's own parser is the reference for what a document means: on text it reads safely, the
// tree built here must be the one it builds.
TEST (BoundedXml, OrdinaryTextGivesTheTreeJucesParserGives)
{
    // This tree is written out by JUCE and joins the cases below, so quotes, signs, a line break
    // and a tab in attributes, and spaces around text, are tested in the form JUCE itself escapes
    // them.
    juce::XmlElement written ("PARAMETERS");
    written.setAttribute ("presetName", "A \"quoted\" <name> & 'more'\nsecond line\ttab");
    written.setAttribute ("number", 0.125);
    auto* param = written.createNewChildElement ("PARAM");
    param->setAttribute ("id", "cutoff");
    param->setAttribute ("value", 555.0);
    written.createNewChildElement ("NOTE")->addTextElement ("  text with spaces & <signs>  ");
    written.createNewChildElement ("EMPTY");

    const char* const texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?><A x="1" y='two'><B/><C z="&lt;&amp;&gt;&quot;&apos;&#65;&#x42;"/></A>)",
        "<A>\n  <B>text</B>\n  <B> padded text </B>\n  <!-- a comment -->\n  <C/>\n</A>\n",
        "<A>line one\r\nline two\rline three</A>",
        "<A><![CDATA[<not an element> & not an entity]]></A>",
        "<!DOCTYPE A><A><B/></A>",
        "\xef\xbb\xbf<?xml version=\"1.0\"?><A>\xc3\xa9\xe2\x82\xac</A>",
        "<MPCVObject><Version><File_Version>2.1</File_Version></Version><Program type=\"Drum\"><Instruments>"
        "<Instrument number=\"1\"><Layers><Layer number=\"1\"><SampleName>kick</SampleName></Layer></Layers>"
        "</Instrument></Instruments></Program></MPCVObject>",
    };

    // Copied into a vector so that the two texts generated at run time can follow the literals.
    std::vector<std::string> cases (std::begin (texts), std::end (texts));
    cases.push_back (written.toString().toStdString());
    // The same tree again without header or line breaks, so that no white space stands between the
    // elements.
    cases.push_back (written.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString());

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        const auto parsed = zuvXml::parse (text);
        // JUCE skips a byte order mark only where it reads a file, so its reference goes without.
        const auto referenceText = text.rfind ("\xef\xbb\xbf", 0) == 0 ? text.substr (3) : text;
        const auto reference = juce::parseXML (juce::String::fromUTF8 (referenceText.data(), (int) referenceText.size()));
        // If JUCE cannot read a case there is nothing to compare with, so such a text does not
        // belong in this list.
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (parsed.root, nullptr) << parsed.error;
        // With false, the attributes must also come in the same order as in JUCE's tree.
        EXPECT_TRUE (parsed.root->isEquivalentTo (reference.get(), false))
            << parsed.root->toString() << "\nJUCE:\n" << reference->toString();
    }

    // An attribute given twice reads as its first, as in JUCE's tree; the second is not kept.
    const auto twice = zuvXml::parse (R"(<A x="first" x="second"/>)").root;
    ASSERT_NE (twice, nullptr);
    EXPECT_EQ (twice->getStringAttribute ("x"), "first");
    EXPECT_EQ (twice->getNumAttributes(), 1);
}

// Each of these hangs JUCE's parser, overflows its stack or the recursion of what it builds, or
// floods memory; here each returns at once, with the document or with the reason.
TEST (BoundedXml, TextsThatHangOrCrashJucesParserReturnAtOnce)
{
    struct Case
    {
        const char* what;
        std::string text;
        const char* error; // null: the document loads
    };

    // The first and the fourth entry are used again by index after the loop, so they must keep
    // their places. Most texts are built to pass one limit alone: 2^20 empty elements take about 4
    // MiB, far below the size limit, and with their root make 1,048,577 nodes, one too many.
    // Nested elements that never close are reported as malformed, not as too deep.
    const Case cases[] = {
        { "a processing instruction and text inside an element", hostileXml::instructionInsideRoot, nullptr },
        { "50,000 nested elements", nested (50'000), "nests elements more than 64 deep" },
        { "50,000 nested elements that never close", repeated ("<E>", 50'000), "not well-formed" },
        { "64 nested elements", nested (64, "deepest"), nullptr },
        { "65 nested elements", nested (65), "nests elements more than 64 deep" },
        { "text over 16 MiB", "<A>" + std::string (16 << 20, 'x') + "</A>", "is larger than 16 MiB" },
        { "257 attributes on one element", withAttributes (257), "more attributes than the 256 an element may have" },
        { "256 attributes on one element", withAttributes (256), nullptr },
        { "300,000 attributes over many elements", "<R>" + repeated (R"(<E a="" b="" c=""/>)", 100'000) + "</R>",
          "more attributes than the 262144 a document may have" },
        { "4097 different names", "<R>" + [] { std::string s; for (int i = 0; i < 4097; ++i) s += "<n" + std::to_string (i) + "/>"; return s; }() + "</R>",
          "uses more than 4096 different names" },
        { "a million and one elements", "<R>" + repeated ("<E/>", 1 << 20) + "</R>", "holds more than 1048576 elements and texts" },
        { "a cut multi-byte character", "<A>\xe2\x82</A>", "is not valid UTF-8" },
        { "no element", "just text", "not well-formed" },
        { "nothing", "", "not well-formed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zuvXml::Parsed parsed;
        // The lambda assigns to the outer variable, so the result outlives the timing and only the
        // parse is measured.
        const auto seconds = secondsFor ([&] { parsed = zuvXml::parse (c.text); });
        EXPECT_LT (seconds, 120.0) << "a generous watchdog: a million elements take seconds under the sanitizers";

        // The outcome is one or the other: a tree with an empty error, or no tree and a reason.
        if (c.error == nullptr)
        {
            ASSERT_NE (parsed.root, nullptr) << parsed.error;
            EXPECT_TRUE (parsed.error.isEmpty());
        }
        else
        {
            EXPECT_EQ (parsed.root, nullptr);
            EXPECT_TRUE (parsed.error.contains (c.error)) << parsed.error;
        }
    }

    // What survives of the instruction's element: everything but the instruction.
    const auto kept = zuvXml::parse (std::string (cases[0].text)).root;
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (kept->getStringAttribute ("presetName"), "PI");
    EXPECT_EQ (kept->getAllSubText(), "text");
    ASSERT_NE (kept->getChildByName ("PARAM"), nullptr);
    EXPECT_EQ (kept->getChildByName ("PARAM")->getDoubleAttribute ("value"), 555.0);

    // The deepest tree allowed is whole, and JUCE can write, copy and free it.
    const auto deepest = zuvXml::parse (cases[3].text).root;
    ASSERT_NE (deepest, nullptr);
    const auto copy = std::make_unique<juce::XmlElement> (*deepest);
    EXPECT_TRUE (copy->toString().contains ("deepest"));
}

TEST (BoundedXml, EachLimitAllowsItsValueAndRefusesOneMore)
{
    struct Case
    {
        const char* what;
        std::function<void (zuvXml::Limits&)> set;
        // The first text sits exactly on the limit and the second goes one past it, which catches
        // a comparison that is off by one.
        std::string allowed, refused;
        const char* error;
    };

    // For bytes, 3 + 33 + 4 = 40 is allowed and 41 is not. For nodes, A, B, t and B make four and
    // the text u is the fifth. Element and attribute names share one count: A, a and B make three,
    // a second A adds nothing, and c is the fourth.
    const Case cases[] = {
        { "bytes", [] (auto& l) { l.maxBytes = 40; }, "<A>" + std::string (33, 'x') + "</A>", "<A>" + std::string (34, 'x') + "</A>",
          "larger than" },
        { "depth", [] (auto& l) { l.maxDepth = 3; }, "<A><A><A/></A></A>", "<A><A><A><A/></A></A></A>", "3 deep" },
        { "elements and texts", [] (auto& l) { l.maxNodes = 4; }, "<A><B/>t<B/></A>", "<A><B/>t<B/>u</A>", "4 elements and texts" },
        { "attributes on one element", [] (auto& l) { l.maxAttributesPerElement = 2; }, R"(<A a="" b=""/>)",
          R"(<A a="" b="" c=""/>)", "2 an element may have" },
        { "attributes in all", [] (auto& l) { l.maxAttributes = 3; }, R"(<A a="" b=""><B a=""/></A>)",
          R"(<A a="" b=""><B a="" b=""/></A>)", "3 a document may have" },
        { "names", [] (auto& l) { l.maxNames = 3; }, R"(<A a=""><B/><A/></A>)", R"(<A a=""><B c=""/></A>)", "3 different names" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Fresh for each case, so just one limit is tightened while the others keep their
        // defaults.
        zuvXml::Limits limits;
        c.set (limits);

        const auto allowed = zuvXml::parse (c.allowed, limits);
        EXPECT_NE (allowed.root, nullptr) << allowed.error;

        const auto refused = zuvXml::parse (c.refused, limits);
        EXPECT_EQ (refused.root, nullptr);
        EXPECT_TRUE (refused.error.contains (c.error)) << refused.error;
    }
}

TEST (BoundedXml, TextEndsAtItsFirstZeroByte)
{
    // The length is given because the text contains a zero byte, where a plain literal would stop:
    // 10 characters, the zero and 3 more make 14. The unclosed element after the zero would make
    // the document malformed if it were read.
    const std::string text ("<A x=\"1\"/>\0<B>", 14);
    const auto parsed = zuvXml::parse (text);
    ASSERT_NE (parsed.root, nullptr) << parsed.error;
    EXPECT_TRUE (parsed.root->hasTagName ("A"));
}

// Bytes that are not UTF-8 and references that name no character, through every way text from a
// file, a host state or a child process becomes a string. JUCE 7 writes past the string it makes
// from overlong forms, so each case here once overflowed the heap or could: now each is refused or
// replaced, and honest text (accents, CJK, emoji) reads as it did.

#include <gtest/gtest.h>

#include "core/JuceStateTrailer.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSettings.h"
#include "formats/BoundedXml.h"
#include "formats/ByteCursor.h"
#include "formats/ConverterChildProcess.h"
#include "formats/ConverterInputs.h"
#include "formats/KontaktInstrumentReader.h"
#include "formats/KontaktMapping.h"
#include "formats/KontaktMappingTool.h"
#include "formats/MpcProjectSampleBanks.h"
#include "presets/PresetData.h"
#include "presets/SfzInstrumentReader.h"
#include "presets/SfzReader.h"
#include "presets/TextField.h"
#include "support/HostileUtf8.h"
#include "support/HostileXml.h"
#include "support/KontaktFixtures.h"
#include "support/PresetBytes.h"
#include "support/TemporaryFolder.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace hostileUtf8;
using Processor = ZUVBrovSamplerAudioProcessor;

// The path comes from a macro the build must define. Both the XML test and the preset test read
// this file.
const juce::File overlongXmlFile = juce::File (ZUV_SHARED_DATA).getChildFile ("hostile/xml-46-bytes-overlong-utf8.xml");

// A missing file fails the running test but still returns, with an empty string, because a helper
// with a return value cannot use ASSERT.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    // The size is passed along so that zero bytes inside the file do not end the string.
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Creates missing parent folders first and returns false if either step fails, so callers can
// assert on it.
bool writeBytes (const juce::File& file, const std::string& bytes)
{
    return file.getParentDirectory().createDirectory() && file.replaceWithData (bytes.data(), bytes.size());
}

// Two snapshots compared byte for byte show whether anything the state holds has changed.
juce::MemoryBlock stateOf (Processor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Presets are built with this ASCII mark and the tested bytes are spliced in afterwards, so the
// bytes never pass through the builder's own text handling.
constexpr const char* placeholder = "@TEXT@";

// Preset data whose preset name, first zone name or first zone's source path is `bytes`.
enum class Field { presetName, zoneName, sourcePath };

// The preset name lies in an XML attribute, while the zone name and the source path lie in the
// binary record. The three fields therefore reach different parts of the reader.
juce::MemoryBlock presetWith (Field field, const std::string& bytes)
{
    presetBytes::Preset preset;
    presetBytes::Record record;

    if (field == Field::presetName)
        preset.xml = R"(<?xml version="1.0" encoding="UTF-8"?><PARAMETERS presetName="@TEXT@"><PARAM id="master" value="0.5"/></PARAMETERS>)";
    else if (field == Field::zoneName)
        record.name = placeholder;
    else
        record.sourcePath = placeholder;

    // The record is added for every field, so there is a first zone even when only the preset name
    // is being tested.
    preset.records = { record };
    return spliced (presetBytes::build (preset), placeholder, bytes);
}

// Preset data whose whole XML text is `bytes`.
juce::MemoryBlock presetWithXml (const std::string& bytes)
{
    presetBytes::Preset preset;
    preset.xml = placeholder;
    return spliced (presetBytes::build (preset), placeholder, bytes);
}

// An XML-only host state whose preset name is `bytes`.
juce::MemoryBlock xmlStateNamed (const std::string& bytes)
{
    // The bytes go in unescaped, so a reference such as &#0; reaches the parser as a reference and
    // not as an escaped ampersand.
    return hostileXml::xmlOnlyState (R"(<PARAMETERS presetName=")" + bytes + R"("><PARAM id="cutoff" value="555"/></PARAMETERS>)");
}

// JUCE's binary form of a tree of type `type` with one text property, written field by field.
std::string trailerWith (const std::string& type, const std::string& name, const std::string& text)
{
    // Names end with a zero byte. Numbers are in JUCE's compressed form, a count of bytes followed
    // by the value, so 1 is written as the two bytes 01 01.
    std::string bytes = type + '\0';
    bytes += "\x01\x01";         // one property
    bytes += name + '\0';
    bytes += '\x01';
    // The text "text" gives 4 + 2 = 6. The line before announces a length of one byte, so the text
    // may have at most 253 bytes before this cast wraps.
    bytes += (char) (text.size() + 2); // the value's length: its tag, its text and a zero byte
    bytes += '\x05';                   // text
    bytes += text + '\0';
    bytes += '\0';                     // no children
    return bytes;
}

// A shell's printf format that prints exactly `bytes`.
std::string printfFormat (const std::string& bytes)
{
    // Every byte becomes a backslash and three octal digits, even plain letters. Quotes, percent
    // signs and backslashes thus lose their meaning to the shell and to printf: a percent sign
    // becomes \045. Always using three digits keeps a digit that follows from being read as part
    // of the escape.
    std::string format;

    for (const auto b : bytes)
    {
        char octal[8];
        // The cast to uint8_t comes first because char may be signed: 0xc3 would otherwise widen
        // to a huge number and print as 37777777703 instead of 303.
        std::snprintf (octal, sizeof (octal), "\\%03o", (unsigned) (uint8_t) b);
        format += octal;
    }

    return format;
}
} // namespace

//==============================================================================
TEST (BoundedXml, BytesThatAreNotUtf8AreRefusedWhereverTheyStand)
{
    // The # marks where the bytes go: element text, an attribute's value, CDATA, an element's
    // name, an attribute's name, a comment, and text after an XML declaration.
    const char* const places[] = { "<E>#</E>", "<E a=\"#\"/>", "<E><![CDATA[#]]></E>", "<E#/>", "<E a#=\"1\"/>",
                                   "<E><!--#--></E>", "<?xml version=\"1.0\"?><E b=\"1\">x#y</E>" };

    for (const auto& c : sequences())
    {
        for (const std::string place : places)
        {
            // Cuts the pattern at its first # and joins the halves around the bytes, so "<E>#</E>"
            // becomes "<E>", the bytes, "</E>". A new pattern may hold only one #, since a second
            // would stay in the text.
            const auto text = place.substr (0, place.find ('#')) + c.bytes + place.substr (place.find ('#') + 1);
            SCOPED_TRACE (juce::String (c.what) + " in " + place);

            const auto parsed = zuvXml::parse (text);
            EXPECT_EQ (parsed.root, nullptr);
            // The message is the same for every place, comments and names included, so the refusal
            // does not depend on what the parser would make of the bytes there.
            EXPECT_EQ (parsed.error, "is not valid UTF-8");
        }
    }

    const auto overlong = zuvXml::parse (bytesOf (overlongXmlFile));
    EXPECT_EQ (overlong.root, nullptr);
    EXPECT_EQ (overlong.error, "is not valid UTF-8");
}

// pugixml writes out whatever a reference names, after the text was checked; a zero cut the text
// short without a word.
TEST (BoundedXml, ReferencesToNoCharacterAreRefusedAndOthersReadAsTheirCharacters)
{
    for (const auto& reference : references())
    {
        // The letters on both sides make a text cut short at the reference differ from one that is
        // refused.
        for (const auto& text : { "<E>a" + reference + "b</E>", "<E a=\"a" + reference + "b\"/>" })
        {
            SCOPED_TRACE (text);
            const auto parsed = zuvXml::parse (text);
            EXPECT_EQ (parsed.root, nullptr);
            EXPECT_TRUE (parsed.error.startsWith ("is not valid UTF-8")) << parsed.error;
            // The message goes on to quote the reference, which is why only its start is compared
            // above.
            EXPECT_TRUE (parsed.error.contains (reference)) << parsed.error;
        }

        // CDATA holds no references: its text stays as written.
        const auto cdata = zuvXml::parse ("<E><![CDATA[" + reference + "]]></E>");
        ASSERT_NE (cdata.root, nullptr) << cdata.error;
        EXPECT_EQ (cdata.root->getAllSubText(), juce::String (reference));
    }

    struct Case
    {
        const char* written;
        std::u32string reads;
    };

    // The second row sits on the borders of what a reference may name: U+D7FF and U+E000 enclose
    // the surrogates, and U+10FFFF is the last code point. Its final entry has leading zeros and
    // must still read as A.
    const Case cases[] = {
        { "&#xE9;&#233;&#x65e5;&#x1F3B9;&#127927;", U"\u00e9\u00e9\u65e5\U0001f3b9\U0001f3b7" },
        { "&#xD7FF;&#xE000;&#xFFFD;&#xFFFF;&#x10FFFF;&#x0000041;", U"\ud7ff\ue000\ufffd\uffff\U0010ffffA" },
        { "&lt;&gt;&amp;&apos;&quot;", U"<>&'\"" },
        // What pugixml does not read as a reference stays as written.
        { "&#X41; &#; &#x; &#12a; &#x4G; &name; &amp &am;p &", U"&#X41; &#; &#x; &#12a; &#x4G; &name; &amp &am;p &" },
        { "&#x41&#x42;&&#67;", U"&#x41B&C" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.written);
        // The same text stands in the attribute and in the element, because both have to resolve
        // references alike.
        const auto parsed = zuvXml::parse (std::string ("<E a=\"") + c.written + "\">" + c.written + "</E>");
        ASSERT_NE (parsed.root, nullptr) << parsed.error;
        EXPECT_EQ (parsed.root->getStringAttribute ("a"), fromCharacters (c.reads));
        EXPECT_EQ (parsed.root->getAllSubText(), fromCharacters (c.reads));
    }
}

TEST (BoundedXml, HonestUtf8InNamesAttributesAndTextReadsAsWritten)
{
    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto parsed = zuvXml::parse ("<E a=\"" + c.utf8 + "\"><F>" + c.utf8
                                           + "</F><![CDATA[" + c.utf8 + "]]></E>");
        ASSERT_NE (parsed.root, nullptr) << parsed.error;
        EXPECT_EQ (parsed.root->getStringAttribute ("a"), fromCharacters (c.characters));
        EXPECT_EQ (parsed.root->getChildByName ("F")->getAllSubText(), fromCharacters (c.characters));
        // The characters are expected twice: once from the child F and once from the CDATA section
        // after it, which the text of the whole element joins.
        EXPECT_EQ (parsed.root->getAllSubText(), fromCharacters (c.characters + c.characters));
    }

    // The element is named by one three-byte character, U+97F3, and the attribute by "été", so
    // names outside ASCII must pass as well as values.
    const auto named = zuvXml::parse ("<\xe9\x9f\xb3 \xc3\xa9t\xc3\xa9=\"1\"/>");
    ASSERT_NE (named.root, nullptr) << named.error;
    EXPECT_TRUE (named.root->hasTagName (fromCharacters (U"\u97f3")));
    EXPECT_EQ (named.root->getStringAttribute (fromCharacters (U"\u00e9t\u00e9")), "1");
}

//==============================================================================
// Preset files, P3IE host states and XML-only host states, each through the processor: every
// hostile text is refused and the instrument stays exactly as it was.
TEST (PresetData, TextThatIsNotUtf8InAPresetOrAHostStateIsRefusedAndChangesNothing)
{
    struct Case
    {
        juce::String what;
        juce::MemoryBlock data;
        bool asPresetData; // false: an XML-only host state
    };

    std::vector<Case> cases;

    // Each sequence gives four cases: three fields of a full preset and one XML-only state.
    for (const auto& c : sequences())
    {
        cases.push_back ({ juce::String ("the preset name holds ") + c.what, presetWith (Field::presetName, c.bytes), true });
        cases.push_back ({ juce::String ("a zone name holds ") + c.what, presetWith (Field::zoneName, c.bytes), true });
        cases.push_back ({ juce::String ("a source path holds ") + c.what, presetWith (Field::sourcePath, c.bytes), true });
        cases.push_back ({ juce::String ("an XML-only state's name holds ") + c.what, xmlStateNamed (c.bytes), false });
    }

    // References have a meaning only in XML, so the zone name and the source path, which lie in
    // the record, get none.
    for (const auto& reference : references())
    {
        cases.push_back ({ "the preset name holds " + reference, presetWith (Field::presetName, reference), true });
        cases.push_back ({ "an XML-only state's name holds " + reference, xmlStateNamed (reference), false });
    }

    const auto overlong = bytesOf (overlongXmlFile);
    cases.push_back ({ "the 46-byte overlong file as preset text", presetWithXml (overlong), true });
    cases.push_back ({ "the 46-byte overlong file as an XML-only state", hostileXml::xmlOnlyState (overlong), false });

    // One processor serves all cases. A refused case that left something behind would make its own
    // comparison with the first snapshot fail, and the later ones too.
    Processor p;
    p.prepareToPlay (44100.0, 256);
    // A filled zone and a known name give the refused data something to destroy; on an empty
    // instrument a reset would go unnoticed.
    ASSERT_TRUE (p.installSampleInZone (5, std::make_shared<juce::AudioBuffer<float>> (1, 64), 44100.0, {}, "BEFORE"));
    p.setPresetName ("BEFORE");
    // Must be taken after the zone and the name are set, since every case is compared with it.
    const auto before = stateOf (p);
    const juce::TemporaryFile file (".RUVOZEVI");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.asPresetData)
        {
            // Clearing the status first makes sure the message checked below comes from this case
            // and not from the one before.
            p.setStatusText ({});
            EXPECT_FALSE (p.loadPresetData (c.data, juce::File(), true));
            EXPECT_FALSE (p.loadPresetData (c.data, file.getFile(), false));
            EXPECT_TRUE (p.getStatusText().startsWith ("The preset")) << p.getStatusText();

            // The same bytes now go through a real file, so the path that loads from disk is held
            // to the same refusal.
            ASSERT_TRUE (file.getFile().replaceWithData (c.data.getData(), c.data.getSize()));
            EXPECT_FALSE (p.loadPreset (file.getFile()));
        }

        // This call returns nothing, so a refusal shows only in the comparisons that follow. Full
        // presets are sent here too, as a host would hand them back.
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());

        EXPECT_TRUE (stateOf (p) == before);
        EXPECT_EQ (p.getPresetName(), "BEFORE");
        EXPECT_TRUE (p.isZoneLoaded (5));
    }
}

TEST (PresetData, HonestUtf8InPresetNamesZoneNamesAndPathsLoadsAsWritten)
{
    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto expected = fromCharacters (c.characters);

        // One field is tested at a time and the other two keep their defaults, so a failure points
        // to a single path through the reader.
        for (const auto field : { Field::presetName, Field::zoneName, Field::sourcePath })
        {
            const auto data = presetWith (field, c.utf8);
            const auto read = zuvPreset::readPresetData (data.getData(), data.getSize(), juce::File(), true);
            ASSERT_TRUE (read) << read.error;

            if (field == Field::presetName)
                EXPECT_EQ (read.data->storedPresetName, expected);
            else if (field == Field::zoneName)
                EXPECT_EQ (read.data->zones[0].name, expected);
            else
                EXPECT_EQ (read.data->zones[0].sourcePath, expected);
        }

        // Each state gets a new processor, so a name left from an earlier case cannot pass for the
        // expected one.
        Processor p;
        const auto state = presetWith (Field::presetName, c.utf8);
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (p.getPresetName(), expected);

        const auto xmlState = xmlStateNamed (c.utf8);
        Processor q;
        q.setStateInformation (xmlState.getData(), (int) xmlState.getSize());
        EXPECT_EQ (q.getPresetName(), expected);
    }
}

//==============================================================================
// The bounded cursor the preset reader takes its names from refuses the text and fails.
TEST (PresetData, NamesReadByTheCursorAreStrictUtf8OrFailTheCursor)
{
    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        // The literal holds zero bytes, so its length is given: "d", a zero, "next" and a zero
        // make 7. Without it the string would end after the "d".
        const auto bytes = "P" + c.bytes + std::string ("d\0next\0", 7);
        ByteCursor cursor (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());

        // Nothing of the name is returned, not even the valid "P" before the bad bytes.
        EXPECT_EQ (cursor.readString(), juce::String());
        EXPECT_TRUE (cursor.failed());
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto bytes = c.utf8 + std::string ("\0next\0", 6);
        ByteCursor cursor (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());

        EXPECT_EQ (cursor.readString(), fromCharacters (c.characters));
        // Reading the next name shows that the first read stopped just past its zero byte, even
        // where characters take several bytes.
        EXPECT_EQ (cursor.readString(), "next");
        EXPECT_FALSE (cursor.failed());
    }
}

// Fixed-size name fields (SoundFont names, Akai multi parts) read what is not UTF-8 as Latin-1.
TEST (PresetTextField, NameFieldsThatAreNotUtf8ReadAsLatin1AndHonestOnesAsWritten)
{
    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        // The bytes after the zeros are not UTF-8 either. They lie behind the end of the name, so
        // they must not show up in the result.
        const auto field = "P" + c.bytes + "d" + std::string (3, '\0') + "\xc0\x80";
        EXPECT_EQ (textFromField (field.data(), field.size()), latin1 ("P" + c.bytes + "d"));

        // A field filled to its end, the sequence cut there.
        const auto full = "Pad" + c.bytes;
        EXPECT_EQ (textFromField (full.data(), full.size()), latin1 (full));
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        // The leading space is missing from the expected text: the field is trimmed as well as
        // decoded.
        const auto field = " " + c.utf8 + std::string (4, '\0');
        EXPECT_EQ (textFromField (field.data(), field.size()), fromCharacters (c.characters));
    }
}

TEST (ConverterInputs, AkaiMultiPartNamesThatAreNotUtf8NameTheirProgramsInLatin1)
{
    // Builds the smallest multi needed: a RIFF header of type AMUL and one "part" chunk of 40
    // bytes with the name at offset 2. A name may have at most 38 bytes, or the copy runs past the
    // chunk.
    const auto multi = [] (const std::string& name)
    {
        std::vector<uint8_t> file { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'M', 'U', 'L', 'p', 'a', 'r', 't', 40, 0, 0, 0 };
        std::vector<uint8_t> part (40, 0);
        std::copy (name.begin(), name.end(), part.begin() + 2);
        file.insert (file.end(), part.begin(), part.end());
        // The RIFF size leaves out the first 8 bytes: 12 + 8 + 40 = 60 bytes in all, so 52 is
        // stored. It fits the lowest byte, and the other three stay zero.
        file[4] = (uint8_t) (file.size() - 8);
        return juce::MemoryBlock (file.data(), file.size());
    };

    const juce::File folder ("/multi");

    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        const auto program = folder.getChildFile (latin1 ("P" + c.bytes + "d") + ".akp");
        // "Pd.akp" comes first in the list and is what the name would become if the bad bytes were
        // dropped, so a lossy reading would pick the wrong program.
        const auto read = zuvMoss::readAkaiMulti (multi ("P" + c.bytes + "d"), { folder.getChildFile ("Pd.akp"), program });

        ASSERT_TRUE (read) << read.error;
        EXPECT_EQ (*read.data, juce::Array<juce::File> { program });
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto program = folder.getChildFile (fromCharacters (c.characters) + ".akp");
        const auto read = zuvMoss::readAkaiMulti (multi (c.utf8), { program });

        ASSERT_TRUE (read) << read.error;
        EXPECT_EQ (*read.data, juce::Array<juce::File> { program });
    }
}

//==============================================================================
TEST (MpcProjectText, ProjectsWithTextThatIsNotUtf8AreRefusedAndHonestNamesAreFound)
{
    TemporaryFolder temporary { "zuv-mpc-text" };
    ASSERT_TRUE (temporary.wasCreated());
    const auto project = temporary.getChildFile ("Song/Song.xpj");
    const auto folder = project.getParentDirectory();
    // The path goes in as raw bytes without escaping, so both bad sequences and references reach
    // the reader as written.
    const auto listing = [] (const std::string& path)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project><FileList><File>" + path + "</File></FileList></Project>\n";
    };

    // Sequences and references are gathered in one list because the project reader has to treat
    // them alike.
    std::vector<std::pair<juce::String, std::string>> hostile;

    for (const auto& c : sequences())
        hostile.push_back ({ c.what, "Samples/P" + c.bytes + "d.wav" });

    for (const auto& reference : references())
        hostile.push_back ({ reference, "Samples/P" + reference + "d.wav" });

    for (const auto& [what, path] : hostile)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (writeBytes (project, listing (path)));

        const auto samples = zuvMpc::collectProjectSamples (project);
        EXPECT_FALSE (samples);
        // Collecting samples fails with an error about the XML, whereas reading the programs from
        // the same bytes, below, succeeds with an empty list.
        EXPECT_TRUE (samples.error.contains ("XML")) << samples.error;

        // Not an XML project: it goes to the converter as it is, naming no programs.
        const auto programs = zuvMoss::readMpcProjectPrograms (juce::MemoryBlock (listing (path).data(), listing (path).size()), folder);
        ASSERT_TRUE (programs) << programs.error;
        EXPECT_TRUE (programs.data->isEmpty());
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto name = fromCharacters (c.characters);
        const auto sample = folder.getChildFile ("Samples/" + name + ".wav");
        // The file has to be there to be found, but its content is not audio: the samples are only
        // collected here, not decoded.
        ASSERT_TRUE (writeBytes (sample, "RIFF audio of a kind"));
        ASSERT_TRUE (writeBytes (project, listing ("Samples/" + c.utf8 + ".wav")));

        const auto samples = zuvMpc::collectProjectSamples (project);
        ASSERT_TRUE (samples) << samples.error;
        EXPECT_EQ (*samples.data, juce::Array<juce::File> { sample });

        const auto program = folder.getChildFile ("Programs/" + name + ".xpm");
        ASSERT_TRUE (writeBytes (program, "<MPCVObject><Program type=\"Drum\"/></MPCVObject>"));
        // The listing now names a program instead of a sample, and its path is resolved against
        // the project's folder.
        const auto text = listing ("Programs/" + c.utf8 + ".xpm");
        const auto programs = zuvMoss::readMpcProjectPrograms (juce::MemoryBlock (text.data(), text.size()), folder);
        ASSERT_TRUE (programs) << programs.error;
        EXPECT_EQ (*programs.data, juce::Array<juce::File> { program });
    }
}

//==============================================================================
TEST (JuceStateTrailer, NamesAndTextsThatAreNotUtf8AreRefusedAndHonestOnesReadBack)
{
    // Shows first that the plain form is accepted, so the refusals below come from the bytes and
    // not from a mistake in the layout. The two strings made here are equal, and both live until
    // the call returns.
    ASSERT_TRUE (zuvHostState::isPlainJuceTrailer (trailerWith ("T", "p", "text").data(), trailerWith ("T", "p", "text").size()));

    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);

        // Tries the type's name, the property's name and the property's text. The stored length
        // grows with the text, so the layout stays correct and only the bytes are wrong.
        for (const auto& bytes : { trailerWith ("T" + c.bytes, "p", "text"), trailerWith ("T", "p" + c.bytes, "text"),
                                   trailerWith ("T", "p", "a" + c.bytes + "b") })
            EXPECT_FALSE (zuvHostState::isPlainJuceTrailer (bytes.data(), bytes.size()));
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto bytes = trailerWith ("T", "p", c.utf8);
        // Must hold before the next step, because only bytes that passed this check are given to
        // JUCE's own reader.
        ASSERT_TRUE (zuvHostState::isPlainJuceTrailer (bytes.data(), bytes.size()));

        const auto tree = juce::ValueTree::readFromData (bytes.data(), bytes.size());
        EXPECT_EQ (tree.getProperty ("p").toString(), fromCharacters (c.characters));
    }
}

//==============================================================================
TEST (ConverterChildProcess, OutputThatIsNotUtf8ShowsEachBadByteAsAQuestionMark)
{
    // All texts are printed by one child process. Honest lines follow the bad ones, so a decoder
    // that lost its place would garble them too.
    std::string printed;
    juce::String expected;

    for (const auto& c : sequences())
    {
        printed += "a" + c.bytes + "b\n";
        expected += "a" + replaced (c.bytes, '?') + "b\n";
    }

    for (const auto& c : honest())
    {
        printed += c.utf8 + "\n";
        expected += fromCharacters (c.characters) + "\n";
    }

    // The format holds nothing but backslashes and digits, so it can stand between single quotes
    // unchanged.
    const auto run = zuvMoss::runChildProcess ({ "/bin/sh", "-c", "printf '" + juce::String (printfFormat (printed)) + "'" }, 30'000, {});

    ASSERT_EQ (run.end, zuvMoss::ChildRun::End::exited);
    // Checked before decoding: equal sizes show that the shell printed every byte, so a difference
    // in the text below belongs to the decoder.
    ASSERT_EQ (run.output.getSize(), printed.size());
    EXPECT_EQ (zuvMoss::decodeOutput (run.output), expected);
}

//==============================================================================
TEST (KontaktMapping, ToolOutputThatIsNotUtf8ReadsWithEachBadByteReplaced)
{
    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        // The tool's output is one record a line with tabs between the fields. The 0 after FILE is
        // the key under which the path is looked up below.
        const auto output = "FORMAT\tNKS_LEGACY\nFILE\t0\tSamples/P" + c.bytes + "d.wav\nZONE\tz\t0\t0\t127\t60\t0\t127\n";
        const auto mapping = parseKontaktMapping (decodeKontaktToolOutput (juce::MemoryBlock (output.data(), output.size())));

        EXPECT_TRUE (mapping.legacy);
        ASSERT_EQ (mapping.files.count (0), 1u);
        // Each bad byte becomes one U+FFFD and the rest of the path is kept, so neither the record
        // nor the zone after it is lost.
        EXPECT_EQ (mapping.files.at (0), "Samples/P" + replaced (c.bytes, 0xfffd) + "d.wav");
        EXPECT_EQ (mapping.zones.size(), 1u);
    }
}

// Through the tool and the reader: a sample name the tool prints with bad bytes is replaced and
// not found; an honest one loads its sample.
TEST (KontaktMapping, SampleNamesFromTheToolAreReplacedOrLoadAsWritten)
{
    TemporaryFolder temporary { "zuv-kontakt-text" };
    ASSERT_TRUE (temporary.wasCreated());
    // The printed paths start with "Samples/" and the audio is written to Library/Samples, so they
    // have to be resolved from the folder above Instruments.
    const auto instrument = temporary.getChildFile ("Library/Instruments/Pad.nki");
    kontakttest::writeText (instrument, "nki");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // Makes a script that prints a prepared mapping with cat, so the tested bytes are never part
    // of the shell's own text. Each call overwrites the same mapping file, so a tool must be run
    // before the next one is made.
    const auto tool = [&] (const std::string& name)
    {
        const auto mapping = temporary.getChildFile ("mapping.bin");
        EXPECT_TRUE (writeBytes (mapping, "FILE\t0\tSamples/" + name + ".wav\nZONE\tz\t0\t0\t127\t60\t0\t127\n"));
        return kontakttest::writeTool (temporary.getChildFile ("nki-map"), "cat '" + mapping.getFullPathName() + "'");
    };

    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        const auto mapping = readKontaktMapping (tool ("P" + c.bytes + "d"), instrument);
        // Reading the mapping succeeds even with a bad name. The failure comes one step later,
        // when the reader looks for a file by the replaced name.
        ASSERT_TRUE (mapping) << mapping.error;
        EXPECT_EQ (mapping.data->files.at (0), "Samples/P" + replaced (c.bytes, 0xfffd) + "d.wav");

        const auto read = readKontaktInstrument ({ instrument, {}, {}, false }, mapping, formats);
        EXPECT_FALSE (read);
        EXPECT_TRUE (read.error.startsWith ("NKI: " + instrument.getFullPathName())) << read.error;
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        // A real WAV file is written, since this time the sample is loaded and not just looked up.
        const auto sample = kontakttest::writeWav (temporary.getChildFile ("Library/Samples/" + fromCharacters (c.characters) + ".wav"));
        const auto mapping = readKontaktMapping (tool (c.utf8), instrument);
        ASSERT_TRUE (mapping) << mapping.error;

        const auto read = readKontaktInstrument ({ instrument, {}, {}, false }, mapping, formats);
        ASSERT_TRUE (read) << read.error;
        ASSERT_EQ (read.data->zones.size(), 1u);
        EXPECT_EQ (read.data->zones[0].sourcePath, sample.getFullPathName());
        // Removing the sample leaves only the current one on disk, so a later name cannot match a
        // file from an earlier round.
        ASSERT_TRUE (sample.deleteFile());
    }
}

//==============================================================================
TEST (SfzReader, TextThatIsNotUtf8ReadsAsLatin1)
{
    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        juce::StringArray asked;
        // Answers every include with a single region and notes the path it was asked for, so the
        // decoding of include paths can be checked without files.
        const auto loader = [&] (const juce::String& path, juce::String&) -> std::optional<zuvSfz::IncludedFile>
        {
            asked.add (path);
            return zuvSfz::IncludedFile { "/sfz/" + path, "<region> sample=included.wav" };
        };

        // Puts the bytes in the three places where SFZ text becomes a string: an opcode's name, a
        // sample path and an include path.
        const auto text = "<region> op" + c.bytes + "=1 sample=P" + c.bytes + "d.wav\n#include \"I" + c.bytes + ".sfz\"\n";
        const auto instrument = zuvSfz::read (text, "test.sfz", "/sfz/test.sfz", loader);

        // One region comes from the text itself and one from the included file, which shows that
        // the include was followed despite its name.
        ASSERT_EQ (instrument.regions.size(), 2u);
        EXPECT_EQ (instrument.regions[0].samplePath, latin1 ("P" + c.bytes + "d.wav"));
        EXPECT_EQ (asked, juce::StringArray { latin1 ("I" + c.bytes + ".sfz") });
        ASSERT_FALSE (instrument.warnings.empty());
        // The opcode is unknown, so it ends up in a warning, and that is where its decoded name
        // can be seen.
        EXPECT_TRUE (instrument.warnings.front().message.contains (latin1 ("op" + c.bytes))) << instrument.warnings.front().message;
    }
}

TEST (SfzReader, HonestUtf8SamplePathsFindTheirFiles)
{
    TemporaryFolder temporary { "zuv-sfz-text" };
    ASSERT_TRUE (temporary.wasCreated());

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto sample = temporary.getChildFile ("Samples/" + fromCharacters (c.characters) + ".wav");
        ASSERT_TRUE (writeBytes (sample, "audio"));
        const auto sfz = temporary.getChildFile ("instrument.sfz");
        ASSERT_TRUE (writeBytes (sfz, "<region> key=60 sample=Samples/" + c.utf8 + ".wav\n"));

        juce::Array<juce::File> decoded;
        // Notes the file and returns 16 samples without opening it, which is why the word "audio"
        // is enough as the sample's content.
        const auto decode = [&] (const juce::File& file) -> ReadResult<DecodedAudio>
        {
            decoded.add (file);
            return { DecodedAudio { std::make_shared<juce::AudioBuffer<float>> (1, 16), 44100.0 }, {} };
        };

        const auto read = zuvSfz::readInstrument (sfz, temporary.get(), decode, 160);
        ASSERT_TRUE (read) << read.error;
        // Exactly one file is decoded, and it is the one whose name was written as UTF-8 in the
        // text.
        EXPECT_EQ (decoded, juce::Array<juce::File> { sample });
        ASSERT_EQ (read.data->zones.size(), 1u);
        EXPECT_EQ (read.data->zones[0].sourcePath, sample.getFullPathName());
    }
}

//==============================================================================
TEST (EditorSettings, ARememberedFolderReadsAsLatin1WhenItIsNotUtf8AndAsWrittenWhenItIs)
{
    TemporaryFolder temporary { "zuv-settings-text" };
    ASSERT_TRUE (temporary.wasCreated());
    const auto settings = temporary.getChildFile ("settings/folder.txt");

    for (const auto& c : sequences())
    {
        SCOPED_TRACE (c.what);
        // The folder is created under the Latin-1 reading of the bytes, so the remembered path
        // leads to it only if it is decoded the same way.
        const auto folder = temporary.getChildFile (latin1 ("P" + c.bytes + "d"));
        ASSERT_TRUE (folder.createDirectory());
        // The settings file is written by hand because writeFolder takes a file object, whose name
        // is already text and cannot carry raw bad bytes.
        ASSERT_TRUE (writeBytes (settings, temporary.get().getFullPathName().toStdString() + "/P" + c.bytes + "d"));

        EXPECT_EQ (zuvSettings::readFolder (settings), std::optional<juce::File> (folder));
    }

    for (const auto& c : honest())
    {
        SCOPED_TRACE (c.what);
        const auto folder = temporary.getChildFile (fromCharacters (c.characters));
        ASSERT_TRUE (folder.createDirectory());
        // Here the program writes the file itself, so writing and reading are checked as a pair.
        ASSERT_TRUE (zuvSettings::writeFolder (settings, folder));
        EXPECT_EQ (zuvSettings::readFolder (settings), std::optional<juce::File> (folder));

        // A byte-order mark an editor put in front changes nothing.
        ASSERT_TRUE (writeBytes (settings, "\xef\xbb\xbf" + folder.getFullPathName().toStdString()));
        EXPECT_EQ (zuvSettings::readFolder (settings), std::optional<juce::File> (folder));
    }
}

// The preset seeds of the fuzz targets reach the checks they are there for.
TEST (PresetData, TheUtf8FuzzSeedsAreRefusedOrLoadTheirHonestNames)
{
    const auto seeds = juce::File (ZUV_FUZZ_SEEDS).getChildFile ("preset-data");
    const auto honestName = fromCharacters (U"Fl\u00fbte \u65e5\u672c \U0001f3b9");

    // One seed has bad bytes in a zone name, one in the preset name, and one a reference there,
    // going by their names; all three must be refused with a message.
    for (const auto* name : { "utf8-zone-name-c0-80.p3ie", "utf8-preset-name-overlong.p3ie", "utf8-preset-name-reference.p3ie" })
    {
        SCOPED_TRACE (name);
        const auto bytes = bytesOf (seeds.getChildFile (name));
        const auto read = zuvPreset::readPresetData (bytes.data(), bytes.size(), juce::File(), true);
        EXPECT_FALSE (read);
        EXPECT_TRUE (read.error.isNotEmpty());
    }

    // The honest seed must load, which shows that the seeds' format is still readable and the
    // refusals above are not caused by outdated files.
    const auto bytes = bytesOf (seeds.getChildFile ("utf8-honest.p3ie"));
    const auto read = zuvPreset::readPresetData (bytes.data(), bytes.size(), juce::File(), true);
    ASSERT_TRUE (read) << read.error;
    EXPECT_EQ (read.data->storedPresetName, honestName);
    EXPECT_EQ (read.data->zones[0].name, honestName);
}

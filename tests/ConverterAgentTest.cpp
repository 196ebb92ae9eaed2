/*
 * Checks the Java agent built into the plug-in, on real JVMs and through a whole converter run.
 * detectorSource generates small Java classes whose static rate table imitates the converter's,
 * the fixture writes the embedded archive out as a jar and compiles those classes, and the tests
 * run them with the jar as -javaagent and read the printed table. The last test puts such a class
 * behind a fake converter script and reads the table back from the program file it wrote. Tests
 * that start Java skip themselves when no JDK is on PATH.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "formats/S760RatesAgent.h"
#include "support/FakeConverter.h"
#include "support/ToolLookup.h"

namespace
{
const char* const detectorPackage = "de.mossgrabers.convertwithmoss.format.roland.s7xx";

juce::MemoryBlock agentArchive()
{
    return { zuvMoss::resources::s760RatesAgent, zuvMoss::resources::s760RatesAgentSize };
}

// A class whose static initialiser fills SAMPLING_FREQUENCIES the way the converter's detector
// does, and whose main prints the table (and, given a folder, writes a program into it).
juce::String detectorSource (const juce::String& package, const juce::String& className, const juce::String& type,
                             const juce::String& rates)
{
    juce::String source;

    if (package.isNotEmpty())
        source << "package " << package << ";\n";

    // The token count is also the array length, so "48000, 44100" yields a table of two and a
    // static block with two stores. Tokens keep the blank after the comma, hence the trim below.
    const auto values = juce::StringArray::fromTokens (rates, ",", {});
    source << "public class " << className << " {\n"
           << "    private static final " << type << "[] SAMPLING_FREQUENCIES = new " << type << "[" << values.size() << "];\n"
           << "    static {\n";

    for (int i = 0; i < values.size(); ++i)
        source << "        SAMPLING_FREQUENCIES[" << i << "] = " << values[i].trim() << ";\n";

    // main takes the folder from its last argument and writes the table there as a.sfz, behind
    // "//" so that the file is only an SFZ comment. Without arguments it just prints.
    source << "    }\n"
           << "    public static void main (String[] args) throws Exception {\n"
           << "        String table = \"table \" + java.util.Arrays.toString (SAMPLING_FREQUENCIES);\n"
           << "        System.out.println (table);\n"
           << "        if (args.length > 0)\n"
           << "            java.nio.file.Files.writeString (java.nio.file.Path.of (args[args.length - 1], \"a.sfz\"), \"// \" + table + \"\\n\");\n"
           << "    }\n"
           << "}\n";
    return source;
}

class ConverterAgent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temporary.wasCreated());
        java = findOnPath ("java");
        javac = findOnPath ("javac");
        // Each call to agentArchive() builds its own block, which lives until the end of this full
        // expression, so the pointer stays valid while the file is written.
        ASSERT_TRUE (jar.replaceWithData (agentArchive().getData(), agentArchive().getSize()));
    }

    // Compiles the class into "classes"; false when javac refuses it.
    bool compile (const juce::String& path, const juce::String& source)
    {
        const auto file = temporary.getChildFile ("src/" + path + ".java");
        file.getParentDirectory().createDirectory();
        file.replaceWithText (source);
        uint32_t code = 1;
        runToEnd ({ javac.getFullPathName(), "-d", classes.getFullPathName(), file.getFullPathName() }, &code);
        return code == 0;
    }

    fakeconverter::ConverterTestTurn turn;
    TemporaryFolder temporary { "zuv-converter-agent" };
    juce::File jar = temporary.getChildFile ("zuv-s760-rates.jar");
    juce::File classes = temporary.getChildFile ("classes");
    juce::File java, javac;
};
} // namespace

TEST_F (ConverterAgent, TheArchiveIsAJarNamingItsPremainClassWithItsSourceTextAndLicence)
{
    juce::ZipFile zip (jar);
    ASSERT_GT (zip.getNumEntries(), 0);

    for (const auto* name : { "META-INF/MANIFEST.MF", "ZuvS760Rates.class", "ZuvS760Rates.java", "README.txt", "LICENSE.txt" })
        EXPECT_GE (zip.getIndexOfFileName (name), 0) << name;

    std::unique_ptr<juce::InputStream> manifest (zip.createStreamForEntry (zip.getIndexOfFileName ("META-INF/MANIFEST.MF")));
    ASSERT_NE (manifest, nullptr);
    // The line end is part of the expected text, so a longer class name beginning with
    // ZuvS760Rates would not match.
    EXPECT_TRUE (manifest->readEntireStreamAsString().contains ("Premain-Class: ZuvS760Rates\r\n"));
}

TEST_F (ConverterAgent, TheAgentCompletesTheSixRateTableAndRefusesUnknownTables)
{
    if (java == juce::File() || javac == juce::File())
        GTEST_SKIP() << "no JDK on PATH";

    struct Case
    {
        const char* className;
        const char* type;
        const char* rates;
        const char* agentLine;   // expected in the output
        const char* tableLine;   // expected in the output; empty when main must not run
        bool succeeds;
    };

    // The six-entry tables get 32000 and 16000 appended in their own element type, so the double
    // table prints 32000.0. Tables that already hold both rates, with or without a further entry,
    // pass unchanged as native. Swapped has the six known values with the first two exchanged,
    // which shows that the order counts and not just the content.
    const Case cases[] = {
        { "Six", "int", "48000, 44100, 24000, 22050, 30000, 15000",
          "[ZUV-S760] rates verified: 32000/16000 Hz (compatibility fix)",
          "table [48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000]", true },
        { "SixDoubles", "double", "48000, 44100, 24000, 22050, 30000, 15000",
          "[ZUV-S760] rates verified: 32000/16000 Hz (compatibility fix)",
          "table [48000.0, 44100.0, 24000.0, 22050.0, 30000.0, 15000.0, 32000.0, 16000.0]", true },
        { "Eight", "int", "48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000",
          "[ZUV-S760] rates verified: 32000/16000 Hz (native)",
          "table [48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000]", true },
        { "Nine", "long", "48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000, 8000",
          "[ZUV-S760] rates verified: 32000/16000 Hz (native)",
          "table [48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000, 8000]", true },
        { "Swapped", "int", "44100, 48000, 24000, 22050, 30000, 15000",
          "Unsupported Roland frequency table; conversion stopped", "", false },
        { "Short", "int", "48000, 44100", "Unsupported Roland frequency table; conversion stopped", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.className);
        // Each case has its own class name, so the classes can share one folder; Six stays there
        // for the run with an absent class at the end.
        ASSERT_TRUE (compile (c.className, detectorSource ({}, c.className, c.type, c.rates)));

        uint32_t code = 0;
        // The text after the jar's = reaches the agent as its argument and names the class to
        // check, here the same class whose main is run.
        const auto output = runToEnd ({ java.getFullPathName(), "-javaagent:" + jar.getFullPathName() + "=" + c.className,
                                        "-cp", classes.getFullPathName(), c.className }, &code);

        EXPECT_TRUE (output.contains (c.agentLine)) << output;
        EXPECT_EQ (code == 0, c.succeeds) << output;

        // main prints the table before anything else, so its absence from the output shows that
        // the JVM stopped before main.
        if (juce::String (c.tableLine).isNotEmpty())
            EXPECT_TRUE (output.contains (c.tableLine)) << output;
        else
            EXPECT_FALSE (output.contains ("table [")) << output;
    }

    // A class the agent cannot reach is left alone, with the failure on the error stream.
    uint32_t code = 1;
    const auto output = runToEnd ({ java.getFullPathName(), "-javaagent:" + jar.getFullPathName() + "=Absent", "-cp",
                                    classes.getFullPathName(), "Six" }, &code);
    EXPECT_TRUE (output.contains ("[ZUV-S760] compatibility check failed: java.lang.ClassNotFoundException: Absent")) << output;
    EXPECT_TRUE (output.contains ("table [48000, 44100, 24000, 22050, 30000, 15000]")) << output;
    EXPECT_EQ (code, 0u);
}

TEST_F (ConverterAgent, AnS7xxConversionRunsTheConverterWithTheAgentLoaded)
{
    if (java == juce::File() || javac == juce::File())
        GTEST_SKIP() << "no JDK on PATH";

    // The converter's own detector class name, so the agent needs no argument.
    ASSERT_TRUE (compile (juce::String (detectorPackage).replaceCharacter ('.', '/') + "/S770Detector",
                          detectorSource (detectorPackage, "S770Detector", "int", "48000, 44100, 24000, 22050, 30000, 15000")));

    const auto converter = temporary.getChildFile ("bin/ConvertWithMoss");
    // $out is the output folder here and main's only argument, so a.sfz lands where the processor
    // looks for programs.
    fakeconverter::writeScript (converter, "exec \"" + java.getFullPathName() + "\" -cp \"" + classes.getFullPathName() + "\" "
                                               + detectorPackage + ".S770Detector \"$out\"");
    fakeconverter::setEnvironment ("ZUV_CONVERTWITHMOSS_PATH", converter.getFullPathName());
    fakeconverter::clearEnvironment ("JAVA_TOOL_OPTIONS");
    fakeconverter::clearEnvironment ("ZUV_KEEP_CONVERTWITHMOSS_TEMP");

    // A zeroed image with "S770" at byte 4 is enough to be taken for a Roland S-7xx disk: no
    // family is passed to prepareConvertedBank below.
    juce::MemoryBlock image (737'280, true);
    std::memcpy (static_cast<char*> (image.getData()) + 4, "S770", 4);
    const auto disk = temporary.getChildFile ("S760.img");
    disk.replaceWithData (image.getData(), image.getSize());

    ZUVBrovSamplerAudioProcessor p;
    ZUVBrovSamplerAudioProcessor::ConvertedBank bank;
    ASSERT_TRUE (p.prepareConvertedBank (disk, {}, bank, false)) << p.getStatusText();
    ASSERT_EQ (bank.files.size(), 1);
    // 32000 and 16000 are in the file though the class was compiled with six rates, so the agent
    // was active in the converter's own JVM.
    EXPECT_EQ (bank.files[0].loadFileAsString(), "// table [48000, 44100, 24000, 22050, 30000, 15000, 32000, 16000]\n");
}

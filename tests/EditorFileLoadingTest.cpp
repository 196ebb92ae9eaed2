#include "editor/ImportRouting.h"
#include "support/AkaiFloppyBuilder.h"
#include "support/AkaiImageBuilder.h"
#include "support/EditorRig.h"
#include "support/FakeEditorDialogs.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace editortest;

const juce::File sharedData (ZUV_SHARED_DATA);

// Runs the message loop one message at a time until `done` holds or `milliseconds` have passed.
bool pumpUntil (const std::function<bool()>& done, int milliseconds = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

juce::File writeFile (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size())) << file.getFullPathName();
    return file;
}

std::vector<uint8_t> withText (size_t size, size_t at, const char* text)
{
    std::vector<uint8_t> bytes (size, 0);
    std::copy (text, text + std::strlen (text), bytes.begin() + (std::ptrdiff_t) at);
    return bytes;
}

// A mono 16-bit WAV of a sine, made in code.
juce::File writeWav (const juce::File& file, int frames, double rate = 44100.0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

int loadedZones (ZUVBrovSamplerAudioProcessor& processor)
{
    int loaded = 0;

    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
        loaded += processor.isZoneLoaded (z) ? 1 : 0;

    return loaded;
}

// The peak of the first blocks after a note-on.
float peakOfANote (ZUVBrovSamplerAudioProcessor& processor, int key)
{
    processor.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 120), 0);
    float peak = 0.0f;

    for (int b = 0; b < 4; ++b)
    {
        block.clear();
        processor.processBlock (block, midi);
        midi.clear();
        peak = std::max (peak, block.getMagnitude (0, 512));
    }

    return peak;
}

// The menu's items, depth first, as "SUBMENU/ITEM=id" lines.
juce::StringArray describeMenu (const juce::PopupMenu& menu, const juce::String& prefix = {})
{
    juce::StringArray lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
            lines.addArray (describeMenu (*item.subMenu, prefix + item.text + "/"));
        else
            lines.add (prefix + item.text + "=" + juce::String (item.itemID));
    }

    return lines;
}

// Settings and Akai imports go into a folder of the test's own.
class EditorFileLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        quietXlibErrors();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryFolder temp { "zuv-file-loading" };
    ScopedEnvironment settings { "ZUV_SETTINGS_DIRECTORY", temp.getChildFile ("config").getFullPathName() };
    ScopedEnvironment akaiImports { "ZUV_AKAI_IMPORT_DIRECTORY", temp.getChildFile ("akai").getFullPathName() };
};
} // namespace

TEST (ImportRouting, EveryAcceptedExtensionAndFamilyTakesItsRoute)
{
    TemporaryFolder temp ("zuv-import-routing");
    const auto folder = temp.get();
    const auto plain = [&] (const char* name) { return writeFile (folder.getChildFile (name), std::vector<uint8_t> (64, 0)); };
    const auto roland = [&] (const char* name, const char* mark) { return writeFile (folder.getChildFile (name), withText (737'280, 4, mark)); };
    auto ensoniq = withText (2'560, 550, "ID");
    std::copy_n ("DR", 2, ensoniq.begin() + 2'558);

    struct Case
    {
        juce::File file;
        bool viaConverter;
        const char* hint;
        ImportRoute route;
    };

    std::vector<Case> cases;

    for (auto* name : { "a.wav", "KICK.WAV", "a.wave", "a.aif", "a.aiff", "a.flac", "a.ogg", "a.mp3", "a.ncw", "a.sf2",
                        "a.sfz", "a.s1", "a.p1", "a.akai", "a.hki", "a.akp", "a.akm", "a.z4", "a.Z8", "a.img",
                        "a.hda", "a.snd", "a.prg", "a.pgr", "a.bnk", "a.txt" })
        cases.push_back ({ plain (name), false, "", ImportRoute::native });

    // Converter families the plug-in does not read itself, MPC projects and Kontakt instruments.
    for (auto* name : { "a.nki", "a.NKM", "a.xpm", "a.xpj", "a.xty", "a.adv", "a.grp", "a.krz", "a.exb", "a.e4b",
                        "a.fzf", "a.x3a", "a.s3p", "a.eb2", "a.edm", "a.efe", "a.exs", "a.dspreset", "a.kmp" })
        cases.push_back ({ plain (name), false, "", ImportRoute::convertedBank });

    cases.insert (cases.end(), {
        { plain ("b.iso"), false, "", ImportRoute::akaiDiskBrowser },
        { plain ("b.MDX"), false, "", ImportRoute::akaiDiskBrowser },
        { sharedData.getChildFile ("akai/img/akai.img"), false, "", ImportRoute::akaiDiskBrowser },
        { sharedData.getChildFile ("mdx/test.mdx"), false, "", ImportRoute::akaiDiskBrowser },
        // The Roland and Ensoniq sniffers come before the native list and the Akai signature.
        { roland ("roland.img", "S770"), false, "", ImportRoute::convertedBank },
        { roland ("roland.iso", "LAND"), false, "", ImportRoute::convertedBank },
        { writeFile (folder.getChildFile ("bank.syx"), { 0xF0, 0x41, 0x00, 0x10, 0, 0, 0, 0 }), false, "", ImportRoute::convertedBank },
        { writeFile (folder.getChildFile ("ensoniq.iso"), ensoniq), false, "", ImportRoute::convertedBank },
        // An explicit converter import never loads natively.
        { plain ("c.wav"), true, "", ImportRoute::convertedBank },
        { plain ("c.iso"), false, "s1000", ImportRoute::convertedBank },
        { sharedData.getChildFile ("akai/img/akai.img"), false, "s1000", ImportRoute::convertedBank },
        { folder.getChildFile ("missing.wav"), true, "", ImportRoute::none },
        { folder, false, "", ImportRoute::none },
    });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " " + c.hint);
        EXPECT_EQ (importRouting::routeFor (c.file, c.viaConverter, c.hint), c.route);
    }
}

TEST (ImportRouting, DropsAcceptTheirListOnlyAndChooserPatternsIgnoreCase)
{
    struct Case
    {
        const char* path;
        bool droppable;
    };

    const Case cases[] { { "/x/kick.wav", true },  { "/x/KICK.WAV", true }, { "/x/a.sf2", true },  { "/x/a.img", true },
                         { "/x/a.z8", true },      { "/x/a.nki", true },    { "/x/a.s1", false },  { "/x/a.p1", false },
                         { "/x/a.akai", false },   { "/x/a.hki", false },   { "/x/a.akm", false }, { "/x/a.nkm", false },
                         { "/x/folder", false },   { "", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (importRouting::isDroppable (c.path), c.droppable);
    }

    EXPECT_EQ (importRouting::caseInsensitivePatterns ("*.wav;*.SFZ; *.aif"), "*.wav;*.WAV;*.SFZ;*.aif;*.AIF");
    EXPECT_EQ (importRouting::caseInsensitivePatterns ("*.*"), "*.*");
}

TEST_F (EditorFileLoading, ADroppedFileLoadsInTheBackgroundRefreshesTheWindowAndPlays)
{
    struct Case
    {
        juce::File file;
        int zones;
        const char* label;
        int key;
    };

    // The SFZ maps its five velocity layers to key 36 only.
    const Case cases[] { { sharedData.getChildFile ("sfz/kick.wav"), 1, "KICK", 60 },
                         { sharedData.getChildFile ("audio/WV.WAV"), 1, "WV", 60 },
                         { sharedData.getChildFile ("sfz/groups_avl.sfz"), 5, nullptr, 36 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ZUVBrovSamplerAudioProcessor processor;
        EXPECT_EQ (peakOfANote (processor, c.key), 0.0f);

        withEditor (processor, [&] (ZUVBrovSamplerAudioProcessorEditor& editor)
        {
            FakeEditorDialogs dialogs;
            showOnDesktop (editor);
            pumpMessages (50);
            const auto before = renderToPng (editor, "file-loading-before.png");

            // Through the window's peer, as the system delivers a drop over the keyboard. The test
            // holds the processor lock meanwhile, so the load cannot finish unseen: while it is held
            // the window is busy and nothing is loaded, which also shows the load is not made here.
            juce::ComponentPeer::DragInfo drop;
            drop.files = { temp.get().getFullPathName(), c.file.getFullPathName() };
            drop.position = { 640, 650 };
            ASSERT_TRUE (editor.isInterestedInFileDrag (drop.files));
            double launched = 0.0;

            {
                const juce::ScopedLock hold (processor.getProcessorLock());
                ASSERT_TRUE (editor.getPeer()->handleDragDrop (drop));
                ASSERT_TRUE (pumpUntil ([&] { return editor.isImportBusy(); }));
                launched = juce::Time::getMillisecondCounterHiRes();
                pumpMessages (100);
                EXPECT_TRUE (editor.isImportBusy());
                EXPECT_EQ (loadedZones (processor), 0);
            }

            ASSERT_TRUE (pumpUntil ([&] { return ! editor.isImportBusy(); }));
            EXPECT_TRUE (dialogs.requests.empty());
            EXPECT_EQ (loadedZones (processor), c.zones);
            EXPECT_GT (editor.getLoadLampTime(), launched + 1000.0);

            if (c.label != nullptr)
                EXPECT_EQ (find<juce::Label> (editor, "PRESET NAME").getText(), c.label);

            EXPECT_EQ (find<juce::Label> (editor, "BANK").getText(), "NO DISK");

            // The preset name strip shows the new name.
            const auto after = renderToPng (editor, "file-loading-after-" + c.file.getFileNameWithoutExtension() + ".png");
            const auto labelArea = find<juce::Label> (editor, "PRESET NAME").getBoundsInParent();
            int changed = 0;

            for (int y = labelArea.getY(); y < labelArea.getBottom(); ++y)
                for (int x = labelArea.getX(); x < labelArea.getRight(); ++x)
                    changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

            if (c.label != nullptr)
                EXPECT_GT (changed, 20);
        });

        EXPECT_GT (peakOfANote (processor, c.key), 0.01f);
    }
}

// Renders of every file in a data folder as a user would load it, for comparing two builds of the
// import path (scripts/compare-imports.py).
//
//   zuv_import_render DATA OUT WORK
//
// Each file goes through `loadSample` into a fresh processor; each program of a disk image (".img",
// ".hda", ".iso", ".mdx") also goes through the disk-program load, as the editor's disk browser
// loads it: first asking about stereo partners, then, when asked, once with the original program
// and once with the stereo pairs rebuilt. S3000 programs and samples (".a3p", ".a3s"), which
// `loadSample` hands to the converter, also go straight to the Akai program and sample loads. Every case then plays the same notes at 48 kHz in blocks
// of 512 and writes OUT/<case>.f32 (raw interleaved stereo float32) and OUT/<case>.txt (the load's
// result, status text, preset name and what each loaded zone holds).
//
// Only the processor's public operations are used, those a build of the import path before its
// redesign has as well, so that this file builds unchanged in both. The tool points every folder a
// load may write or read settings from (Akai imports, MDX temporary files, the converter, the
// editor's settings) into WORK, and names a converter that does not exist there, so a file the
// native readers do not take fails the same way in every run instead of starting a converter. Two
// runs to be compared use the same WORK path, so paths in messages agree. OUT and WORK must be
// new or empty folders.
#include "core/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int blocks = 141; // about 1.5 s: the last note-off at 1.2 s and its release

const juce::StringArray diskImageExtensions { "img", "hda", "iso", "mdx" };

// The note-on frame of each note; each is released 9600 frames (0.2 s) later, except the last two,
// which are held to 1.2 s so a looped sample plays its loop a while.
struct Note
{
    int on, off;
    float keyPosition; // 0 the lowest mapped key, 1 the highest
    int velocity;
};

const Note notes[] {
    { 0, 9600, 0.0f, 100 },      { 4800, 14400, 1.0f, 20 },    { 9600, 19200, 0.5f, 127 },
    { 16000, 25600, 0.25f, 64 }, { 16000, 25600, 0.75f, 1 },   { 24000, 33600, 0.5f, 45 },
    { 30000, 57600, 0.0f, 90 },  { 32000, 57600, 1.0f, 110 },
};

struct Mapping
{
    int lowKey = 60, highKey = 60, rootKey = 60;
};

// The key span over every loaded zone; middle C alone when nothing loaded.
Mapping mappedKeys (ZUVBrovSamplerAudioProcessor& p)
{
    Mapping m;
    bool any = false;

    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
    {
        if (! p.isZoneLoaded (z))
            continue;

        const int low = p.getZoneLowNote (z), high = p.getZoneHighNote (z);
        m.lowKey = any ? std::min (m.lowKey, low) : low;
        m.highKey = any ? std::max (m.highKey, high) : high;
        any = true;
    }

    if (m.highKey < m.lowKey)
        std::swap (m.lowKey, m.highKey);

    return m;
}

juce::String zoneTable (ZUVBrovSamplerAudioProcessor& p)
{
    juce::String text;
    int loaded = 0;

    for (int z = 0; z < ZUVBrovSamplerAudioProcessor::numZones; ++z)
    {
        if (! p.isZoneLoaded (z))
            continue;

        ++loaded;
        const auto loop = p.getZoneNativeLoop (z);
        const auto variant = p.getZoneVariant (z);
        text << "zone " << z << ": \"" << p.getZoneName (z) << "\" file \"" << p.getZoneSourceFileName (z) << "\""
             << " keys " << p.getZoneLowNote (z) << "-" << p.getZoneHighNote (z) << " root " << p.getZoneRootNote (z)
             << " velocities " << p.getZoneLowVelocity (z) << "-" << p.getZoneHighVelocity (z)
             << " frames " << p.getZoneSampleLength (z) << " channels " << p.getZoneSampleChannels (z)
             << " rate " << juce::String (p.getZoneSourceRate (z), 6)
             << " gain " << juce::String (p.getZoneGain (z), 9) << " pan " << juce::String (p.getZonePan (z), 9)
             << " tune " << juce::String (p.getZoneTune (z), 9) << " loop " << (p.getZoneHasLoop (z) ? 1 : 0)
             << " native loop " << (loop.enabled ? 1 : 0) << " " << (juce::int64) loop.start << "-"
             << (juce::int64) loop.end << " fixed pitch " << (p.getZoneFixedPitch (z) ? 1 : 0)
             << " round robin " << variant.group << "/" << variant.variant << " fades " << variant.fadeLow << "/"
             << variant.fadeHigh << "\n";
    }

    return "zones loaded: " + juce::String (loaded) + "\n" + text;
}

// A processor as a host prepares it, before anything loads into it, run block by block with the
// MIDI of the next block in `midi`.
struct Case
{
    Case() { p.prepareToPlay (rate, block); }

    void renderBlock()
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor p;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
};

bool writeCase (Case& c, const juce::File& out, const juce::String& name, const juce::String& header)
{
    c.p.timerCallback(); // what the message thread does after a load, before the next block

    const auto mapping = mappedKeys (c.p);
    juce::MemoryOutputStream audio;

    auto keyOf = [&mapping] (const Note& n) {
        return mapping.lowKey + (int) std::lround (n.keyPosition * (float) (mapping.highKey - mapping.lowKey));
    };

    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * block;

        for (const auto& n : notes)
        {
            if (n.on >= start && n.on < start + block)
                c.midi.addEvent (juce::MidiMessage::noteOn (1, keyOf (n), (juce::uint8) n.velocity), n.on - start);

            if (n.off >= start && n.off < start + block)
                c.midi.addEvent (juce::MidiMessage::noteOff (1, keyOf (n)), n.off - start);
        }

        c.renderBlock();

        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float v = c.buffer.getSample (ch, i);
                audio.write (&v, sizeof v);
            }
    }

    juce::String text = header;
    text << "status: " << c.p.getStatusText() << "\n"
         << "preset name: " << c.p.getPresetName() << "\n"
         << "sample name: " << c.p.getSampleName() << "\n"
         << "keys played: " << mapping.lowKey << "-" << mapping.highKey << "\n"
         << zoneTable (c.p);

    return out.getChildFile (name + ".f32").replaceWithData (audio.getData(), audio.getDataSize())
        && out.getChildFile (name + ".txt").replaceWithText (text);
}

juce::String caseName (const juce::File& file, const juce::File& data)
{
    return file.getRelativePathFrom (data).replace ("/", "__").replace (" ", "_");
}

bool renderLoadSample (const juce::File& file, const juce::File& data, const juce::File& out)
{
    Case c;
    const bool loaded = c.p.loadSample (file, true);
    return writeCase (c, out, caseName (file, data), "loaded: " + juce::String (loaded ? "yes" : "no") + "\n");
}

bool renderAkaiFile (const juce::File& file, const juce::File& data, const juce::File& out)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension != ".a3p" && extension != ".a3s")
        return true;

    Case c;
    const bool program = extension == ".a3p";
    const bool loaded = program ? c.p.loadAkaiS1000Program (file, false, nullptr) : c.p.loadAkaiS1000Sample (file);
    return writeCase (c, out, caseName (file, data) + (program ? "#program-load" : "#sample-load"),
                      "loaded: " + juce::String (loaded ? "yes" : "no") + "\n");
}

// Every program of a disk image, until the image says there is no such program. An index no image
// has tells first whether the image opens at all; if not, one case holds why.
bool renderDiskPrograms (const juce::File& image, const juce::File& data, const juce::File& out)
{
    const juce::String pastTheLast = "Invalid program selection";
    const auto stem = caseName (image, data);

    {
        Case c;
        juce::String error;

        if (! c.p.loadAkaiDiskProgram (image, std::numeric_limits<size_t>::max(), error, false, nullptr)
            && error != pastTheLast)
            return writeCase (c, out, stem + "#open", "error: " + error + "\n");
    }

    for (size_t program = 0;; ++program)
    {
        const auto name = stem + "#program" + juce::String ((juce::int64) program);
        bool askedAboutStereo = false;
        juce::String error;

        {
            Case c;
            const bool loaded = c.p.loadAkaiDiskProgram (image, program, error, false, &askedAboutStereo);

            if (! loaded && ! askedAboutStereo && error == pastTheLast)
                return true;

            if (! askedAboutStereo)
            {
                if (! writeCase (c, out, name, "loaded: " + juce::String (loaded ? "yes" : "no") + "\nerror: " + error + "\n"))
                    return false;

                continue;
            }
        }

        for (const bool rebuild : { false, true })
        {
            Case c;
            juce::String answerError;
            const bool answered = c.p.loadAkaiDiskProgram (image, program, answerError, rebuild, nullptr);
            const auto header = "question: " + error + "\nloaded: " + juce::String (answered ? "yes" : "no")
                              + "\nerror: " + answerError + "\n";

            if (! writeCase (c, out, name + (rebuild ? "-rebuilt-stereo" : "-original"), header))
                return false;
        }
    }
}

void pointFoldersInto (const juce::File& work)
{
    const std::pair<const char*, const char*> folders[] {
        { "ZUV_AKAI_IMPORT_DIRECTORY", "akai-imports" }, { "ZUV_MDX_TEMP_DIRECTORY", "mdx" },
        { "ZUV_CONVERTWITHMOSS_HOME", "converter" },     { "ZUV_SETTINGS_DIRECTORY", "settings" },
    };

    for (const auto& [variable, folder] : folders)
    {
        const auto dir = work.getChildFile (folder);
        dir.createDirectory();
        ::setenv (variable, dir.getFullPathName().toRawUTF8(), 1);
    }

    ::setenv ("ZUV_CONVERTWITHMOSS_PATH", work.getChildFile ("converter/none").getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("ZUV_NKI_MAP_PATH");
    ::unsetenv ("ZUV_KEEP_CONVERTWITHMOSS_TEMP");
}

bool isNewOrEmpty (const juce::File& folder)
{
    return ! folder.exists() || (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0);
}

int run (const juce::File& data, const juce::File& out, const juce::File& work)
{
    if (! data.isDirectory())
    {
        std::fprintf (stderr, "no data folder at %s\n", data.getFullPathName().toRawUTF8());
        return 1;
    }

    // Fresh each run: the Akai import folder keeps what earlier loads extracted.
    if (! isNewOrEmpty (out) || ! isNewOrEmpty (work) || ! out.createDirectory() || ! work.createDirectory())
    {
        std::fprintf (stderr, "OUT and WORK must be new or empty folders\n");
        return 1;
    }

    pointFoldersInto (work);

    auto files = data.findChildFiles (juce::File::findFiles, true);
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compare (b.getFullPathName()) < 0;
    });

    for (const auto& file : files)
    {
        if (! renderLoadSample (file, data, out) || ! renderAkaiFile (file, data, out))
            return 1;

        if (diskImageExtensions.contains (file.getFileExtension().trimCharactersAtStart (".").toLowerCase())
            && ! renderDiskPrograms (file, data, out))
            return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: zuv_import_render DATA OUT WORK\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return run (cwd.getChildFile (argv[1]), cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
}

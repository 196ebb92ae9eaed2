/*
 * Feeds damaged, oversized or non-numeric preset data to a real processor and checks that it is
 * either loaded with the expected content or refused without a trace. The bytes come from the
 * support helpers and go in through the host state call, through a preset file on disk, or
 * straight into loadPresetData. Refusals are judged by comparison: stateOf takes the whole saved
 * state before the load, and the state taken afterwards must match it byte for byte. Two further
 * measures guard cost: the time a load takes and the number of bytes the process reads meanwhile.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/PresetData.h"
#include "support/HostileXml.h"
#include "support/PresetBytes.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace
{
using Processor = ZUVBrovSamplerAudioProcessor;

float parameter (Processor& p, const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

juce::MemoryBlock stateOf (Processor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Measures work on the calling thread but can't interrupt it: work that never returns also never
// reaches the caller's time limit.
double secondsFor (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Bytes this process has asked the kernel to read so far.
int64_t bytesReadByProcess()
{
    // Each line reads as "key: value", so the key keeps its colon when it is split at the space.
    // The rchar count covers what read calls returned, even when the data came from the page
    // cache; -1 means that the key was not found.
    std::ifstream io ("/proc/self/io");
    std::string key;
    int64_t value = 0;

    while (io >> key >> value)
        if (key == "rchar:")
            return value;

    return -1;
}

using hostileXml::instructionInsideRoot;
using hostileXml::nested;
using hostileXml::xmlOnlyState;
} // namespace

// A processing instruction with text after it sent JUCE's parser into an endless loop; 50,000
// nested elements overflowed its stack. Such states and presets now return at once: the first
// loads what it holds, the second is refused and leaves the instrument as it was.
TEST (PresetData, XmlThatWouldHangOrCrashTheHostLoadsItsContentOrChangesNothing)
{
    // Adds one default record behind the XML, so the only thing unusual about the data is the XML
    // itself.
    const auto presetData = [] (const std::string& xml)
    {
        presetBytes::Preset preset;
        preset.xml = juce::String::fromUTF8 (xml.data(), (int) xml.size());
        preset.records = { presetBytes::Record {} };
        return presetBytes::build (preset);
    };

    // The root carries a name other than BEFORE, so a load that got as far as the root's
    // attributes would show in the preset name.
    const auto deepXml = R"(<PARAMETERS presetName="DEEP">)" + nested (50'000) + "</PARAMETERS>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        // Expected outcome: it is compared with what loadPreset returns and also picks the set of
        // checks made after the load.
        bool loads;
        bool presetFile; // also loaded as a preset file
    };

    const Case cases[] = {
        { "preset data with an instruction inside its root", presetData (instructionInsideRoot), true, true },
        { "preset data with 50,000 nested elements", presetData (deepXml), false, true },
        { "an XML state with an instruction inside its root", xmlOnlyState (instructionInsideRoot), true, false },
        { "an XML state with 50,000 nested elements", xmlOnlyState (deepXml), false, false },
    };

    const juce::TemporaryFile file (".RUVOZEVI");

    for (const auto& c : cases)
    {
        for (const bool viaFile : { false, true })
        {
            // The two preset data cases run both ways and the two XML states only as host state,
            // which makes six runs.
            if (viaFile && ! c.presetFile)
                continue;

            SCOPED_TRACE (juce::String (c.what) + (viaFile ? ", as a preset file" : ", as the host's state"));
            Processor p;
            p.prepareToPlay (44100.0, 256);
            ASSERT_TRUE (p.installSampleInZone (5, std::make_shared<juce::AudioBuffer<float>> (1, 64), 44100.0, {}, "BEFORE"));
            p.setPresetName ("BEFORE");
            // Taken after the sample and the name are in place, so the comparison below covers
            // both.
            const auto before = stateOf (p);

            // A failed ASSERT inside the lambda leaves only the lambda; the checks after it still
            // run.
            const auto seconds = secondsFor ([&]
                                             {
                                                 if (viaFile)
                                                 {
                                                     ASSERT_TRUE (file.getFile().replaceWithData (c.data.getData(), c.data.getSize()));
                                                     EXPECT_EQ (p.loadPreset (file.getFile()), c.loads);
                                                 }
                                                 else
                                                 {
                                                     // This call returns nothing, so success or refusal
                                                     // can only be read from the processor afterwards.
                                                     p.setStateInformation (c.data.getData(), (int) c.data.getSize());
                                                 }
                                             });
            EXPECT_LT (seconds, 20.0) << "a generous watchdog: JUCE's parser never returned from the first";

            if (c.loads)
            {
                // The name only has to change, because the two routes give different ones: a
                // preset file names the preset after itself, a host state uses the name in its
                // XML.
                EXPECT_EQ (parameter (p, "cutoff"), 555.0f);
                EXPECT_NE (p.getPresetName(), "BEFORE");
            }
            else
            {
                EXPECT_TRUE (stateOf (p) == before);
                EXPECT_EQ (p.getPresetName(), "BEFORE");
                EXPECT_TRUE (p.isZoneLoaded (5));
            }

            if (! c.loads && c.presetFile)
                EXPECT_TRUE (p.getStatusText().contains ("nests elements more than 64 deep")) << p.getStatusText();
        }
    }
}

// The header and the size are checked before any more is read: a large file that is no preset
// costs nothing, and none is larger than the writer would ever write.
TEST (PresetData, PresetFilesAreCheckedBySizeAndHeaderBeforeTheyAreRead)
{
    struct Case
    {
        const char* what;
        int32_t magic, version;
        int64_t size;
        const char* message;
    };

    // Each case isolates one check. The third has an accepted header, so only its size can refuse
    // it; the last holds the magic and a single byte of the version, one header field short of
    // readable.
    const Case cases[] = {
        { "1 GiB of zeros", 0, 0, int64_t { 1 } << 30, "it is not preset data" },
        { "1 GiB of version 13", presetBytes::Preset().magic, 13, int64_t { 1 } << 30, "format version 13 is unknown" },
        { "preset data one byte larger than the writer allows", presetBytes::Preset().magic, 12, zuvPreset::maxDataBytes + 1,
          "larger than any preset can be" },
        { "5 bytes", presetBytes::Preset().magic, 12, 5, "it is not preset data" },
    };

    // One processor serves all the cases: since each load must change nothing, the state taken
    // here stays the reference through the whole loop.
    Processor p;
    p.prepareToPlay (44100.0, 256);
    ASSERT_TRUE (p.installSampleInZone (5, std::make_shared<juce::AudioBuffer<float>> (1, 64), 44100.0, {}, "BEFORE"));
    const auto before = stateOf (p);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::TemporaryFile file (".RUVOZEVI");

        // Sparse beyond the header, so the test itself writes next to nothing.
        {
            // Two ints make 8 bytes; the 5-byte case writes only the first 5 of them.
            juce::MemoryOutputStream header;
            header.writeInt (c.magic);
            header.writeInt (c.version);
            ASSERT_TRUE (file.getFile().replaceWithData (header.getData(), (size_t) std::min<int64_t> (8, c.size)));
        }

        // Growing a file this way fills it with zeros that take no disk space, yet reading them
        // would still count in full in rchar.
        ASSERT_EQ (::truncate (file.getFile().getFullPathName().toRawUTF8(), (off_t) c.size), 0);

        // Cleared first, so a message found below can't be left over from the case before.
        p.setStatusText ({});
        const auto readBefore = bytesReadByProcess();
        EXPECT_FALSE (p.loadPreset (file.getFile()));
        // The limit is 1 MiB, a thousandth of the large files, which leaves room for the header
        // and for other reads in the process.
        EXPECT_LT (bytesReadByProcess() - readBefore, 1 << 20);
        EXPECT_TRUE (p.getStatusText().contains (c.message)) << p.getStatusText();
        EXPECT_TRUE (stateOf (p) == before);
    }
}

// A stored NaN or infinity is no sound. It loads as silence, and a preset file levels the rest
// by its own peak.
TEST (PresetData, StoredSamplesThatAreNoNumbersLoadAsSilence)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The bad values include the first and the last frame, and the largest finite magnitude is
    // 0.5, at frame 1.
    const std::vector<float> stored { nan, 0.5f, inf, -0.25f, -inf, 0.125f, nan, 0.0f, 0.375f, nan };

    presetBytes::Preset preset;
    presetBytes::Record record;
    record.frames = (int) stored.size();
    record.samples = stored;
    preset.records = { record };
    const auto data = presetBytes::build (preset);

    for (const bool fromHostState : { true, false })
    {
        SCOPED_TRACE (fromHostState ? "host state" : "preset file");
        Processor p;
        // The path serves only as a name here: the data is passed in memory and the test creates
        // no such file.
        ASSERT_TRUE (p.loadPresetData (data, fromHostState ? juce::File() : juce::File ("/tmp/x.RUVOZEVI"), fromHostState));

        const auto& audio = *p.getZone (0)->sampleBuffer;
        ASSERT_EQ (audio.getNumSamples(), (int) stored.size());
        // A host state keeps levels, a preset file scales to a peak of 0.70794576. With the finite
        // peak of 0.5 the factor is about 1.416, so 0.375 becomes about 0.531. Had an infinity
        // counted as the peak, the factor would be 0 and the sound would vanish.
        const float factor = fromHostState ? 1.0f : 0.70794576f / 0.5f;

        for (size_t i = 0; i < stored.size(); ++i)
            EXPECT_NEAR (audio.getSample (0, (int) i), std::isfinite (stored[i]) ? stored[i] * factor : 0.0f, 1.0e-6f) << "frame " << i;
    }
}

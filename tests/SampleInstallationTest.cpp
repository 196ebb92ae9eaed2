#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/FakeConverter.h"
#include "support/SignalMeasures.h"
#include "support/WavHeaderOnly.h"
#include "support/ZoneSnapshot.h"
#include "support/ScopedTempFolder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

// Runs one pending message on the message thread (JUCE's own message loop step; Linux, where the
// tests run). The test binary has no running message loop, so posted work is pumped by hand.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

constexpr double twoPi = 6.283185307179586;

void pumpMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

// Channel c holds a sine of amplitude 0.5 / (c + 1) at 441 × (c + 1) Hz.
float toneSample (int channel, int frame, double rate)
{
    return (float) (0.5 / (channel + 1) * std::sin (twoPi * 441.0 * (channel + 1) * frame / rate));
}

SampleBuffer makeTone (int channels, int frames, double rate)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer->setSample (c, i, toneSample (c, i, rate));

    return buffer;
}

SampleBuffer makeSilence (int channels, int frames)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, frames);
    buffer->clear();
    return buffer;
}

bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                 double rate, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate,
                                                                             (unsigned int) audio.getNumChannels(),
                                                                             bits, {}, quality));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Encodes a WAV file to MP3 with the lame command-line encoder; false when lame is missing.
bool encodeMp3 (const juce::File& wav, const juce::File& mp3)
{
    juce::ChildProcess lame;

    if (! lame.start (juce::StringArray { "lame", "--quiet", "-b", "256", wav.getFullPathName(), mp3.getFullPathName() }))
        return false;

    return lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0 && mp3.existsAsFile();
}

void truncateFile (const juce::File& file, double keptFraction)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    data.setSize ((size_t) ((double) data.getSize() * keptFraction));
    file.replaceWithData (data.getData(), data.getSize());
}

class SampleInstallation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-sample-installation");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File fileNamed (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File writeJunk (const juce::String& name) const
    {
        auto file = fileNamed (name);
        file.replaceWithText ("This is not audio of any kind, only a few words of plain text.\n");
        return file;
    }

    juce::File writeToneWav (const juce::String& name, int channels, int frames, double rate)
    {
        juce::WavAudioFormat wav;
        auto file = fileNamed (name);
        EXPECT_TRUE (writeAudio (wav, file, *makeTone (channels, frames, rate), rate, 16));
        return file;
    }

    float parameter (const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

    void setParameter (const char* id, float plain)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    juce::String presetPath() { return p.getValueTreeState().state.getProperty ("presetPath").toString(); }

    bool anyVoiceActive()
    {
        for (int i = 0; i < p.getSynth().getNumVoices(); ++i)
            if (p.getSynth().getVoice (i)->isVoiceActive())
                return true;

        return false;
    }

    // Zone 0 holds a ten-second sample and a note on it is sounding.
    void startSoundingNote()
    {
        p.prepareToPlay (44100.0, 512);
        ASSERT_TRUE (p.installSampleInZone (0, makeTone (1, 441000, 44100.0), 44100.0, {}, "SOUNDING"));
        p.getSynth().noteOn (1, 60, 0.8f);
        ASSERT_TRUE (stillSounding());
    }

    // A stopped voice fades out within 4 ms, so two blocks later only an unstopped one is active.
    bool stillSounding()
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < 2; ++b)
            p.processBlock (block, midi);

        return anyVoiceActive();
    }

    ZUVBrovSamplerAudioProcessor p;
    juce::File folder;
};

//==============================================================================
TEST_F (SampleInstallation, AudioFilesOfEveryFormatLoadTheWrittenAudio)
{
    constexpr double rate = 48000.0;
    constexpr int frames = 24000;
    const auto tone = makeTone (2, frames, rate);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::String name;
        juce::AudioFormat* format; // null: MP3, encoded by lame from the WAV
        float tolerance;           // largest error per sample
        bool lossy;
        int rootAfterFreshLoad;    // zone 0 starts with root 72; AIFF keeps it
    };

    const float pcm16 = 1.0f / 32000.0f;
    const Case cases[] = {
        { "tone.wav", &wav, pcm16, false, 60 },
        { "TONE.WAV", &wav, pcm16, false, 60 },
        { "tone.wave", &wav, pcm16, false, 60 },
        { "tone.aif", &aiff, pcm16, false, 72 },
        { "TONE.AIFF", &aiff, pcm16, false, 72 },
        { "tone.flac", &flac, pcm16, false, 60 },
        { "tone.ogg", &ogg, 0.03f, true, 60 },
        { "tone.mp3", nullptr, 0.03f, true, 60 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        auto file = fileNamed (c.name);

        if (c.format != nullptr)
        {
            const int quality = c.format == &ogg ? ogg.getQualityOptions().size() - 1 : 0;
            ASSERT_TRUE (writeAudio (*c.format, file, *tone, rate, 16, quality));
        }
        else
        {
            auto source = fileNamed ("mp3-source.wav");
            ASSERT_TRUE (writeAudio (wav, source, *tone, rate, 16));

            if (! encodeMp3 (source, file))
                GTEST_SKIP() << "lame is not installed";
        }

        ZUVBrovSamplerAudioProcessor processor;
        ASSERT_TRUE (processor.loadSample (file, true));

        const auto& z = *processor.getZone (0);
        ASSERT_NE (z.sampleBuffer, nullptr);
        EXPECT_TRUE (z.inUse);
        EXPECT_EQ (z.sampleBuffer, processor.getCurrentSampleBuffer());
        EXPECT_EQ (processor.getSelectedZone(), 0);
        EXPECT_DOUBLE_EQ (z.sourceRate, rate);
        EXPECT_EQ (z.zoneName, file.getFileNameWithoutExtension());
        EXPECT_EQ (z.sourceFile, file);
        EXPECT_EQ (processor.getCurrentSampleFile(), file);
        EXPECT_EQ (z.rootKey, c.rootAfterFreshLoad);
        EXPECT_EQ (processor.getStatusText(), juce::String());

        const auto& audio = *z.sampleBuffer;
        ASSERT_EQ (audio.getNumChannels(), 2);

        // A lossy file may start late (encoder delay) and run longer; the lag is found by search.
        int lag = 0;

        if (c.lossy)
        {
            ASSERT_GE (audio.getNumSamples(), frames);
            double bestError = std::numeric_limits<double>::max();

            for (int candidate = 0; candidate <= std::min (4000, audio.getNumSamples() - frames); ++candidate)
            {
                double error = 0.0;

                for (int i = 2000; i < 4000; ++i)
                    error += std::abs (audio.getSample (0, i + candidate) - toneSample (0, i, rate));

                if (error < bestError)
                {
                    bestError = error;
                    lag = candidate;
                }
            }
        }
        else
        {
            ASSERT_EQ (audio.getNumSamples(), frames);
        }

        // Lossy codecs smear the very edges of the file; its body must match.
        const int margin = c.lossy ? 2048 : 0;
        float worst = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = margin; i < frames - margin; ++i)
                worst = std::max (worst, std::abs (audio.getSample (ch, i + lag) - toneSample (ch, i, rate)));

        EXPECT_LE (worst, c.tolerance);
    }
}

TEST_F (SampleInstallation, ProcessorPlaysTheLoadedSineAtThePitchOfTheKey)
{
    constexpr double rate = 44100.0;
    p.prepareToPlay (rate, 512);

    auto file = fileNamed ("sine440.wav");
    {
        juce::AudioBuffer<float> sine (1, 88200);

        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (0, i, (float) (0.5 * std::sin (twoPi * 440.0 * i / rate)));

        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeAudio (wav, file, sine, rate, 24));
    }

    p.clearZone (3, true);
    ASSERT_TRUE (p.loadSampleIntoZone (3, file));
    ASSERT_EQ (p.getZoneLowNote (3), 60);
    ASSERT_EQ (p.getZoneHighNote (3), 71);
    ASSERT_EQ (p.getZoneRootNote (3), 60);

    // Renders `blocks` blocks with the note held from the first sample; returns the left channel.
    const auto play = [this] (int note, int blocks)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> block (2, 512);

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            block.clear();
            p.processBlock (block, midi);
            left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        juce::AudioBuffer<float> tail (2, 512);

        for (int b = 0; b < 40; ++b) // let the release and the output chain die away
        {
            tail.clear();
            p.processBlock (tail, off);
            off.clear();
        }

        return left;
    };

    const auto outside = play (72, 20);
    float outsidePeak = 0.0f;

    for (auto s : outside)
        outsidePeak = std::max (outsidePeak, std::abs (s));

    EXPECT_LT (outsidePeak, 1.0e-4f) << "a key outside the zone must stay silent";

    struct Case { int note; double frequency; };
    const Case cases[] = { { 60, 440.0 }, { 67, 440.0 * std::pow (2.0, 7.0 / 12.0) } };

    for (const auto& c : cases)
    {
        auto heard = play (c.note, 40);
        const std::vector<float> body (heard.begin() + 4096, heard.end());

        float peak = 0.0f;

        for (auto s : body)
            peak = std::max (peak, std::abs (s));

        EXPECT_GT (peak, 0.05f) << "note " << c.note;
        EXPECT_NEAR (measureFrequency (body.data(), (int) body.size(), rate), c.frequency, 0.5) << "note " << c.note;
    }
}

TEST_F (SampleInstallation, InstallMapsKeysOnlyIntoZonesThatClearZoneReset)
{
    struct Case
    {
        const char* what;
        int zone;              // index as passed
        bool clearFirst;
        std::function<void (int)> prepare;
        int installedZone, root, low, high;
    };

    const auto none = [] (int) {};
    const Case cases[] = {
        { "zone 1", 1, true, none, 1, 36, 36, 47 },
        { "zone 3", 3, true, none, 3, 60, 60, 71 },
        { "zone 7", 7, true, none, 7, 108, 108, 119 },
        { "zone 8", 8, true, none, 8, 120, 120, 127 },
        { "zone 9", 9, true, none, 9, 127, 127, 127 },
        { "zone 159 by clamping", 500, true, none, 159, 127, 127, 127 },
        { "zone 0 never gets the map", 0, true, none, 0, 60, 0, 127 },
        { "zone 0 by clamping", -4, true, none, 0, 60, 0, 127 },
        { "a zone as constructed keeps root 72", 4, false, none, 4, 72, 0, 127 },
        { "changed keys are kept", 5, true, [this] (int z) { p.setZoneHighNote (z, 100); }, 5, 60, 0, 100 },
        { "a changed root is kept", 6, true, [this] (int z) { p.getZone (z)->rootKey = 61; }, 6, 61, 0, 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.clearFirst)
            p.clearZone (c.zone, true);

        c.prepare (c.installedZone);
        ASSERT_TRUE (p.installSampleInZone (c.zone, makeSilence (1, 10), 44100.0, {}, "Z"));

        EXPECT_EQ (p.getSelectedZone(), c.installedZone);
        EXPECT_EQ (p.getCurrentZone(), p.getZone (c.installedZone));
        EXPECT_EQ (p.getZoneRootNote (c.installedZone), c.root);
        EXPECT_EQ (p.getZoneLowNote (c.installedZone), c.low);
        EXPECT_EQ (p.getZoneHighNote (c.installedZone), c.high);
    }
}

TEST_F (SampleInstallation, FreshLoadsSetRoot60ExceptForAiffAndOnlyWhenFresh)
{
    juce::AiffAudioFormat aiff;
    auto aiffFile = fileNamed ("tone.aif");
    ASSERT_TRUE (writeAudio (aiff, aiffFile, *makeTone (1, 1000, 44100.0), 44100.0, 16));
    const auto wavFile = writeToneWav ("tone.wav", 1, 1000, 44100.0);

    struct Case { const char* what; juce::File file; bool fresh; int root; };
    const Case cases[] = {
        { "fresh wav", wavFile, true, 60 },
        { "fresh aiff keeps the mapped root", aiffFile, true, 48 },
        { "restored wav keeps the mapped root", wavFile, false, 48 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.clearZone (2, true);
        p.selectZone (2);
        ASSERT_TRUE (p.loadSample (c.file, c.fresh));
        EXPECT_EQ (p.getZoneLowNote (2), 48);
        EXPECT_EQ (p.getZoneHighNote (2), 59);
        EXPECT_EQ (p.getZoneRootNote (2), c.root);
    }

    // After clearSample the zones keep the whole keyboard; the fresh load still sets root 60.
    p.setZoneFixedPitch (5, true);
    p.setZoneVariant (5, { 3, 2, 0, 0 });
    p.clearSample();
    ASSERT_TRUE (p.loadSampleIntoZone (5, wavFile));
    EXPECT_EQ (p.getZoneLowNote (5), 0);
    EXPECT_EQ (p.getZoneHighNote (5), 127);
    EXPECT_EQ (p.getZoneRootNote (5), 60);
    EXPECT_TRUE (p.getZoneFixedPitch (5));
    EXPECT_EQ (p.getZoneVariant (5), (ZUVZoneVariant { 3, 2, 0, 0 }));
}

TEST_F (SampleInstallation, FreshSampleDefaultsApplyOnlyAfterAFreshSuccessfulLoad)
{
    const auto wavFile = writeToneWav ("tone.wav", 1, 1000, 44100.0);
    const auto junk = writeJunk ("junk.wav");

    const auto disturb = [this]
    {
        setParameter ("characterDrive", 50.0f);
        setParameter ("characterBits", 0.0f);
        setParameter ("characterRate", 20000.0f);
        setParameter ("polyphony", 7.0f);
        setParameter ("glide", 0.5f);
        setParameter ("time", 0.25f);
        auto versions = p.getDspVersions();
        versions.engineRevisions[8] = 1;
        versions.filterRevisions[3] = 0;
        p.setDspVersions (versions);
    };

    const auto expectDisturbed = [this] (const char* what)
    {
        EXPECT_FLOAT_EQ (parameter ("characterDrive"), 50.0f) << what;
        EXPECT_FLOAT_EQ (parameter ("polyphony"), 7.0f) << what;
        EXPECT_EQ (p.getDspVersions().engineRevisions[8], 1) << what;
    };

    disturb();
    EXPECT_FALSE (p.loadSample (junk, true));
    expectDisturbed ("failed load");

    EXPECT_TRUE (p.loadSample (wavFile, false));
    expectDisturbed ("restoring load");

    EXPECT_TRUE (p.loadSample (wavFile, true));
    EXPECT_FLOAT_EQ (parameter ("characterDrive"), 0.0f);
    EXPECT_FLOAT_EQ (parameter ("characterBits"), 2.0f);
    EXPECT_EQ (p.getValueTreeState().getParameter ("characterBits")->getCurrentValueAsText(), "16");
    EXPECT_FLOAT_EQ (parameter ("characterRate"), 44100.0f);
    EXPECT_FLOAT_EQ (parameter ("polyphony"), 32.0f);
    EXPECT_FLOAT_EQ (parameter ("glide"), 0.0f);
    EXPECT_FLOAT_EQ (parameter ("time"), 0.0f);

    const std::array<int, 10> latestEngines { 1, 1, 1, 1, 1, 1, 1, 1, 2, 1 };
    EXPECT_EQ (p.getDspVersions().engineRevisions, latestEngines);

    for (auto revision : p.getDspVersions().filterRevisions)
        EXPECT_EQ (revision, 1);
}

TEST_F (SampleInstallation, InvalidRatesInstallAt44100)
{
    struct Case { double given, stored; };
    const Case cases[] = {
        { 0.0, 44100.0 },
        { -22050.0, 44100.0 },
        { std::numeric_limits<double>::infinity(), 44100.0 },
        { -std::numeric_limits<double>::infinity(), 44100.0 },
        { std::numeric_limits<double>::quiet_NaN(), 44100.0 },
        { 22050.0, 22050.0 },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (p.installSample (makeSilence (1, 4), c.given, {}));
        EXPECT_DOUBLE_EQ (p.getZoneSourceRate (0), c.stored) << "rate " << c.given;
    }
}

TEST_F (SampleInstallation, RefusedBuffersChangeNothingAndLeaveNotesSounding)
{
    startSoundingNote();
    const auto before = snapshotZones (p);
    p.setPresetMakeupGain (2.0f);

    // Claims one frame more than a zone may hold; never read, so the memory stays untouched.
    std::unique_ptr<float[]> untouched (new float[(size_t) ZUVBrovSamplerAudioProcessor::maxSampleFrames + 1]);
    float* const channels[] = { untouched.get() };
    auto tooLong = std::make_shared<juce::AudioBuffer<float>> (channels, 1, (int) ZUVBrovSamplerAudioProcessor::maxSampleFrames + 1);

    struct Case { const char* what; SampleBuffer buffer; juce::String message; };
    const Case cases[] = {
        { "no buffer", nullptr, {} },
        { "no frames", makeSilence (1, 0), {} },
        { "no channels", makeSilence (0, 16), {} },
        { "nine channels", makeSilence (9, 16), "The sample has 9 channels: at most 8 can be stored." },
        { "too long", tooLong, "The sample is too long: at most 100000000 frames can be stored." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.setStatusText ({});
        EXPECT_FALSE (p.installSampleInZone (7, c.buffer, 44100.0, {}, "NEW"));
        EXPECT_EQ (p.getStatusText(), c.message);
        EXPECT_TRUE (stillSounding());
        EXPECT_TRUE (snapshotZones (p) == before);
        EXPECT_EQ (p.getSelectedZone(), 0);
        EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 2.0f);
    }

    // A valid install stops every note at once.
    EXPECT_TRUE (p.installSampleInZone (7, makeSilence (1, 16), 44100.0, {}, "NEW"));
    EXPECT_FALSE (stillSounding());
}

TEST_F (SampleInstallation, InstallResetsTheZoneAndDropsTheSliceProgramsItTouches)
{
    const auto old = makeSilence (1, 100);

    for (int z : { 4, 10, 11, 12, 13 })
    {
        p.getZone (z)->sampleBuffer = old;
        p.getZone (z)->inUse = true;
        p.getZone (z)->sliceZone = z != 4;
    }

    auto& zone = *p.getZone (4);
    zone.akaiPcm = true;
    zone.zonePlaybackMode = 2;
    zone.akaiEnvelope.amplitude = true;
    zone.akaiEnvelope.attack = 1.0f;
    zone.nativeLoopEnabled = true;
    zone.nativeLoopStart = 0.25;
    zone.nativeLoopEnd = 0.5;
    zone.workingLoopEnabled = true;
    zone.workingLoopStart = 10;
    zone.workingLoopEnd = 20;
    zone.workingLoopMode = 3;
    zone.sliceStart = 5;
    zone.sliceEnd = 9;
    zone.sliceEdgeFade = false;
    zone.sliceEnabled = false;
    zone.sliceMode = 1;
    zone.sliceDirection = 1;
    zone.lowVelocity = 20;
    zone.highVelocity = 90;
    zone.zoneGain = 2.0f;
    zone.zonePan = -0.5f;
    zone.zoneTune = 30.0f;
    zone.fixedPitch = true;
    zone.zoneVariant = { 2, 1, 3, 4 };

    const auto slice = [] (int z) { ZUVSliceDefinition s; s.zone = z; return s; };
    p.setSlicePrograms ({
        { 4, 0, 0, 36, { slice (10), slice (11) } }, // sourced from the zone: its slice zones empty
        { 7, 0, 0, 36, { slice (4), slice (12) } },  // has a slice in the zone: only the program goes
        { 8, 0, 0, 36, { slice (13) } },
    });

    zuvRoland::Model model;
    model.activePatch = 3;
    model.tones[0].inUse = true;
    p.setPerformanceModel (model);
    p.setPresetMakeupGain (2.5f);
    p.setPresetName ("OLD NOVATION");

    const auto source = writeToneWav ("source.wav", 1, 10, 44100.0);
    const auto fresh = makeSilence (2, 50);
    ASSERT_TRUE (p.installSampleInZone (4, fresh, 32000.0, source, {}));

    EXPECT_EQ (zone.sampleBuffer, fresh);
    EXPECT_EQ (p.getCurrentSampleBuffer(), fresh);
    EXPECT_EQ (zone.zoneName, "source");
    EXPECT_EQ (p.getPresetName(), "source");
    EXPECT_TRUE (p.isNovationStereoMode());
    EXPECT_EQ (zone.sourceFile, source);
    EXPECT_EQ (p.getCurrentSampleFile(), source);
    EXPECT_DOUBLE_EQ (zone.sourceRate, 32000.0);
    EXPECT_TRUE (zone.inUse);
    EXPECT_FALSE (zone.akaiPcm);
    EXPECT_EQ (zone.zonePlaybackMode, -1);
    EXPECT_FALSE (zone.akaiEnvelope.amplitude);
    EXPECT_EQ (zone.akaiEnvelope.attack, 0.0f);
    EXPECT_FALSE (zone.nativeLoopEnabled);
    EXPECT_EQ (zone.nativeLoopStart, 0.0);
    EXPECT_EQ (zone.nativeLoopEnd, 1.0);
    EXPECT_FALSE (zone.workingLoopEnabled);
    EXPECT_EQ (zone.workingLoopStart, 0);
    EXPECT_EQ (zone.workingLoopEnd, 0);
    EXPECT_EQ (zone.workingLoopMode, 1);
    EXPECT_FALSE (zone.sliceZone);
    EXPECT_EQ (zone.sliceStart, 0);
    EXPECT_EQ (zone.sliceEnd, 0);
    EXPECT_TRUE (zone.sliceEdgeFade);
    EXPECT_TRUE (zone.sliceEnabled);
    EXPECT_EQ (zone.sliceMode, 0);
    EXPECT_EQ (zone.sliceDirection, 0);

    // What the zone says about where and how it plays stays.
    EXPECT_EQ (zone.lowVelocity, 20);
    EXPECT_EQ (zone.highVelocity, 90);
    EXPECT_EQ (zone.zoneGain, 2.0f);
    EXPECT_EQ (zone.zonePan, -0.5f);
    EXPECT_EQ (zone.zoneTune, 30.0f);
    EXPECT_TRUE (zone.fixedPitch);
    EXPECT_EQ (zone.zoneVariant, (ZUVZoneVariant { 2, 1, 3, 4 }));

    for (int z : { 10, 11 })
    {
        EXPECT_FALSE (p.getZone (z)->inUse) << z;
        EXPECT_EQ (p.getZone (z)->sampleBuffer, nullptr) << z;
        EXPECT_FALSE (p.getZone (z)->sliceZone) << z;
    }

    for (int z : { 12, 13 })
    {
        EXPECT_TRUE (p.getZone (z)->inUse) << z;
        EXPECT_EQ (p.getZone (z)->sampleBuffer, old) << z;
    }

    ASSERT_EQ (p.getSlicePrograms().size(), 1u);
    EXPECT_EQ (p.getSlicePrograms()[0].sourceZone, 8);

    EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 1.0f);
    EXPECT_TRUE (p.getPerformanceModel().empty());
    EXPECT_EQ (p.getPerformanceModel().activePatch, 0);
    EXPECT_EQ (p.getSynth().getRolandModel(), &p.getPerformanceModel());

    // The install shares the buffer; nobody else kept the old one of the emptied zones alive.
    EXPECT_EQ (old.use_count(), 3); // `old`, zones 12 and 13
}

TEST_F (SampleInstallation, ZoneNamesComeFromTheNameTheFileOrTheRecording)
{
    const auto existing = writeToneWav ("Kick Drum.wav", 1, 10, 44100.0);
    const auto missing = fileNamed ("gone.wav");

    struct Case { juce::File file; juce::String name; juce::String expected; };
    const Case cases[] = {
        { missing, {}, "RECORDED TAKE" },
        { juce::File(), {}, "RECORDED TAKE" },
        { existing, {}, "Kick Drum" },
        { existing, "Snare", "Snare" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (p.installSampleInZone (0, makeSilence (1, 4), 44100.0, c.file, c.name));
        EXPECT_EQ (p.getZoneName (0), c.expected);
        EXPECT_EQ (p.getPresetName(), c.expected);
    }
}

TEST_F (SampleInstallation, ClearSampleEmptiesTheInstrumentAndRestoresTheDefaults)
{
    for (int z : { 0, 3, 42 })
    {
        ASSERT_TRUE (p.installSampleInZone (z, makeSilence (1, 8), 22050.0, {}, "X"));
        auto& zone = *p.getZone (z);
        zone.lowVelocity = 10;
        zone.highVelocity = 100;
        zone.zoneGain = 3.0f;
        zone.zonePan = 0.5f;
        zone.zoneTune = 100.0f;
        zone.nativeLoopEnabled = true;
        zone.nativeLoopStart = 0.5;
        zone.workingLoopEnabled = true;
        zone.workingLoopEnd = 5;
        zone.sliceZone = true;
        zone.sliceEdgeFade = false;
        zone.akaiPcm = true;
        zone.zonePlaybackMode = 4;
        zone.akaiEnvelope.filter = true;
        zone.fixedPitch = true;
        zone.zoneVariant = { 1, 2, 3, 4 };
        zone.sliceMode = 1;
    }

    p.setSlicePrograms ({ { 3, 0, 8, 36, {} } });
    zuvRoland::Model model;
    model.tones[1].inUse = true;
    p.setPerformanceModel (model);
    p.setPresetName ("NOVATION PAD");
    p.setPresetMakeupGain (2.0f);
    auto versions = p.getDspVersions();
    versions.engineRevisions[8] = 1;
    p.setDspVersions (versions);

    const char* const disturbed[] = { "sampleStart", "sampleEnd", "loopStart", "loopEnd", "fadeIn", "fadeOut",
                                      "playbackMode", "rootNote", "filterType", "cutoff", "resonance", "karvoMode",
                                      "lfo1Rate", "lfo1Depth", "lfo1Waveform", "lfo1Destination", "lfo2Rate",
                                      "lfo2Depth", "lfo2Waveform", "lfo2Destination", "lfo1Sync", "lfo2Sync",
                                      "lfo1Retrigger", "lfo2Retrigger", "lfo1Phase", "lfo2Phase", "characterDrive",
                                      "characterBits", "characterRate", "polyphony", "glide", "time" };

    for (auto* id : disturbed)
    {
        auto* parameter = p.getValueTreeState().getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (0.5f);
    }

    p.clearSample();

    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numZones; ++i)
    {
        const auto& z = *p.getZone (i);
        SCOPED_TRACE (i);
        ASSERT_EQ (z.zoneName, "NO SAMPLE");
        ASSERT_FALSE (z.inUse);
        ASSERT_EQ (z.sampleBuffer, nullptr);
        ASSERT_EQ (z.sourceRate, 44100.0);
        ASSERT_EQ (z.rootKey, 72);
        ASSERT_EQ (z.lowKey, 0);
        ASSERT_EQ (z.highKey, 127);
        ASSERT_EQ (z.lowVelocity, 0);
        ASSERT_EQ (z.highVelocity, 127);
        ASSERT_EQ (z.zoneGain, 1.0f);
        ASSERT_EQ (z.zonePan, 0.0f);
        ASSERT_EQ (z.zoneTune, 0.0f);
        ASSERT_FALSE (z.nativeLoopEnabled);
        ASSERT_EQ (z.nativeLoopStart, 0.0);
        ASSERT_EQ (z.nativeLoopEnd, 1.0);
        ASSERT_FALSE (z.workingLoopEnabled);
        ASSERT_EQ (z.workingLoopEnd, 0);
        ASSERT_EQ (z.workingLoopMode, 1);
        ASSERT_FALSE (z.sliceZone);
        ASSERT_TRUE (z.sliceEdgeFade);
        ASSERT_FALSE (z.akaiPcm);
        ASSERT_EQ (z.zonePlaybackMode, -1);
        ASSERT_FALSE (z.akaiEnvelope.filter);
    }

    // These belong to the zone's place in the instrument and survive.
    EXPECT_TRUE (p.getZone (3)->fixedPitch);
    EXPECT_EQ (p.getZone (3)->zoneVariant, (ZUVZoneVariant { 1, 2, 3, 4 }));
    EXPECT_EQ (p.getZone (3)->sliceMode, 1);

    EXPECT_EQ (p.getSelectedZone(), 0);
    EXPECT_EQ (p.getCurrentZone(), p.getZone (0));
    EXPECT_EQ (p.getCurrentSampleBuffer(), nullptr);
    EXPECT_EQ (p.getCurrentSampleFile(), juce::File());
    EXPECT_EQ (p.getPresetName(), "INIT PATCH");
    EXPECT_FALSE (p.isNovationStereoMode());
    EXPECT_TRUE (p.getSlicePrograms().empty());
    EXPECT_TRUE (p.getPerformanceModel().empty());
    EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 1.0f);
    EXPECT_EQ (p.getDspVersions().engineRevisions[8], 2);

    struct Expected { const char* id; float value; };
    const Expected expected[] = {
        { "sampleStart", 0 }, { "sampleEnd", 1 }, { "loopStart", 0 }, { "loopEnd", 1 }, { "fadeIn", 0 },
        { "fadeOut", 0 }, { "playbackMode", 0 }, { "rootNote", 72 }, { "filterType", 0 }, { "cutoff", 20000 },
        { "resonance", 0 }, { "karvoMode", 0 }, { "lfo1Rate", 0 }, { "lfo1Depth", 0 }, { "lfo1Waveform", 0 },
        { "lfo1Destination", 0 }, { "lfo2Rate", 0 }, { "lfo2Depth", 0 }, { "lfo2Waveform", 0 },
        { "lfo2Destination", 0 }, { "lfo1Sync", 0 }, { "lfo2Sync", 0 }, { "lfo1Retrigger", 0 },
        { "lfo2Retrigger", 0 }, { "lfo1Phase", 0 }, { "lfo2Phase", 0 }, { "characterDrive", 0 },
        { "characterBits", 2 }, { "characterRate", 44100 }, { "polyphony", 32 }, { "glide", 0 }, { "time", 0 },
    };

    for (const auto& e : expected)
    {
        const float wanted = p.getValueTreeState().getParameterRange (e.id).snapToLegalValue (e.value);
        EXPECT_NEAR (parameter (e.id), wanted, 1.0e-3f * std::max (1.0f, std::abs (wanted))) << e.id;
    }
}

//==============================================================================
TEST_F (SampleInstallation, TooLongOrTooWideAudioFilesAreRefusedWithAMessage)
{
    startSoundingNote();
    const auto before = snapshotZones (p);

    juce::WavAudioFormat wav;
    auto nineChannels = fileNamed ("nine.wav");
    ASSERT_TRUE (writeAudio (wav, nineChannels, *makeSilence (9, 100), 44100.0, 16));

    const juce::String tooLong ("The sample is too long: at most 100000000 frames can be stored.");
    const juce::String tooLarge ("The sample is too large: at most 134217728 samples over all channels can be stored.");

    struct Case { const char* what; int channels; uint32_t frames; juce::String message; };
    const Case cases[] = {
        { "mono, one frame over the frame limit", 1, 100'000'001u, tooLong },
        { "mono, 2^27 frames", 1, 134'217'728u, tooLong },
        { "stereo, one frame over 2^27 samples", 2, 67'108'865u, tooLarge },
        { "five channels over 2^27 samples", 5, 26'843'546u, tooLarge },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto file = fileNamed ("long.wav");
        ASSERT_TRUE (writeLongSilentWav (file, c.channels, c.frames));
        EXPECT_FALSE (p.loadSample (file, true));
        EXPECT_EQ (p.getStatusText(), c.message);
        EXPECT_TRUE (snapshotZones (p) == before);
        EXPECT_TRUE (stillSounding());
    }

    EXPECT_FALSE (p.loadSample (nineChannels, true));
    EXPECT_EQ (p.getStatusText(), "The sample has 9 channels: at most 8 can be stored.");
    EXPECT_TRUE (snapshotZones (p) == before);
    EXPECT_TRUE (stillSounding());
}

TEST_F (SampleInstallation, FilesCutShortLoadTheWholeFramesTheyHold)
{
    // An interrupted download or recording: other programs read the audio that is there.
    constexpr double rate = 44100.0;
    constexpr int frames = 300000;
    const auto tone = makeTone (2, frames, rate);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // A compressed file keeps what decodes before the cut: a prefix of the whole file's decoding,
    // short by the FLAC frame, the MP3 frames or the Ogg pages cut (each some tens of thousands
    // of frames here at most).
    struct Case { const char* name; juce::AudioFormat* format; double kept; };
    const Case cases[] = {
        { "cut.wav", &wav, 0.6 }, { "cut-by-one-byte.wav", &wav, 0.99999 }, { "header-and-a-little.wav", &wav, 0.0001 },
        { "cut.aiff", &aiff, 0.8 }, { "cut.ogg", &ogg, 0.9 }, { "cut-near-end.ogg", &ogg, 0.999 },
        { "cut.flac", &flac, 0.7 }, { "cut-near-end.flac", &flac, 0.999 }, { "cut.mp3", nullptr, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = fileNamed (c.name);

        if (c.format != nullptr)
        {
            ASSERT_TRUE (writeAudio (*c.format, file, *tone, rate, 16));
        }
        else
        {
            auto source = fileNamed ("mp3-source.wav");
            ASSERT_TRUE (writeAudio (wav, source, *tone, rate, 16));
            ASSERT_TRUE (encodeMp3 (source, file)) << "lame is installed by scripts/install-deps.sh";
        }

        ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
        const auto whole = p.getZone (0)->sampleBuffer;
        ASSERT_NE (whole, nullptr);

        const auto fullSize = file.getSize();
        truncateFile (file, c.kept);
        ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
        const auto& cut = *p.getZone (0)->sampleBuffer;
        ASSERT_EQ (cut.getNumChannels(), 2);

        if (c.format != &wav && c.format != &aiff)
        {
            EXPECT_GT (cut.getNumSamples(), c.kept * frames - 80000);
            EXPECT_LT (cut.getNumSamples(), whole->getNumSamples());
        }
        else
        {
            // The data is the last chunk JUCE's writers write: the frames left are the whole
            // four-byte frames between its start and the cut.
            const auto dataStart = fullSize - frames * 4;
            EXPECT_EQ (cut.getNumSamples(), (file.getSize() - dataStart) / 4);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < cut.getNumSamples(); ++i)
                ASSERT_EQ (cut.getSample (ch, i), whole->getSample (ch, i)) << "channel " << ch << ", frame " << i;
    }
}

TEST_F (SampleInstallation, DamagedAudioFilesFailAndLeaveTheInstrumentPlaying)
{
    constexpr double rate = 44100.0;
    const auto tone = makeTone (2, 300000, rate);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;

    const juce::String damaged ("The audio file is damaged or incomplete.");
    const juce::String unreadable ("The file could not be read as audio.");

    // A WAV or AIFF whose data holds not one whole frame is damaged, and so is a FLAC cut inside
    // its first frame; an MP3 cut there holds nothing an MP3 reader finds.
    struct Case { const char* name; juce::AudioFormat* format; double kept; juce::String message; int keptAudioBytes = 0; };
    const Case cases[] = {
        { "cut-in-the-first-frame.flac", &flac, 0.002, damaged },
        { "cut-in-the-first-frame.mp3", nullptr, 0.002, unreadable },
        { "no-frame.wav", &wav, 0.0, damaged, 3 },
        { "no-frame.aiff", &aiff, 0.0, damaged, 3 },
        { "text.wav", nullptr, 0.0, unreadable },
        { "text.flac", nullptr, 0.0, unreadable },
    };

    startSoundingNote();
    const auto before = snapshotZones (p);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = fileNamed (c.name);

        if (c.keptAudioBytes > 0)
        {
            // The header of a 16-bit stereo file (its data the last chunk) and three bytes of its first frame.
            ASSERT_TRUE (writeAudio (*c.format, file, *tone, rate, 16));
            juce::MemoryBlock data;
            file.loadFileAsData (data);
            data.setSize (data.getSize() - (size_t) tone->getNumSamples() * 4 + (size_t) c.keptAudioBytes);
            file.replaceWithData (data.getData(), data.getSize());
        }
        else if (c.kept == 0.0)
        {
            writeJunk (c.name);
        }
        else if (c.format != nullptr)
        {
            ASSERT_TRUE (writeAudio (*c.format, file, *tone, rate, 16));
            truncateFile (file, c.kept);
        }
        else
        {
            auto source = fileNamed ("mp3-source.wav");
            ASSERT_TRUE (writeAudio (wav, source, *tone, rate, 16));

            ASSERT_TRUE (encodeMp3 (source, file)) << "lame is installed by scripts/install-deps.sh";
            truncateFile (file, c.kept);
        }

        EXPECT_FALSE (p.loadSample (file, true));
        EXPECT_EQ (p.getStatusText(), c.message);
        EXPECT_TRUE (snapshotZones (p) == before);
        EXPECT_EQ (p.getSelectedZone(), 0);
        EXPECT_TRUE (stillSounding());
    }
}

TEST_F (SampleInstallation, TheExtensionOrTheContentChoosesTheReader)
{
    // Files for the converter take its lock, which converter tests in other processes hold.
    const fakeconverter::ConverterTestTurn turn;
    struct Case { const char* extension; const char* statusContains; };
    const Case cases[] = {
        { ".wav", "as audio" }, { ".wave", "as audio" }, { ".aif", "as audio" }, { ".aiff", "as audio" },
        { ".flac", "as audio" }, { ".ogg", "as audio" }, { ".mp3", "as audio" }, { ".WAV", "as audio" },
        { ".Mp3", "as audio" },
        { ".ncw", "NCW" }, { ".NCW", "NCW" },
        { ".sf2", "SoundFont" }, { ".SF2", "SoundFont" },
        { ".sfz", "SFZ" }, { ".SFZ", "SFZ" },
        { ".p1", "Akai S1000 program" }, { ".s1", "Akai S1000 sample" }, { ".S1", "Akai S1000 sample" },
        { ".akai", "floppy" }, { ".hki", "floppy" },
        { ".akp", "Z4" }, { ".akm", "Z4" }, { ".z4", "Z4" }, { ".z8", "Z4" }, { ".AKP", "Z4" },
        { ".iff", "ConvertWithMoss" }, { ".8svx", "ConvertWithMoss" }, { ".IFF", "ConvertWithMoss" },
        { ".txt", "ConvertWithMoss" }, { "", "ConvertWithMoss" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extension);
        const auto file = writeJunk (juce::String ("input") + c.extension);
        p.setPresetMakeupGain (2.0f);
        p.getValueTreeState().state.setProperty ("presetPath", "/somewhere/preset.p3ie", nullptr);

        EXPECT_FALSE (p.loadSample (file, true));
        EXPECT_TRUE (p.getStatusText().contains (c.statusContains)) << p.getStatusText();

        // A failed load leaves the makeup gain and the preset path to the preset they belong to.
        EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 2.0f);
        EXPECT_EQ (presetPath(), "/somewhere/preset.p3ie");
    }

    // The Kontakt reader's own message becomes the status text.
    for (const auto* extension : { ".nki", ".img", ".hda", ".snd", ".prg", ".pgr", ".bnk", ".NKI" })
    {
        SCOPED_TRACE (extension);
        ZUVBrovSamplerAudioProcessor processor;
        EXPECT_FALSE (processor.loadSample (writeJunk (juce::String ("input") + extension), true));
        EXPECT_TRUE (processor.getKontaktImportMessage().startsWith ("NKI: "));
        EXPECT_EQ (processor.getStatusText(), processor.getKontaktImportMessage());
    }
}

TEST_F (SampleInstallation, MissingOrEmptyFilesFailWithTheirReasonBeforeAnythingIsTouched)
{
    const auto empty = fileNamed ("empty.wav");
    ASSERT_TRUE (empty.create());
    const auto emptySoundFont = fileNamed ("empty.SF2");
    ASSERT_TRUE (emptySoundFont.create());

    struct Case { juce::File file; const char* status; };
    const Case cases[] = {
        { fileNamed ("missing.wav"), "The file could not be found." },
        { empty, "The file is empty." },
        { emptySoundFont, "The file is empty." },
        { fileNamed ("missing.sf2"), "The file could not be found." },
        { folder, "The file could not be found." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        p.setStatusText ("previous message");
        p.setPresetMakeupGain (2.0f);
        p.getValueTreeState().state.setProperty ("presetPath", "kept", nullptr);

        EXPECT_FALSE (p.loadSample (c.file, true));
        EXPECT_EQ (p.getStatusText(), c.status);
        EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 2.0f);
        EXPECT_EQ (presetPath(), "kept");
    }
}

TEST_F (SampleInstallation, ALoaderThreadLeavesThePresetPathToTheMessageThread)
{
    const auto file = writeToneWav ("tone.wav", 1, 1000, 44100.0);
    p.getValueTreeState().state.setProperty ("presetPath", "kept", nullptr);

    bool loaded = false;
    std::thread loader ([&] { loaded = p.loadSample (file, true); });
    loader.join();

    ASSERT_TRUE (loaded);
    EXPECT_EQ (presetPath(), "kept") << "the loader thread must not write the state itself";

    pumpMessages();
    EXPECT_EQ (presetPath(), "");
}

TEST_F (SampleInstallation, APostedStateWriteNeverOutlivesTheProcessor)
{
    const auto file = writeToneWav ("tone.wav", 1, 1000, 44100.0);

    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_unique<ZUVBrovSamplerAudioProcessor>();
        std::thread loader ([&] { EXPECT_TRUE (processor->loadSample (file, true)); });
        loader.join();

        processor.reset(); // the write is still queued
        pumpMessages();    // and must now do nothing (AddressSanitizer catches any touch)
    }
}
} // namespace

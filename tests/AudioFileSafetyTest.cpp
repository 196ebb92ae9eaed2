#include <gtest/gtest.h>

#include "../fuzz/AudioFileBytes.h"
#include "core/PluginProcessor.h"
#include "formats/RegularFile.h"
#include "presets/Mpg123AudioFormat.h"
#include "support/AllocationCounter.h"
#include "support/AudioFileBytes.h"
#include "support/ReferenceDecoders.h"
#include "support/ScopedTempFolder.h"
#include "support/SignalMeasures.h"
#include "support/WavHeaderOnly.h"
#include "support/ZoneSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>

using namespace audiotest;

namespace
{
const juce::String damaged ("The audio file is damaged or incomplete.");

// The fuzz seeds made here, by name: small valid files of each container JUCE's WAV reader takes,
// with the metadata chunks it reads; an AIFF with Apple Loops tags; a WAV cut inside a chunk after
// its audio; and WAVs the opening refuses from their format chunk, of Ogg Vorbis data (the Ogg seed
// of 22,050 Hz) and of 129 channels.
std::vector<std::pair<std::string, Bytes>> generatedSeeds()
{
    Bytes regionText;
    for (const uint32_t field : { 1u, 16u })
        appendLittleEndian (regionText, field, 4);
    regionText.insert (regionText.end(), { 'r', 'g', 'n', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 'L', 'o', 'o', 'p', 0 });

    const std::vector<Chunk> metadata {
        { "smpl", sampleLoops (1, 1) },
        { "cue ", cuePoints (2, 2) },
        { "LIST", associatedData ({ { "labl", cueText (1, "Start") }, { "note", cueText (2, "End") },
                                    { "ltxt", regionText } }) },
    };

    Bytes tags (4, 0);
    for (const std::string tag : { "Bass", "Single", "Dry" })
    {
        tags.insert (tags.end(), tag.begin(), tag.end());
        tags.resize (tags.size() + 50 - tag.size(), 0);
    }

    auto cutInTrailingChunk = pcmWavFile ({ .frames = 64, .afterData = metadata });
    cutInTrailingChunk.resize (cutInTrailingChunk.size() - 30);

    juce::MemoryBlock ogg;
    juce::File (ZUV_FUZZ_SEEDS).getChildFile ("audio/mono-22050.ogg").loadFileAsData (ogg);
    const auto* oggBytes = static_cast<const uint8_t*> (ogg.getData());

    // One small file of each class the chunk walks once let through to JUCE's readers or refused
    // though sox reads it: 255-bit samples over 64 channels, a format chunk of another layout after
    // the data, a second data chunk cut short, RIFF and RF64 sizes sox reads past, a stub after a
    // whole WAV, labels running past their LIST chunks, a common chunk after the sound data, a
    // negative sound data offset, and AIFF-C of little-endian integers and of 64-bit float.
    const auto stereo = formatChunk (1, 2, 48000, 16);
    const auto wholeWav = containerFile ("RIFF", "WAVE", { { "fmt ", stereo }, { "data", patternedAudio (2, 64, 2) } });
    const auto withTail = [] (Bytes file, std::initializer_list<uint8_t> tail)
    {
        file.insert (file.end(), tail);
        return file;
    };

    auto riffSizeZero = wholeWav;
    putLittleEndian32 (riffSizeZero, 4, 0);

    Bytes wideFormat;
    for (const auto [value, bytes] : { std::pair<uint64_t, int> { 1, 2 }, { 64, 2 }, { 8000, 4 }, { 8000 * 263, 4 }, { 2040, 2 }, { 255, 2 } })
        appendLittleEndian (wideFormat, value, bytes);

    Bytes ds64;
    for (const uint64_t size : { (uint64_t) 0, (uint64_t) -256, (uint64_t) 64 })
        appendLittleEndian (ds64, size, 8);
    appendLittleEndian (ds64, 0, 4);

    Bytes runawayLabel { 'a', 'd', 't', 'l', 'l', 'a', 'b', 'l' };
    appendLittleEndian (runawayLabel, 100000, 4);
    appendLittleEndian (runawayLabel, 1, 4);
    runawayLabel.insert (runawayLabel.end(), { 'A', 0, 0, 0 });
    std::vector<Chunk> labelled (20, Chunk { "LIST", runawayLabel });
    labelled.insert (labelled.begin(), { "fmt ", formatChunk (1, 1, 48000, 16) });
    labelled.push_back ({ "data", patternedAudio (1, 64, 2) });

    const auto sound = [] (const Bytes& audio, uint32_t offset)
    {
        Bytes ssnd;
        appendBigEndian (ssnd, offset, 4);
        appendBigEndian (ssnd, 0, 4);
        ssnd.insert (ssnd.end(), audio.begin(), audio.end());
        return ssnd;
    };

    Bytes doubles;
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto value = float64Sample (c, i);
            uint64_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            appendBigEndian (doubles, (uint32_t) (bits >> 32), 4);
            appendBigEndian (doubles, (uint32_t) bits, 4);
        }

    const auto mono16 = patternedAudio (1, 64, 2);

    return {
        { "wide-samples-64-channels.wav", containerFile ("RIFF", "WAVE", { { "fmt ", wideFormat }, { "data", Bytes (2040 * 2, 1) } }) },
        { "format-after-data.wav", containerFile ("RIFF", "WAVE", { { "fmt ", stereo }, { "data", patternedAudio (2, 64, 2) },
                                                                    { "fmt ", formatChunk (1, 1, 8000, 8) } }) },
        { "second-data-cut.wav", withTail (wholeWav, { 'd', 'a', 't', 'a', 0x40, 0x1f, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { "riff-size-0.wav", riffSizeZero },
        { "rf64-negative-data.wav", containerFile ("RF64", "WAVE", { { "ds64", ds64 }, { "fmt ", stereo },
                                                                    { "data", patternedAudio (2, 64, 2), 0xffffffff } }, 0xffffffffu) },
        { "stub-after.wav", withTail (wholeWav, { 'f', 'm', 't', ' ', 16 }) },
        { "runaway-labels.wav", containerFile ("RIFF", "WAVE", labelled) },
        { "comm-after-sound.aiff", containerFile ("FORM", "AIFF", { { "COMM", commonChunk (1, 64, 16, 44100) }, { "SSND", sound (mono16, 0) },
                                                                    { "COMM", commonChunk (1, 90000, 16, 44100) } }) },
        { "negative-offset.aiff", containerFile ("FORM", "AIFF", { { "COMM", commonChunk (1, 64, 16, 44100) },
                                                                   { "SSND", sound (mono16, (uint32_t) -46) } }) },
        { "sowt.aiff", containerFile ("FORM", "AIFC", { { "COMM", commonChunk (2, 64, 16, 44100, "sowt") },
                                                        { "SSND", sound (patternedAudio (2, 64, 2), 0) } }) },
        { "fl64.aiff", containerFile ("FORM", "AIFC", { { "COMM", commonChunk (2, 64, 64, 44100, "fl64") }, { "SSND", sound (doubles, 0) } }) },
        { "labels-rf64.wav", pcmWavFile ({ .rf64 = true, .frames = 64, .beforeData = metadata }) },
        { "labels-riff.wav", pcmWavFile ({ .frames = 64, .beforeData = metadata }) },
        { "tags.aiff", aiffFile (64, 64, { { "cate", tags } }) },
        { "cut-in-trailing-chunk.wav", cutInTrailingChunk },
        { "vorbis-in-wav.wav", riffWav (formatChunk (0x674f, 1, 22050, 16), Bytes (oggBytes, oggBytes + ogg.getSize())) },
        { "channels-129.wav", riffWav (formatChunk (0xfffe, 129, 8000, 16), Bytes (129 * 2 * 4, 1)) },
    };
}

class AudioFileSafety : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const Bytes& bytes) const { return temp.write (bytes, name); }

    ScopedTempFolder temp { "zuv-audio-safety" };
    ZUVBrovSamplerAudioProcessor p;
};

//==============================================================================
TEST_F (AudioFileSafety, HeadersClaimingMoreThanTheFileHoldsCostNothingOfTheirClaim)
{
    // Audio data claiming more than the file holds is a file cut short: its whole frames load. A
    // metadata chunk claiming more is damage before the audio; after whole audio it is a file cut
    // short inside that chunk, whose audio loads and chunk goes unread. The claim is never allocated.
    struct Case { const char* name; std::function<void (const juce::File&)> writeFile; int frames; };
    const Case cases[] = {
        // 108 bytes, 2^26 stereo frames claimed: exactly 2^27 samples, within every other limit.
        { "claim.wav", [] (const juce::File& f) { writeWavHeaderOnly (f, 2, 1u << 26); }, 16 },
        { "mono-claim.wav", [] (const juce::File& f) { writeWavHeaderOnly (f, 1, 90'000'000u); }, 32 },
        { "float64-claim.wav", [this] (const juce::File& f) {
              write (f.getFileName(), float64WavFile ({ .channels = 2, .frames = 4, .claimedFrames = 1 << 24 })); }, 4 },
        { "claim.aiff", [this] (const juce::File& f) { write (f.getFileName(), aiffFile (1u << 26, 16, {})); }, 16 },
        // RF64's own 64-bit data size, claiming far beyond the file.
        { "rf64-ds64-claim.wav", [this] (const juce::File& f) {
              write (f.getFileName(), pcmWavFile ({ .rf64 = true, .ds64DataBytes = std::numeric_limits<int64_t>::max() })); }, 16 },
        // A cue chunk claiming 2 GiB of cue points, before or after 16 frames of 16-bit audio.
        { "cue-claim.wav", [this] (const juce::File& f) {
              write (f.getFileName(), pcmWavFile ({ .beforeData = { { "cue ", { 0xff, 0xff, 0xff, 0x0f }, 0x7ffffff0 } } })); }, 0 },
        { "cue-claim-after-data.wav", [this] (const juce::File& f) {
              write (f.getFileName(), pcmWavFile ({ .afterData = { { "cue ", { 0xff, 0xff, 0xff, 0x0f }, 0x7ffffff0 } } })); }, 16 },
        // The same in RF64: a sample chunk claiming 2 GiB of 2^31 loops.
        { "rf64-smpl-claim.wav", [this] (const juce::File& f) {
              write (f.getFileName(), pcmWavFile ({ .rf64 = true, .beforeData = { { "smpl", sampleLoops (1u << 31, 0), 0x7ffffff0 } } })); }, 0 },
        { "rf64-smpl-claim-after-data.wav", [this] (const juce::File& f) {
              write (f.getFileName(), pcmWavFile ({ .rf64 = true, .afterData = { { "smpl", sampleLoops (1u << 31, 0), 0x7ffffff0 } } })); }, 16 },
        { "inst-claim.aiff", [this] (const juce::File& f) {
              write (f.getFileName(), aiffFile (16, 16, { { "INST", Bytes (20, 0), 0xffffffff } })); }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        c.writeFile (file);
        ASSERT_LT (file.getSize(), 200);
        const auto before = snapshotZones (p);

        AllocationCounter allocations;
        EXPECT_EQ (p.loadSample (file, true), c.frames > 0);
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 1 << 20);

        if (c.frames == 0)
        {
            EXPECT_EQ (p.getStatusText(), damaged);
            EXPECT_TRUE (snapshotZones (p) == before);
            continue;
        }

        ASSERT_NE (p.getZone (0)->sampleBuffer, nullptr);
        EXPECT_EQ (p.getZone (0)->sampleBuffer->getNumSamples(), c.frames);
    }
}

TEST_F (AudioFileSafety, AiffMarkersCommentsAndTagsArePassedOverUnreadAndCostLittle)
{
    // Apple Loops tags: four bytes, then names in fields of 50 bytes padded with zeros.
    Bytes tags (4, 0);
    for (const std::string tag : { "Bass", "Single", "Dry" })
    {
        tags.insert (tags.end(), tag.begin(), tag.end());
        tags.resize (tags.size() + 50 - tag.size(), 0);
    }

    // 64 KiB without a zero byte: JUCE's reader would copy about 1,300 tags of up to 64 KiB each.
    Bytes endlessTag (65536);
    for (size_t i = 0; i < endlessTag.size(); ++i)
        endlessTag[i] = (uint8_t) "Abc"[i % 3];

    // A tag's first letter as the chunk's last byte: JUCE's reader would look at two more.
    auto tagAtTheEnd = tags;
    tagAtTheEnd.push_back ('B');

    // None of these chunks is parsed: what they claim costs nothing, and only a chunk before the
    // sound data that runs past the end of the file marks a damaged one.
    struct Case { const char* what; std::vector<Chunk> chunks; bool loads; };
    const Case cases[] = {
        { "Apple Loops tags", { { "cate", tags } }, true },
        { "Apple Loops tags that never end", { { "cate", endlessTag } }, true },
        { "an Apple Loops tag starting at the end of its chunk", { { "cate", tagAtTheEnd } }, true },
        { "Apple Loops tags without the four bytes before them", { { "cate", { 0, 0 } } }, true },
        { "an instrument chunk that fits", { { "INST", Bytes (20, 0) } }, true },
        { "65,280 markers claimed in a two-byte chunk", { { "MARK", markers (65280, {}) } }, true },
        { "65,535 comments claimed beside one", { { "COMT", comments (65535) } }, true },
        { "a marker chunk running past the end of the file", { { "MARK", markers (1, { { 3, "A" } }), 1000 } }, false },
        { "two markers and a comment that fit", { { "MARK", markers (2, { { 3, "Start" }, { 12, "End" } }) },
                                                  { "COMT", comments (1) } }, true },
        { "no markers", { { "MARK", markers (0, {}) } }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = write ("markers.aiff", aiffFile (16, 16, c.chunks));
        const auto before = snapshotZones (p);

        AllocationCounter allocations;
        EXPECT_EQ (p.loadSample (file, true), c.loads);
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 1 << 20);

        if (! c.loads)
        {
            EXPECT_EQ (p.getStatusText(), damaged);
            EXPECT_TRUE (snapshotZones (p) == before);
            continue;
        }

        const auto& audio = *p.getZone (0)->sampleBuffer;
        ASSERT_EQ (audio.getNumSamples(), 16);

        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ (audio.getSample (0, i), (float) (i * 100) / 32768.0f) << "frame " << i;
    }
}

TEST_F (AudioFileSafety, WavMetadataRecordsArePassedOverUnreadAndOnlyAChunkCutOffBeforeTheAudioMarksADamagedFile)
{
    Bytes regionText;
    for (const uint32_t field : { 1u, 16u })
        appendLittleEndian (regionText, field, 4);
    regionText.insert (regionText.end(), { 'r', 'g', 'n', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0 });

    // A label whose last byte ends the file, its chunk's length odd and its padding missing:
    // JUCE's reader would look for one more record there for ever.
    auto endingInALabel = associatedData ({ { "labl", cueText (1, "A") } });
    endingInALabel.push_back ('x');

    // The chunks follow the audio data, unless `beforeData`; none is parsed. One after whole audio
    // that the end of the file cuts off is a file cut short: its audio loads, as sox reads it. One
    // before the audio that runs past the end of the file leaves no audio to find.
    struct Case { const char* what; std::vector<Chunk> chunks; bool loads; bool dropLastByte = false; bool beforeData = false; };
    const Case cases[] = {
        { "labels, notes and a text that fit",
          { { "LIST", associatedData ({ { "labl", cueText (1, "Start") }, { "note", cueText (2, "End") }, { "ltxt", regionText } }) } },
          true },
        { "more loops claimed than the sample chunk holds", { { "smpl", sampleLoops (100000, 1) } }, true },
        { "more cue points claimed than the cue chunk holds", { { "cue ", cuePoints (100000, 1) } }, true },
        { "a label too short for its cue point id", { { "LIST", associatedData ({ { "labl", { 1, 0 } } }) } }, true },
        { "a note too short for its cue point id",
          { { "LIST", associatedData ({ { "note", {} } }) } }, true },
        { "a text record too short for its fields", { { "LIST", associatedData ({ { "ltxt", cueText (1, "A") } }) } }, true },
        { "a record header cut off by the end of the file", { { "LIST", endingInALabel } }, true, true },
        { "a sample chunk running past the end of the file", { { "smpl", sampleLoops (1, 1), 1000 } }, true },
        { "a sample chunk running over the data and past the end of the file", { { "smpl", sampleLoops (1, 1), 1000 } },
          false, false, true },
        { "a label too short for its cue point id, before the data",
          { { "LIST", associatedData ({ { "labl", { 1, 0 } } }) } }, true, false, true },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
        for (const bool rf64 : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (rf64 ? " (RF64)" : " (RIFF)"));
            auto bytes = c.beforeData ? pcmWavFile ({ .rf64 = rf64, .beforeData = c.chunks })
                                      : pcmWavFile ({ .rf64 = rf64, .afterData = c.chunks });

            if (c.dropLastByte)
                bytes.pop_back();

            const auto decoded = readAudioFile (formats, write ("metadata.wav", bytes), 1 << 20, ChannelSelection::every);

            if (! c.loads)
            {
                EXPECT_FALSE (decoded);
                EXPECT_EQ (decoded.error, damaged);
                continue;
            }

            ASSERT_TRUE (decoded) << decoded.error;
            expectTheRamp (*decoded.data->audio, 16);
        }
}

TEST_F (AudioFileSafety, XmlInAWavCannotHangOrCrashTheLoad)
{
    // JUCE's XML parser loops for ever on a processing instruction followed by text inside an
    // element, and recurses once per level of nesting.
    const std::string instruction = "<BWFXML><?x?>text</BWFXML>";
    std::string nested;

    for (int i = 0; i < 200000; ++i)
        nested += "<a>";

    const std::string ordinary = "<BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Take</PROJECT></BWFXML>";

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto* chunk : { "iXML", "axml" })
        for (const auto& text : { instruction, nested, ordinary })
            for (const bool rf64 : { false, true })
            {
                SCOPED_TRACE (juce::String (chunk) + ": " + juce::String (text.substr (0, 30)) + (rf64 ? " (RF64)" : ""));
                const auto bytes = pcmWavFile ({ .rf64 = rf64, .beforeData = { { chunk, Bytes (text.begin(), text.end()) } } });
                const auto decoded = readAudioFile (formats, write ("xml.wav", bytes), 1 << 20, ChannelSelection::every);
                ASSERT_TRUE (decoded) << decoded.error;
                expectTheRamp (*decoded.data->audio, 16);
            }
}

TEST_F (AudioFileSafety, SampleSizesTheWavAndAiffReadersCannotCopyAreRefused)
{
    // Fields patched into the generated files: an AIFF's sample size at byte 26 and its sound data
    // chunk's length at byte 42, a WAV's sample size at byte 34.
    const auto aiffOf = [] (uint16_t bits, uint32_t soundBytes)
    {
        auto bytes = aiffFile (16, 16, {});
        bytes[26] = (uint8_t) (bits >> 8);
        bytes[27] = (uint8_t) bits;

        for (int b = 0; b < 4; ++b)
            bytes[42 + (size_t) b] = (uint8_t) (soundBytes >> (24 - 8 * b));

        return bytes;
    };

    auto wav12 = pcmWavFile ({});
    wav12[34] = 12;

    struct Case { const char* what; Bytes bytes; const char* name; };
    const Case cases[] = {
        // Read as 536,870,911 bytes a frame, more than JUCE's reader copies at a time: it loops for ever.
        { "65,535-bit AIFF samples", aiffOf (0xffff, 0xfffffff0u), "wide.aiff" },
        { "12-bit AIFF samples", aiffOf (12, 40), "twelve.aiff" },
        { "12-bit WAV samples", wav12, "twelve.wav" },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto decoded = readAudioFile (formats, write (c.name, c.bytes), 1 << 20, ChannelSelection::every);
        EXPECT_FALSE (decoded);
        EXPECT_EQ (decoded.error, "The file could not be read as audio.");
    }
}

TEST_F (AudioFileSafety, CompressedFilesKeepWhatDecodesWhateverTheirHeadersClaim)
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto smallFlac = encodedWith (flac, flacRamp (1, 16), 44100.0); // about 100 bytes
    const auto longOgg = encodedWith (ogg, flacRamp (2, 100000), 44100.0);

    struct Case
    {
        const char* what;
        Bytes honest, lying;
        int64_t maxFrames = 100'000'000;
        int frames = 16;        // kept, or -1: what the honest file reads as and at most a block more
        juce::String refusal = {};
    };
    const Case cases[] = {
        { "a FLAC of 16 frames claiming 99,999,999", smallFlac, withFlacTotal (smallFlac, 99'999'999) },
        { "a FLAC claiming more than any limit", smallFlac, withFlacTotal (smallFlac, 0xffffffffu) },
        { "a FLAC claiming more than this load's limit", smallFlac, withFlacTotal (smallFlac, 99'999'999), 100 },
        { "a FLAC claiming fewer frames than it holds, read as long as it claims", smallFlac,
          withFlacTotal (smallFlac, 10), 100'000'000, 10 },
        { "a FLAC that does not say its length", smallFlac, withFlacTotal (smallFlac, 0) },
        { "a FLAC longer than this load's limit", smallFlac, smallFlac, 15, 0, sampleTooLongMessage (15) },
        { "an Ogg file of many pages claiming 40,000,000 frames", longOgg, withLastOggGranule (longOgg, 40'000'000),
          100'000'000, -1 },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto extension = c.honest[0] == 'f' ? ".flac" : ".ogg";
        const auto honest = readAudioFile (formats, write (juce::String ("honest") + extension, c.honest), 1 << 20,
                                           ChannelSelection::every);
        ASSERT_TRUE (honest) << honest.error;

        AllocationCounter allocations;
        const auto decoded = readAudioFile (formats, write (juce::String ("lying") + extension, c.lying), c.maxFrames,
                                            ChannelSelection::every);
        // A block of decoding, or the audio kept if larger.
        EXPECT_LE (allocations.getLargestRequest(),
                   std::max ((size_t) 1 << 20, (size_t) honest.data->audio->getNumSamples() * 2 * sizeof (float) + 4096));

        if (c.refusal.isNotEmpty())
        {
            EXPECT_FALSE (decoded);
            EXPECT_EQ (decoded.error, c.refusal);
            continue;
        }

        ASSERT_TRUE (decoded) << decoded.error;
        const auto& expected = *honest.data->audio;
        auto frames = c.frames;

        if (frames < 0)
        {
            frames = expected.getNumSamples();
            EXPECT_GE (decoded.data->audio->getNumSamples(), frames);
            EXPECT_LE (decoded.data->audio->getNumSamples(), frames + 4096);
            juce::AudioBuffer<float> start (decoded.data->audio->getNumChannels(), frames);

            for (int ch = 0; ch < start.getNumChannels(); ++ch)
                start.copyFrom (ch, 0, *decoded.data->audio, ch, 0, frames);

            expectSameAudio (start, expected, frames);
            continue;
        }

        expectSameAudio (*decoded.data->audio, expected, frames);
    }
}

TEST_F (AudioFileSafety, AnSfzOfFlacsClaimingHundredsOfMegabytesLoadsWhatTheyHold)
{
    juce::FlacAudioFormat flac;
    juce::String sfz;

    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numZones; ++i)
    {
        const auto name = "lying" + juce::String (i) + ".flac";
        write (name, withFlacTotal (encodedWith (flac, flacRamp (1, 16), 44100.0), 99'999'999));
        sfz << "<region> sample=" << name << " key=" << juce::String (i % 128) << "\n";
    }

    const auto file = temp.folder.getChildFile ("lying.sfz");
    ASSERT_TRUE (file.replaceWithText (sfz));

    AllocationCounter allocations;
    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
    EXPECT_LT (allocations.getLargestRequest(), (size_t) 4 << 20);

    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numZones; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_NE (p.getZone (i)->sampleBuffer, nullptr);
        EXPECT_EQ (p.getZone (i)->sampleBuffer->getNumSamples(), 16);
    }
}

TEST_F (AudioFileSafety, HonestFilesReadExactlyAsTheirFormatsOwnReadersReadThem)
{
    // Longer than one block of decoding. Silence compresses far beyond what a file's size makes a
    // claim believable for, so it is decoded in blocks that are joined; a ramp and noise are
    // decoded into one buffer of the length their headers claim.
    const auto audio = flacRamp (2, 150000);
    juce::AudioBuffer<float> noise (2, 150000), silence (2, 150000);
    juce::Random random (7);
    silence.clear();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    Mpg123AudioFormat mp3;

    struct Case { const char* name; juce::AudioFormat& reference; Bytes bytes; };
    std::vector<Case> cases {
        { "tone.wav", wav, encodedWith (wav, audio, 44100.0) },
        { "tone.aiff", aiff, encodedWith (aiff, audio, 44100.0) },
        // Every sample size JUCE's writers write, as JUCE's readers (the loads' earlier path) read them.
        { "noise-8.wav", wav, encodedWith (wav, noise, 44100.0, 0, 8) },
        { "noise-24.wav", wav, encodedWith (wav, noise, 44100.0, 0, 24) },
        { "noise-32.wav", wav, encodedWith (wav, noise, 44100.0, 0, 32) },
        { "noise-8.aiff", aiff, encodedWith (aiff, noise, 44100.0, 0, 8) },
        { "noise-24.aiff", aiff, encodedWith (aiff, noise, 44100.0, 0, 24) },
        { "tone.flac", flac, encodedWith (flac, audio, 44100.0) },
        { "noise.flac", flac, encodedWith (flac, noise, 44100.0) },
        { "silence.flac", flac, encodedWith (flac, silence, 44100.0) },
        // JUCE's own Ogg reader, which the loads no longer use.
        { "tone.ogg", ogg, encodedWith (ogg, audio, 44100.0, 5) },
        { "noise.ogg", ogg, encodedWith (ogg, noise, 44100.0, 5) },
        { "silence.ogg", ogg, encodedWith (ogg, silence, 44100.0, 5) },
    };

    // The shared WAVs and AIFFs, as made elsewhere.
    for (const auto* name : { "J8-XTC0.01-C3-V127.aif", "RHDS-C6-V127-7CVT.aif", "WV.WAV", "WV 2.WAV", "root_key_38.wav" })
    {
        juce::MemoryBlock stored;
        ASSERT_TRUE (juce::File (ZUV_SHARED_DATA).getChildFile ("audio").getChildFile (name).loadFileAsData (stored));
        const auto* bytes = static_cast<const uint8_t*> (stored.getData());
        cases.push_back ({ name, juce::String (name).endsWithIgnoreCase (".aif") ? (juce::AudioFormat&) aiff : wav,
                           Bytes (bytes, bytes + stored.getSize()) });
    }

    const auto source = temp.folder.getChildFile ("source.wav");
    const auto encoded = temp.folder.getChildFile ("encoded.mp3");
    source.replaceWithData (cases[0].bytes.data(), cases[0].bytes.size());

    if (encodeMp3 (source, encoded, 192))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (encoded.loadFileAsData (bytes));
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        cases.push_back ({ "tone.mp3", mp3, Bytes (data, data + bytes.getSize()) });
    }

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = readAudioFile (formats, write (c.name, c.bytes), 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (decoded) << decoded.error;

        std::unique_ptr<juce::AudioFormatReader> reader (
            c.reference.createReaderFor (new juce::MemoryInputStream (c.bytes.data(), c.bytes.size(), false), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> expected ((int) reader->numChannels, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&expected, 0, expected.getNumSamples(), 0, true, true));

        EXPECT_EQ (decoded.data->sampleRate, reader->sampleRate);
        expectSameAudio (*decoded.data->audio, expected, expected.getNumSamples());
    }
}

TEST_F (AudioFileSafety, WavAndAiffFilesCutShortOrFollowedByOtherBytesLoadTheFramesSoxReads)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    // Files of 1000 frames (1001 for 8-bit mono, whose data then ends in a pad byte) as JUCE's
    // writers write them, the data chunk last.
    struct Source { const char* name; juce::AudioFormat& format; int channels; int frames; int bits; };
    const Source sources[] = {
        { "16-bit stereo.wav", wav, 2, 1000, 16 }, { "24-bit mono.wav", wav, 1, 1000, 24 },
        { "8-bit mono.wav", wav, 1, 1001, 8 },     { "32-bit stereo.wav", wav, 2, 1000, 32 },
        { "16-bit stereo.aiff", aiff, 2, 1000, 16 }, { "24-bit mono.aiff", aiff, 1, 1000, 24 },
    };

    // A change to the honest file. A cut "inside frame N" leaves N frames; where the sizes are gone,
    // every byte after the data's header is audio (an 8-bit file's pad byte too).
    struct Change { const char* what; std::function<void (Bytes&, bool aiff, size_t dataStart, int frameBytes)> apply; bool sizesGone = false; };
    const std::string id3 = "TAG" + std::string ("Title") + std::string (122, ' ');

    // A chunk after the audio (its name and body for a WAV, then for an AIFF), the container's
    // size counting it, then the file cut inside its body (`kept` bytes of the WAV's, then the AIFF's).
    const auto appendCut = [] (const char* wavName, const char* aiffName, std::function<Bytes (bool isAiff)> body,
                               std::pair<size_t, size_t> kept)
    {
        return [=] (Bytes& f, bool isAiff, size_t, int)
        {
            const auto start = f.size();
            const auto written = body (isAiff);
            appendChunk (f, isAiff ? aiffName : wavName, written, (uint32_t) written.size(), ! isAiff);
            isAiff ? putBigEndian32 (f, 4, (uint32_t) f.size() - 8) : putLittleEndian32 (f, 4, (uint32_t) f.size() - 8);
            const auto cutAt = isAiff ? kept.second : kept.first;
            ASSERT_LT (cutAt, written.size());
            f.resize (start + 8 + cutAt);
        };
    };

    const auto tagBody = [] (bool) { return Bytes (300, 'x'); };
    const auto cueOrMarkers = [] (bool isAiff)
    {
        return isAiff ? markers (3, { { 10, "one" }, { 20, "two" }, { 30, "three" } }) : cuePoints (3, 3);
    };
    // Labels, the second's header 22 bytes into the body; an AIFF's instrument chunk of 20 bytes.
    // (sox refuses an AIFF comment chunk cut short, which ffmpeg reads past, as this reader does.)
    const auto labelsOrInstrument = [] (bool isAiff)
    {
        return isAiff ? Bytes (20, 0) : associatedData ({ { "labl", cueText (1, "Start") }, { "labl", cueText (2, "Middle") } });
    };

    const Change changes[] = {
        { "an ID3v1 tag after the container",
          [&id3] (Bytes& f, bool, size_t, int) { f.insert (f.end(), id3.begin(), id3.end()); } },
        { "a line of text after the container",
          [] (Bytes& f, bool, size_t, int) { for (char ch : std::string ("converted by a tool\n")) f.push_back ((uint8_t) ch); } },
        { "cut inside frame 500", [] (Bytes& f, bool, size_t dataStart, int frameBytes)
          { f.resize (dataStart + (size_t) (500 * frameBytes + frameBytes / 2)); } },
        // ffmpeg writing to a pipe leaves 0xffffffff in a WAV's sizes, sox 0x7f000000 or so in an AIFF's.
        { "the sizes a pipe leaves", [] (Bytes& f, bool isAiff, size_t, int)
          {
              if (isAiff)
              {
                  putBigEndian32 (f, 4, 0x7f000050u);
                  putBigEndian32 (f, chunkAt (f, "COMM", true) + 10, 0x1fc00000u);
                  putBigEndian32 (f, chunkAt (f, "SSND", true) + 4, 0x7f000008u);
              }
              else
              {
                  putLittleEndian32 (f, 4, 0xffffffffu);
                  putLittleEndian32 (f, chunkAt (f, "data", false) + 4, 0xffffffffu);
              }
          }, true },
        { "the sizes a pipe leaves, and cut inside frame 300", [] (Bytes& f, bool isAiff, size_t dataStart, int frameBytes)
          {
              f.resize (dataStart + (size_t) (300 * frameBytes + frameBytes - 1));
              putLittleEndian32 (f, 4, 0xffffffffu);

              if (isAiff)
                  putBigEndian32 (f, 4, 0xffffffffu);
              else
                  putLittleEndian32 (f, chunkAt (f, "data", false) + 4, 0xffffffffu);
          }, true },
        // The audio is whole; what follows it is cut off, as sox reads it.
        { "an ID3 tag chunk after the audio, cut inside it", appendCut ("id3 ", "ID3 ", tagBody, { 100, 100 }) },
        { "cue points or markers after the audio, cut inside them", appendCut ("cue ", "MARK", cueOrMarkers, { 30, 12 }) },
        { "labels (cut in a record's header) or an instrument chunk after the audio",
          appendCut ("LIST", "INST", labelsOrInstrument, { 25, 9 }) },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& source : sources)
    {
        const auto honest = encodedWith (source.format, flacRamp (source.channels, source.frames), 44100.0, 0, source.bits);
        const bool isAiff = &source.format == &aiff;
        const int frameBytes = source.channels * source.bits / 8;
        const auto dataStart = isAiff ? chunkAt (honest, "SSND", true) + 16 : chunkAt (honest, "data", false) + 8;
        ASSERT_EQ (honest.size(), dataStart + (size_t) (source.frames * frameBytes + (source.frames * frameBytes) % 2))
            << source.name << ": the data is the last chunk";

        for (const auto& change : changes)
        {
            SCOPED_TRACE (juce::String (source.name) + ", " + change.what);
            auto bytes = honest;
            change.apply (bytes, isAiff, dataStart, frameBytes);
            const auto file = write (juce::String ("changed.") + (isAiff ? "aiff" : "wav"), bytes);

            const auto expected = readWithSox (file, source.channels);
            ASSERT_TRUE (expected.has_value()) << "sox is installed by scripts/install-deps.sh, and reads the file";
            const auto cutAt = juce::String (change.what).fromLastOccurrenceOf ("frame ", false, false).getIntValue();
            const auto audioBytes = (int) (bytes.size() - dataStart);
            EXPECT_EQ (expected->getNumSamples(), cutAt > 0 ? cutAt : change.sizesGone ? audioBytes / frameBytes : source.frames)
                << "what sox reads";

            AllocationCounter allocations;
            const auto decoded = readAudioFile (formats, file, 1 << 20, ChannelSelection::every);
            ASSERT_TRUE (decoded) << decoded.error;
            EXPECT_LT (allocations.getLargestRequest(), (size_t) 64 << 10);
            expectSameAudio (*decoded.data->audio, *expected, expected->getNumSamples());
        }
    }

    // RF64, whose data size is in its ds64 chunk: a recording cut short keeps what it holds, its
    // XML (which would hang JUCE's parser) hidden all the same.
    const std::string xml = "<BWFXML><?x?>text</BWFXML>";
    const auto cutRf64 = pcmWavFile ({ .rf64 = true, .frames = 64, .beforeData = { { "iXML", Bytes (xml.begin(), xml.end()) } },
                                       .ds64DataBytes = int64_t { 1 } << 40 });
    const auto decoded = readAudioFile (formats, write ("cut.wav", cutRf64), 1 << 20, ChannelSelection::every);
    ASSERT_TRUE (decoded) << decoded.error;
    expectTheRamp (*decoded.data->audio, 64);
}

TEST_F (AudioFileSafety, OggStreamsLoadAsLibvorbisfileDecodesThemStraightFromTheStart)
{
    juce::OggVorbisAudioFormat ogg;
    const auto stream = encodedWith (ogg, flacRamp (2, 150000), 44100.0, 5);
    const auto firstAudioGranule = [] (const Bytes& bytes)
    {
        int64_t first = 0;
        withOggPagesEdited (bytes, [&first] (uint8_t* page) { if (first == 0) first = std::max<int64_t> (0, granulePosition (page)); });
        return first;
    };

    // Every granule position moved by `shift`, as a stream copied out of another (ffmpeg's -ss with
    // -c copy moves them down, so the first page's frames outnumber its position) or one that
    // starts later (moved up); the headers' zeros stay.
    const auto shifted = [] (const Bytes& bytes, int64_t shift)
    {
        return withOggPagesEdited (bytes, [shift] (uint8_t* page)
                                   { if (granulePosition (page) > 0) setGranulePosition (page, granulePosition (page) + shift); });
    };

    // Two streams one after the other, the second with a serial number of its own.
    auto chained = stream;
    const auto second = withOggPagesEdited (encodedWith (ogg, flacRamp (2, 60000), 44100.0, 2), [&stream] (uint8_t* page)
                                            { std::copy_n (stream.data() + 14, 4, page + 14); ++page[14]; });
    chained.insert (chained.end(), second.begin(), second.end());

    auto cut = stream;
    cut.resize (cut.size() * 7 / 10);

    struct Case { const char* what; Bytes bytes; };
    const Case cases[] = {
        { "a stream of many pages", stream },
        { "a stream copied out of a longer one", shifted (stream, 100 - firstAudioGranule (stream)) },
        { "a stream starting one second in", shifted (stream, 44100) },
        { "two streams chained", chained },
        { "a stream cut short inside a page", cut },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        double rate = 0.0;
        const auto expected = decodedStraight (c.bytes, rate);
        ASSERT_GT (expected.getNumSamples(), 10000);

        const auto decoded = readAudioFile (formats, write ("stream.ogg", c.bytes), 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->sampleRate, rate);
        expectSameAudio (*decoded.data->audio, expected, expected.getNumSamples());
    }

    // A stream whose pages claim more than this load can store is refused before it is decoded.
    AllocationCounter allocations;
    const auto tooLong = readAudioFile (formats, write ("long.ogg", stream), 1000, ChannelSelection::every);
    EXPECT_FALSE (tooLong);
    EXPECT_EQ (tooLong.error, sampleTooLongMessage (1000));
    EXPECT_LT (allocations.getLargestRequest(), (size_t) 256 << 10);
}

// The first `frames` frames of the audio.
juce::AudioBuffer<float> startOf (const juce::AudioBuffer<float>& audio, int frames)
{
    juce::AudioBuffer<float> start (audio.getNumChannels(), frames);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        start.copyFrom (c, 0, audio, c, 0, frames);

    return start;
}

TEST_F (AudioFileSafety, Mp3AndFlacFilesCutShortLoadWhatTheirOwnDecodersDecode)
{
    // A 4 s stereo tone, encoded by lame (VBR and CBR, each with its LAME tag promising the whole
    // length) and by flac -8 (frames of 4096), then cut as a download is cut. mpg123 decodes the
    // frames that are there, the encoder's delay left out; flac -d -F the whole frames before the
    // cut. Each is the start of the whole file's decoding, and loads as that, sample for sample.
    const auto source = temp.folder.getChildFile ("source.wav");
    ASSERT_TRUE (writeWav (source, 2, 176400, 44100.0));

    struct Encoding { const char* name; juce::StringArray arguments; };
    const Encoding encodings[] = {
        { "vbr.mp3", { "lame", "--quiet", "-V", "4" } },
        { "cbr.mp3", { "lame", "--quiet", "-b", "128" } },
        { "best.flac", { "flac", "-8", "--silent", "-f", "-o" } },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& encoding : encodings)
    {
        const auto whole = temp.folder.getChildFile (encoding.name);
        const bool flac = whole.hasFileExtension ("flac");
        auto encode = encoding.arguments;

        if (flac)
            encode.addArray ({ whole.getFullPathName(), source.getFullPathName() });
        else
            encode.addArray ({ source.getFullPathName(), whole.getFullPathName() });

        juce::ChildProcess encoder;
        ASSERT_TRUE (encoder.start (encode) && encoder.waitForProcessToFinish (60000) && encoder.getExitCode() == 0)
            << encoding.name << ": lame and flac are installed by scripts/install-deps.sh";

        const auto wholeDecoded = readAudioFile (formats, whole, 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (wholeDecoded) << wholeDecoded.error;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));

        for (const double kept : { 0.45, 0.52, 0.6 })
        {
            SCOPED_TRACE (juce::String (encoding.name) + " cut at " + juce::String (kept));
            const auto* data = static_cast<const uint8_t*> (bytes.getData());
            const auto cut = write (juce::String ("cut.") + (flac ? "flac" : "mp3"),
                                    Bytes (data, data + (size_t) ((double) bytes.getSize() * kept)));
            const auto raw = temp.folder.getChildFile ("cut.raw");
            const auto expected = flac ? decodedByTool ({ "flac", "-d", "-F", "--silent", "-f", "--force-raw-format",
                                                          "--endian=little", "--sign=signed", "-o", raw.getFullPathName(),
                                                          cut.getFullPathName() },
                                                        raw, 2, true)
                                       : decodedByTool ({ "mpg123", "-q", "-e", "f32", "-O", raw.getFullPathName(),
                                                          cut.getFullPathName() },
                                                        raw, 2, false);
            ASSERT_TRUE (expected.has_value()) << "flac and mpg123 are installed by scripts/install-deps.sh";
            const auto frames = expected->getNumSamples();
            ASSERT_GT (frames, 176400 * kept / 2);
            ASSERT_LT (frames, 176400);

            const auto decoded = readAudioFile (formats, cut, 1 << 20, ChannelSelection::every);
            ASSERT_TRUE (decoded) << decoded.error;
            expectSameAudio (*decoded.data->audio, *expected, frames);
            expectSameAudio (*decoded.data->audio, startOf (*wholeDecoded.data->audio, frames), frames);
        }
    }
}

TEST_F (AudioFileSafety, ChainedOggStreamsLoadTheirLinksUpToTheFirstThatChanges)
{
    juce::OggVorbisAudioFormat ogg;
    const auto first = encodedWith (ogg, flacRamp (2, 60000), 44100.0, 5);

    // A link of its own serial number, to follow `first`.
    const auto link = [&first] (const Bytes& stream, int serialStep)
    {
        return withOggPagesEdited (stream, [&first, serialStep] (uint8_t* page)
                                   { std::copy_n (first.data() + 14, 4, page + 14); page[14] = (uint8_t) (page[14] + serialStep); });
    };

    const auto like = link (encodedWith (ogg, flacRamp (2, 30000), 44100.0, 5), 1);
    const auto otherRate = link (encodedWith (ogg, flacRamp (2, 30000), 22050.0, 5), 2);
    const auto mono = link (encodedWith (ogg, flacRamp (1, 30000), 44100.0, 5), 3);

    // Pages from the first whose header type says so, found by walking the pages.
    const auto pagesOf = [] (const Bytes& stream, const std::function<bool (size_t index)>& keep)
    {
        Bytes kept;
        size_t index = 0;

        withOggPagesEdited (stream, [&] (uint8_t* page)
        {
            size_t size = 27 + page[26];
            for (size_t i = 0; i < page[26]; ++i)
                size += page[27 + i];

            if (keep (index++))
                kept.insert (kept.end(), page, page + size);
        });

        return kept;
    };

    // A link whose set-up header is lost (its second page, holding the comment and set-up
    // headers), and one whose header pages are lost, which libvorbisfile passes over as pages of
    // another stream; and an Opus link: its head, tags and an audio packet, a page each.
    const auto setUpLost = pagesOf (like, [] (size_t index) { return index != 1; });
    const auto headless = pagesOf (like, [] (size_t index) { return index >= 2; });
    Bytes opus;

    for (const auto& [sequence, packet] : { std::pair { 0, std::string ("OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0", 19) },
                                            std::pair { 1, std::string ("OpusTags\0\0\0\0\0\0\0\0", 16) },
                                            std::pair { 2, std::string (40, '\x7f') } })
    {
        const auto page = opus.size();
        opus.insert (opus.end(), { 'O', 'g', 'g', 'S', 0, (uint8_t) (sequence == 0 ? 2 : 0) });
        appendLittleEndian (opus, sequence == 2 ? 960 : 0, 8);
        appendLittleEndian (opus, 0x5a5a, 4);
        appendLittleEndian (opus, (uint64_t) sequence, 4);
        appendLittleEndian (opus, 0, 4);
        opus.insert (opus.end(), { 1, (uint8_t) packet.size() });
        opus.insert (opus.end(), packet.begin(), packet.end());
        setOggChecksum (opus, page, opus.size() - page);
    }

    const auto joined = [] (std::initializer_list<Bytes> links)
    {
        Bytes out;
        for (const auto& l : links)
            out.insert (out.end(), l.begin(), l.end());
        return out;
    };

    struct Case { const char* what; Bytes chain; std::vector<Bytes> expectedLinks; };
    const Case cases[] = {
        { "links alike", joined ({ first, like }), { first, like } },
        { "a second link of another rate", joined ({ first, otherRate, like }), { first } },
        { "a third link of other channels", joined ({ first, like, mono }), { first, like } },
        { "a second link whose set-up header is lost", joined ({ first, setUpLost, like }), { first } },
        { "pages of a link whose headers are lost, between two links", joined ({ first, headless, like }), { first, like } },
        { "a second link of Opus", joined ({ first, opus, like }), { first } },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each link decoded on its own, straight, as libvorbisfile decodes it.
        juce::AudioBuffer<float> expected (2, 0);

        for (const auto& l : c.expectedLinks)
        {
            double rate = 0.0;
            const auto decoded = decodedStraight (l, rate);
            const auto at = expected.getNumSamples();
            expected.setSize (2, at + decoded.getNumSamples(), true);

            for (int ch = 0; ch < 2; ++ch)
                expected.copyFrom (ch, at, decoded, ch, 0, decoded.getNumSamples());
        }

        const auto decoded = readAudioFile (formats, write ("chain.ogg", c.chain), 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->sampleRate, 44100.0);
        expectSameAudio (*decoded.data->audio, expected, expected.getNumSamples());
    }
}

TEST_F (AudioFileSafety, AnOggThatOverflowsLibvorbisfileAfterASeekIsReadWithoutOne)
{
    // With Debian's libvorbisfile 1.3.7, reading this stream after seeking back to its start
    // overflows a heap buffer. Decoded straight through, its holes passed over, it is read as
    // libvorbisfile reads it then.
    const auto file = juce::File (ZUV_SHARED_DATA).getChildFile ("hostile/ogg-seek-then-read-overflow.ogg");
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    const auto* bytes = static_cast<const uint8_t*> (stored.getData());
    double rate = 0.0;
    const auto expected = decodedStraight (Bytes (bytes, bytes + stored.getSize()), rate);

    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
    EXPECT_EQ (p.getZone (0)->sourceRate, rate);
    expectSameAudio (*p.getZone (0)->sampleBuffer, expected, expected.getNumSamples());
}

TEST_F (AudioFileSafety, PipesAndDevicesNamedAsSamplesFailTheLoadWithoutBlocking)
{
    const auto folder = temp.folder;

    for (const auto* name : { "pipe.wav", "pipe.mp3", "pipe.flac" })
        ASSERT_EQ (::mkfifo (folder.getChildFile (name).getFullPathName().toRawUTF8(), 0600), 0);

    ASSERT_EQ (::symlink ("/dev/zero", folder.getChildFile ("zero.wav").getFullPathName().toRawUTF8()), 0);

    struct Case { const char* sample; bool viaSfz; };
    const Case cases[] = { { "pipe.wav", true }, { "pipe.mp3", true }, { "pipe.flac", true },
                           { "zero.wav", true }, { "pipe.wav", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sample) + (c.viaSfz ? " named in an SFZ" : " loaded itself"));
        const auto sample = folder.getChildFile (c.sample);
        auto file = sample;

        if (c.viaSfz)
        {
            file = folder.getChildFile ("pipe.sfz");
            file.replaceWithText (juce::String ("<region> sample=") + c.sample + "\n");
        }

        const auto started = std::chrono::steady_clock::now();
        auto processor = std::make_unique<ZUVBrovSamplerAudioProcessor>();
        auto load = std::async (std::launch::async, [&] { return processor->loadSample (file, true); });

        if (load.wait_for (std::chrono::seconds (2)) != std::future_status::ready)
        {
            // A writer lets the blocked open go on, so the test ends instead of hanging.
            const int writer = ::open (sample.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            load.wait();
            ::close (writer);
            ADD_FAILURE() << "the load blocked on the pipe";
        }

        EXPECT_FALSE (load.get());
        processor.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    }

    // The status says why, for the pipe named in an SFZ.
    const auto sfz = folder.getChildFile ("why.sfz");
    sfz.replaceWithText ("<region> sample=pipe.wav\n");
    auto load = std::async (std::launch::async, [&] { return p.loadSample (sfz, true); });
    ASSERT_EQ (load.wait_for (std::chrono::seconds (2)), std::future_status::ready);
    EXPECT_FALSE (load.get());
    EXPECT_TRUE (p.getStatusText().contains (notARegularFileMessage())) << p.getStatusText();
}

// What a decoded MP3 must be: the encoded tone at its rate, channels and exact length (gapless).
void expectTheEncodedTone (const juce::AudioBuffer<float>& audio, int channels, int frames, double rate)
{
    ASSERT_EQ (audio.getNumChannels(), channels);
    ASSERT_EQ (audio.getNumSamples(), frames);

    // Lossy coding smears the edges; the body matches the tone in place, with no delay. lame
    // encodes these tones about 5 % quieter (its own decoder agrees), so the level is fitted first.
    const int margin = 1152;

    for (int c = 0; c < channels; ++c)
    {
        double product = 0.0, power = 0.0;

        for (int i = margin; i < frames - margin; ++i)
        {
            product += audio.getSample (c, i) * (double) toneSample (c, i, rate);
            power += std::pow (toneSample (c, i, rate), 2.0);
        }

        const double gain = product / power;
        double error = 0.0;

        for (int i = margin; i < frames - margin; ++i)
            error += std::pow (audio.getSample (c, i) - gain * toneSample (c, i, rate), 2.0);

        EXPECT_NEAR (gain, 1.0, 0.1) << "channel " << c;
        EXPECT_LT (std::sqrt (error / power), 0.02) << "channel " << c;
    }
}

TEST_F (AudioFileSafety, Mp3FilesDecodeGaplessAtTheirRateChannelsAndLength)
{
    struct Case { double rate; int channels; int frames; int kbps; };
    const Case cases[] = {
        { 44100.0, 2, 22050, 192 }, // MPEG-1
        { 48000.0, 1, 12345, 128 },
        { 32000.0, 2, 16000, 128 },
        { 22050.0, 1, 11025, 64 }, // MPEG-2
        { 24000.0, 2, 9000, 96 },
        { 8000.0, 1, 4000, 32 }, // MPEG-2.5
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channels");
        const auto wav = temp.folder.getChildFile ("source.wav");
        const auto mp3 = temp.folder.getChildFile ("tone.mp3");
        ASSERT_TRUE (writeWav (wav, c.channels, c.frames, c.rate));

        if (! encodeMp3 (wav, mp3, c.kbps))
            GTEST_SKIP() << "lame is not installed";

        ASSERT_TRUE (p.loadSample (mp3, true));
        EXPECT_DOUBLE_EQ (p.getZone (0)->sourceRate, c.rate);
        expectTheEncodedTone (*p.getZone (0)->sampleBuffer, c.channels, c.frames, c.rate);

        // The same bytes from memory read the same.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        Mpg123AudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, c.rate);
        juce::AudioBuffer<float> fromMemory ((int) reader->numChannels, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&fromMemory, 0, fromMemory.getNumSamples(), 0, true, true));
        expectTheEncodedTone (fromMemory, c.channels, c.frames, c.rate);

        // A read from the middle lands on the frame it asks for (neighbours differ by over 0.01);
        // decoding again from an earlier frame may change the last bits.
        juce::AudioBuffer<float> middle ((int) reader->numChannels, 100);
        ASSERT_TRUE (reader->read (&middle, 0, 100, c.frames / 2, true, true));

        for (int i = 0; i < 100; ++i)
            ASSERT_NEAR (middle.getSample (0, i), fromMemory.getSample (0, c.frames / 2 + i), 1.0e-4f) << "frame " << i;
    }
}

TEST_F (AudioFileSafety, AnMp3TagClaimingMoreThanTheFileHoldsCostsNothing)
{
    const auto wav = temp.folder.getChildFile ("source.wav");
    const auto mp3 = temp.folder.getChildFile ("tone.mp3");
    ASSERT_TRUE (writeWav (wav, 1, 11025, 44100.0));

    if (! encodeMp3 (wav, mp3, 128))
        GTEST_SKIP() << "lame is not installed";

    juce::MemoryBlock encoded;
    ASSERT_TRUE (mp3.loadFileAsData (encoded));

    // An ID3v2.4 tag of 100 bytes, its size in the header's four 7-bit bytes.
    const auto tagged = [&encoded] (uint32_t claimedSize)
    {
        Bytes bytes { 'I', 'D', '3', 4, 0, 0, (uint8_t) ((claimedSize >> 21) & 0x7f), (uint8_t) ((claimedSize >> 14) & 0x7f),
                      (uint8_t) ((claimedSize >> 7) & 0x7f), (uint8_t) (claimedSize & 0x7f) };
        bytes.resize (bytes.size() + 100, 0);
        const auto* data = static_cast<const uint8_t*> (encoded.getData());
        bytes.insert (bytes.end(), data, data + encoded.getSize());
        return bytes;
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    const auto plain = readAudioFile (formats, mp3, 1 << 20, ChannelSelection::every);
    ASSERT_TRUE (plain) << plain.error;

    // An honest tag is passed over: the audio reads as without it.
    const auto honest = readAudioFile (formats, write ("honest.mp3", tagged (100)), 1 << 20, ChannelSelection::every);
    ASSERT_TRUE (honest) << honest.error;
    expectSameAudio (*honest.data->audio, *plain.data->audio, plain.data->audio->getNumSamples());

    // A tag claiming 256 MB costs nothing of that size.
    AllocationCounter allocations;
    const auto lying = readAudioFile (formats, write ("lying.mp3", tagged (0x0fffffff)), 1 << 20, ChannelSelection::every);
    EXPECT_LT (allocations.getLargestRequest(), (size_t) 4 << 20);
    EXPECT_FALSE (lying);
}

TEST_F (AudioFileSafety, AnMp3PlaysAtThePitchOfTheKey)
{
    constexpr double rate = 44100.0;
    const auto wav = temp.folder.getChildFile ("source.wav");
    const auto mp3 = temp.folder.getChildFile ("tone.mp3");
    ASSERT_TRUE (writeWav (wav, 1, 88200, rate));

    if (! encodeMp3 (wav, mp3, 192))
        GTEST_SKIP() << "lame is not installed";

    p.prepareToPlay (rate, 512);
    ASSERT_TRUE (p.loadSample (mp3, true));
    ASSERT_EQ (p.getZoneRootNote (0), 60);

    struct Case { int note; double frequency; };
    const Case cases[] = { { 60, 441.0 }, { 72, 882.0 }, { 55, 441.0 * std::pow (2.0, -5.0 / 12.0) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        std::vector<float> heard;
        juce::AudioBuffer<float> block (2, 512);

        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 100), 0);

            block.clear();
            p.processBlock (block, midi);
            heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, c.note), 0);

        for (int b = 0; b < 40; ++b)
        {
            block.clear();
            p.processBlock (block, off);
            off.clear();
        }

        const std::vector<float> body (heard.begin() + 4096, heard.end());
        EXPECT_NEAR (measureFrequency (body.data(), (int) body.size(), rate), c.frequency, 0.5);
    }
}

TEST_F (AudioFileSafety, JunkNamedMp3IsRefusedAndTheCallersStreamStaysItsOwn)
{
    const Bytes junk (4000, 0x5a);
    juce::MemoryInputStream stream (junk.data(), junk.size(), false);
    Mpg123AudioFormat format;
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_EQ (stream.getTotalLength(), 4000); // still there to use

    EXPECT_FALSE (p.loadSample (write ("junk.mp3", junk), true));
    EXPECT_EQ (p.getStatusText(), "The file could not be read as audio.");
}

TEST_F (AudioFileSafety, SixtyFourBitFloatWavFilesReadAsFloatOrAreRefusedWithTheReason)
{
    const juce::String unreadable ("The file could not be read as audio.");
    const Bytes oddChunk (7, 0x2a);

    struct Case { const char* what; Float64Wav wav; juce::String refusal = {}; int kept = -1; /* -1: every frame */ };
    const Case cases[] = {
        { "stereo, format tag 3", {} },
        { "mono, extensible float", { .channels = 1, .formatTag = 0xfffe } },
        { "three channels, extensible float, odd-sized chunks around fmt",
          { .channels = 3, .formatTag = 0xfffe, .beforeFormat = oddChunk, .beforeData = oddChunk } },
        { "eight channels, 1000 frames", { .channels = 8, .frames = 1000 } },
        { "nine channels", { .channels = 9 }, tooManyChannelsMessage (9) },
        // A file cut short keeps its whole frames.
        { "the last three frames cut off", { .droppedBytes = 3 * 16, .beforeData = Bytes (200, 0) }, {}, 61 },
        { "half a sample cut off", { .droppedBytes = 4 }, {}, 63 },
        { "64-bit integers, format tag 1", { .formatTag = 1 }, unreadable },
        { "64-bit extensible with the PCM sub-format", { .formatTag = 0xfffe, .floatSubFormat = false }, unreadable },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = float64WavFile (c.wav);
        const auto file = write ("float64.wav", bytes);
        AllocationCounter allocations;
        const auto decoded = readAudioFile (formats, file, int64_t { 1 } << 20, ChannelSelection::every);
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 1 << 20);

        if (c.refusal.isNotEmpty())
        {
            EXPECT_FALSE (decoded);
            EXPECT_EQ (decoded.error, c.refusal);
            continue;
        }

        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->sampleRate, 48000.0);
        const auto& audio = *decoded.data->audio;
        const auto frames = c.kept < 0 ? c.wav.frames : c.kept;
        ASSERT_EQ (audio.getNumChannels(), c.wav.channels);
        ASSERT_EQ (audio.getNumSamples(), frames);

        for (int ch = 0; ch < c.wav.channels; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (audio.getSample (ch, i), (float) float64Sample (ch, i)) << "channel " << ch << ", frame " << i;
    }
}

TEST_F (AudioFileSafety, SamplesThatAreNotFiniteNumbersReadAsSilence)
{
    const Float64Wav wav { .channels = 2, .frames = 8 };
    auto bytes = float64WavFile (wav);
    const auto dataStart = bytes.size() - (size_t) (wav.channels * wav.frames * 8);

    // Frame, channel and the value stored there; 1e300 has no float and becomes infinity.
    const std::tuple<int, int, double> bad[] = {
        { 0, 0, std::numeric_limits<double>::quiet_NaN() }, { 1, 1, std::numeric_limits<double>::infinity() },
        { 2, 0, -std::numeric_limits<double>::infinity() }, { 3, 1, 1.0e300 },
    };

    for (const auto& [frame, channel, value] : bad)
        std::memcpy (bytes.data() + dataStart + (size_t) ((frame * wav.channels + channel) * 8), &value, 8);

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    const auto decoded = readAudioFile (formats, write ("not-finite.wav", bytes), 1 << 20, ChannelSelection::every);
    ASSERT_TRUE (decoded) << decoded.error;

    for (int ch = 0; ch < wav.channels; ++ch)
        for (int i = 0; i < wav.frames; ++i)
        {
            const bool replaced = std::any_of (std::begin (bad), std::end (bad), [&] (const auto& b)
                                               { return std::get<0> (b) == i && std::get<1> (b) == ch; });
            EXPECT_EQ (decoded.data->audio->getSample (ch, i), replaced ? 0.0f : (float) float64Sample (ch, i))
                << "channel " << ch << ", frame " << i;
        }
}

TEST_F (AudioFileSafety, TheSharedSixtyFourBitWavetableLoadsEverySampleAsStored)
{
    const auto file = juce::File (ZUV_SHARED_DATA).getChildFile ("audio/wavetable_with_loop_at_endings.wav");
    juce::MemoryBlock stored;
    ASSERT_TRUE (file.loadFileAsData (stored));
    const Bytes bytes (static_cast<const uint8_t*> (stored.getData()),
                       static_cast<const uint8_t*> (stored.getData()) + stored.getSize());

    // What the file says it holds: mono IEEE float doubles at 48 kHz.
    const auto fmt = riffChunk (bytes, "fmt ");
    const auto data = riffChunk (bytes, "data");
    ASSERT_TRUE (fmt.has_value() && data.has_value());
    ASSERT_GE (fmt->size(), 16u);
    EXPECT_EQ ((*fmt)[0] | (*fmt)[1] << 8, 3);
    EXPECT_EQ ((*fmt)[2] | (*fmt)[3] << 8, 1);
    EXPECT_EQ ((*fmt)[14] | (*fmt)[15] << 8, 64);
    ASSERT_EQ (data->size(), 4096u * 8u);

    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
    EXPECT_DOUBLE_EQ (p.getZone (0)->sourceRate, 48000.0);
    const auto& audio = *p.getZone (0)->sampleBuffer;
    ASSERT_EQ (audio.getNumChannels(), 1);
    ASSERT_EQ (audio.getNumSamples(), 4096);

    float peak = 0.0f;

    for (int i = 0; i < 4096; ++i)
    {
        const auto expected = (float) littleEndianDouble (data->data() + 8 * i);
        ASSERT_EQ (audio.getSample (0, i), expected) << "frame " << i;
        peak = std::max (peak, std::abs (expected));
    }

    EXPECT_GT (peak, 0.01f) << "the wavetable is not silence";
}

// Every seed of the audio-file fuzz target, through the target's own entry: each is a real file
// that reads as the audio it holds, with no sanitizer report.
TEST_F (AudioFileSafety, EveryFuzzSeedReadsAsTheAudioItHolds)
{
    const juce::File seeds (ZUV_FUZZ_SEEDS);
    const auto shared = juce::File (ZUV_SHARED_DATA).getChildFile ("audio");

    struct Case { juce::File file; int channels; int frames; double rate; const char* refusal = nullptr; };
    const Case cases[] = {
        { seeds.getChildFile ("audio/stereo-44100.mp3"), 2, 4410, 44100.0 },
        { seeds.getChildFile ("audio/mono-22050.mp3"), 1, 3307, 22050.0 },
        { seeds.getChildFile ("audio/mono-8000.mp3"), 1, 2000, 8000.0 },
        { seeds.getChildFile ("audio/mono-22050.ogg"), 1, 4410, 22050.0 },
        // Written by ffmpeg with a page every 0.1 s; the same cut inside its third audio page; two
        // streams chained by cat; a stream ffmpeg copied out of a longer one with -ss 0.5 -c copy
        // (its first page's position below its frames, its last claiming 2^32 more).
        { seeds.getChildFile ("audio/stereo-44100.ogg"), 2, 44100, 44100.0 },
        { seeds.getChildFile ("audio/cut-44100.ogg"), 2, 9920, 44100.0 },
        { seeds.getChildFile ("audio/chained-8000.ogg"), 1, 8000, 8000.0 },
        { seeds.getChildFile ("audio/copied-out-22050.ogg"), 1, 44032, 22050.0 },
        // oggenc's links of 5,512 and 2,205 frames at 22,050 Hz mono, cat after each other: then a
        // link of 11,025 Hz; a stereo link; ffmpeg's Opus, then a like link. Each stops at the change.
        { seeds.getChildFile ("audio/chain-rate-changes-22050.ogg"), 1, 7717, 22050.0 },
        { seeds.getChildFile ("audio/chain-channels-change-22050.ogg"), 1, 5512, 22050.0 },
        { seeds.getChildFile ("audio/chain-then-opus-22050.ogg"), 1, 5512, 22050.0 },
        // lame -V 4 and flac -8 of half a second of 441 Hz, cut at 55 % and 70 %: what mpg123 and
        // flac -d -F decode of them.
        { seeds.getChildFile ("audio/cut-vbr-22050.mp3"), 1, 5807, 22050.0 },
        // lame's files of a 441 Hz tone, damaged: tagged (-V 4, -b 128) with the last frame lost,
        // one byte short, 2 KiB zeroed in the middle, the last 40 % zeroed; one tagged frame then
        // 4 KB of junk holding copies of its frame header; untagged (-t) cut inside a frame. What
        // mpg123 -e f32 decodes of them.
        { seeds.getChildFile ("audio/mp3-tagged-last-frame-lost-22050.mp3"), 1, 25967, 22050.0 },
        { seeds.getChildFile ("audio/mp3-tagged-one-byte-short-44100.mp3"), 2, 12719, 44100.0 },
        { seeds.getChildFile ("audio/mp3-tagged-zeros-in-middle-22050.mp3"), 1, 12719, 22050.0 },
        { seeds.getChildFile ("audio/mp3-tagged-last-40-percent-zeroed-22050.mp3"), 1, 16175, 22050.0 },
        { seeds.getChildFile ("audio/mp3-junk-after-tagged-frame-44100.mp3"), 1, 6201, 44100.0 },
        { seeds.getChildFile ("audio/mp3-untagged-cut-inside-frame-8000.mp3"), 1, 2304, 8000.0 },
        { seeds.getChildFile ("audio/cut-inside-frame-22050.flac"), 1, 4096, 22050.0 },
        // Damaged and odd FLACs: what flac -d -F decodes of them, up to the length a STREAMINFO states.
        { seeds.getChildFile ("audio/flac-byte-flipped-frame.flac"), 1, 4000, 8000.0 },
        { seeds.getChildFile ("audio/flac-zeroed-frame.flac"), 1, 4000, 8000.0 },
        { seeds.getChildFile ("audio/flac-first-frame-missing.flac"), 1, 3424, 8000.0 },
        { seeds.getChildFile ("audio/flac-varying-blocks-missing-frame.flac"), 2, 1059, 44100.0 },
        { seeds.getChildFile ("audio/flac-eight-channels-24-bit.flac"), 8, 232, 44100.0 },
        { seeds.getChildFile ("audio/flac-total-2pow32-plus-10.flac"), 2, 276, 44100.0 },
        { seeds.getChildFile ("audio/flac-total-zero-constant-65536.flac"), 2, 262144, 44100.0 },
        { seeds.getChildFile ("audio/flac-frame-number-jumps.flac"), 2, 192, 44100.0 },
        { seeds.getChildFile ("audio/flac-layout-changes-mid-stream.flac"), 2, 256, 44100.0 },
        { seeds.getChildFile ("audio/cut-in-trailing-chunk.wav"), 1, 64, 48000.0 },
        { seeds.getChildFile ("audio/vorbis-in-wav.wav"), 1, 0, 0.0, "The file could not be read as audio." },
        { seeds.getChildFile ("audio/channels-129.wav"), 129, 0, 0.0, "The sample has 129 channels: at most 8 can be stored." },
        { seeds.getChildFile ("audio/markers.aiff"), 1, 200, 44100.0 },
        { shared.getChildFile ("J8-XTC0.01-C3-V127.aif"), 2, 186368, 44100.0 },
        { shared.getChildFile ("RHDS-C6-V127-7CVT.aif"), 2, 125952, 48000.0 },
        { shared.getChildFile ("WV.WAV"), 1, 735, 48000.0 },
        { shared.getChildFile ("WV 2.WAV"), 1, 182, 48000.0 },
        { shared.getChildFile ("root_key_38.wav"), 1, 2198, 44100.0 },
        { shared.getChildFile ("root_key_62.wav"), 1, 2198, 44100.0 },
        { shared.getChildFile ("root_key_38.flac"), 1, 2198, 44100.0 },
        { shared.getChildFile ("root_key_62.flac"), 1, 2198, 44100.0 },
        { shared.getChildFile ("kick.flac"), 1, 44012, 44100.0 },
        { seeds.getChildFile ("audio/stereo-float64.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/labels-rf64.wav"), 1, 64, 48000.0 },
        { seeds.getChildFile ("audio/labels-riff.wav"), 1, 64, 48000.0 },
        { seeds.getChildFile ("audio/tags.aiff"), 1, 64, 44100.0 },
        // A 441 Hz tone (toneSample) encoded by JUCE's FLAC writer.
        { seeds.getChildFile ("audio/mono-22050.flac"), 1, 9000, 22050.0 },
        { shared.getChildFile ("wavetable_with_loop_at_endings.wav"), 1, 4096, 48000.0 }, // 64-bit float
        { seeds.getChildFile ("audio/wide-samples-64-channels.wav"), 64, 0, 0.0, "The file could not be read as audio." },
        { seeds.getChildFile ("audio/format-after-data.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/second-data-cut.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/riff-size-0.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/rf64-negative-data.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/stub-after.wav"), 2, 64, 48000.0 },
        { seeds.getChildFile ("audio/runaway-labels.wav"), 1, 64, 48000.0 },
        { seeds.getChildFile ("audio/comm-after-sound.aiff"), 1, 64, 44100.0 },
        { seeds.getChildFile ("audio/negative-offset.aiff"), 1, 0, 0.0, "The audio file is damaged or incomplete." },
        { seeds.getChildFile ("audio/sowt.aiff"), 2, 64, 44100.0 },
        { seeds.getChildFile ("audio/fl64.aiff"), 2, 64, 44100.0 },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);
    int seedFiles = 0;

    for (const auto& folder : { seeds.getChildFile ("audio"), shared })
        seedFiles += folder.getNumberOfChildFiles (juce::File::findFiles);

    EXPECT_EQ (seedFiles, (int) std::size (cases)) << "each seed names what it holds here";

    for (const auto& [name, bytes] : generatedSeeds())
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock stored;
        ASSERT_TRUE (seeds.getChildFile ("audio").getChildFile (name).loadFileAsData (stored));
        EXPECT_TRUE (stored.matches (bytes.data(), bytes.size())) << "the seed is generatedSeeds()'s, written out";
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (c.file.loadFileAsData (bytes));

        const auto decoded = readAudioBytes (formats, temp.folder, static_cast<const uint8_t*> (bytes.getData()),
                                             bytes.getSize(), int64_t { 1 } << 20);

        if (c.refusal != nullptr)
        {
            EXPECT_FALSE (decoded);
            EXPECT_EQ (decoded.error, c.refusal);
            continue;
        }

        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->audio->getNumChannels(), c.channels);
        EXPECT_EQ (decoded.data->audio->getNumSamples(), c.frames);
        EXPECT_EQ (decoded.data->sampleRate, c.rate);

        float peak = 0.0f;

        for (int ch = 0; ch < c.channels; ++ch)
            peak = std::max (peak, decoded.data->audio->getMagnitude (ch, 0, c.frames));

        EXPECT_GT (peak, 0.01f) << "the audio is not silence";
        EXPECT_LE (peak, 1.05f);
    }
}
} // namespace

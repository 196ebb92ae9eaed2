// WAV and AIFF files are read by the opening's own chunk walks: the first audio chunk in the layout
// of the first format chunk before it, every field of that chunk checked, other chunks passed over
// by their lengths. Each file class below once crashed, hung or misread JUCE's readers, or was
// refused though sox reads it; each must answer a sample load, an SFZ region and a Kontakt import
// within a second and without a large allocation, refused or loaded as sox reads it.

#include "core/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/AudioFileBytes.h"
#include "support/KontaktFixtures.h"
#include "support/ScopedTempFolder.h"
#include "support/ZoneSnapshot.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace audiotest;

namespace
{
const juce::String damaged ("The audio file is damaged or incomplete.");
const juce::File hostileReaders = juce::File (ZUV_SHARED_DATA).getChildFile ("hostile-readers");

Bytes fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return Bytes (bytes, bytes + block.getSize());
}

// A 16-bit mono 48 kHz format chunk with the given fields patched in.
Bytes wavFormat (int channels, uint32_t rate, uint32_t byteRate, int blockAlign, int bits)
{
    Bytes fmt;
    for (const auto [value, bytes] : { std::pair<uint64_t, int> { 1, 2 }, { (uint64_t) channels, 2 }, { rate, 4 },
                                       { byteRate, 4 }, { (uint64_t) blockAlign, 2 }, { (uint64_t) bits, 2 } })
        appendLittleEndian (fmt, value, bytes);
    return fmt;
}

Bytes pcm16 (int channels, int frames) { return patternedAudio (channels, frames, 2); }

Bytes wav16 (int channels) { return formatChunk (1, channels, 48000, 16); }

Bytes joined (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// 65,535 markers of 8 bytes each (id, position, an empty padded name).
Bytes manyMarkers()
{
    Bytes body;
    appendBigEndian (body, 65535, 2);

    for (uint32_t i = 0; i < 65535; ++i)
    {
        appendBigEndian (body, i + 1, 2);
        appendBigEndian (body, i, 4);
        body.insert (body.end(), { 0, 0 });
    }

    return body;
}

// 2,000 LIST chunks of associated data, each of 20 bytes holding one label whose length runs
// far past its LIST.
std::vector<Chunk> runawayLabels()
{
    Bytes list { 'a', 'd', 't', 'l', 'l', 'a', 'b', 'l' };
    appendLittleEndian (list, 100000, 4);
    appendLittleEndian (list, 1, 4);
    list.insert (list.end(), { 'A', 0, 0, 0 });
    return std::vector<Chunk> (2000, Chunk { "LIST", list });
}

struct Case
{
    const char* what;
    Bytes bytes;
    const char* extension;
    int channels;                          // the file's
    juce::String refusal = {};             // empty: loads as sox reads it
    juce::String refusalOfTwo = {};        // where the first two channels are kept, if other
    std::optional<Bytes> soxReference = {}; // what sox is to read, where sox refuses the file itself
};

std::vector<Case> fileClasses()
{
    const auto formatThenData = [] (const Bytes& fmt, const Bytes& data, std::vector<Chunk> after = {})
    {
        std::vector<Chunk> chunks { { "fmt ", fmt }, { "data", data } };
        chunks.insert (chunks.end(), after.begin(), after.end());
        return containerFile ("RIFF", "WAVE", chunks);
    };

    const auto wholeWav = formatThenData (wav16 (2), pcm16 (2, 1000));
    const auto aiffOf = [] (std::vector<Chunk> chunks, const char* type = "AIFF") { return containerFile ("FORM", type, chunks); };
    const auto sound = [] (int channels, int frames, uint32_t offset = 0)
    {
        Bytes ssnd;
        appendBigEndian (ssnd, offset, 4);
        appendBigEndian (ssnd, 0, 4);
        return joined (ssnd, pcm16 (channels, frames));
    };

    // A second data chunk, cut short after two frames.
    auto secondDataCut = joined (wholeWav, { 'd', 'a', 't', 'a', 0x40, 0x1f, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 });

    // An RF64 of 1,000 stereo frames whose ds64 chunk states the sizes given.
    const auto rf64 = [] (uint64_t riffSize, uint64_t dataSize)
    {
        Bytes ds64;
        appendLittleEndian (ds64, riffSize, 8);
        appendLittleEndian (ds64, dataSize, 8);
        appendLittleEndian (ds64, 1000, 8);
        appendLittleEndian (ds64, 0, 4);
        return containerFile ("RF64", "WAVE", { { "ds64", ds64 }, { "fmt ", wav16 (2) }, { "data", pcm16 (2, 1000), 0xffffffff } },
                              0xffffffffu);
    };

    const auto withRiffSize = [] (Bytes file, uint32_t size)
    {
        putLittleEndian32 (file, 4, size);
        return file;
    };

    // What sox reads of the AIFF with a COMM cut short after its sound data: the file without it.
    const auto aiffAudio = aiffOf ({ { "COMM", commonChunk (1, 500, 16, 44100) }, { "SSND", sound (1, 500) } });
    auto commCutAfter = joined (aiffAudio, { 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 2, 0, 1 });
    putBigEndian32 (commCutAfter, 4, (uint32_t) commCutAfter.size() - 8);

    auto negativeOffset = aiffOf ({ { "COMM", commonChunk (1, 500, 16, 44100) }, { "SSND", sound (1, 500, (uint32_t) -46) } });

    const auto aiffTooMany = tooManyChannelsMessage (1441);
    const auto unreadable = unreadableAudioMessage();

    return {
        // Sums in JUCE's WAV reader: a division of INT_MIN by -1; a frame size that wraps, read 0
        // frames a turn; 255-bit samples read with a stride from the byte rate.
        { "the 244-byte WAV whose byte rate divides by -1", fileBytes (hostileReaders.getChildFile ("wav-244-bytes-byte-rate-divides-by-minus-one.wav")),
          ".wav", 1, unreadable },
        { "the 444-byte WAV of 256-bit frames", fileBytes (hostileReaders.getChildFile ("wav-444-bytes-256-bit-frames-read-none.wav")),
          ".wav", 1, unreadable },
        { "64 channels of 255 bits", formatThenData (wavFormat (64, 8000, 8000 * 263, 2040, 255), Bytes (2040 * 4, 1)), ".wav", 64,
          unreadable },
        { "a block align other than the frame's size", formatThenData (wavFormat (2, 48000, 192000, 6, 16), pcm16 (2, 30)), ".wav", 2,
          damaged },
        { "a rate of 0", formatThenData (wavFormat (1, 0, 0, 2, 16), pcm16 (1, 30)), ".wav", 1,
          "The audio file has no valid sample rate." },
        // JUCE's AIFF reader: channels it reads 0 frames of a turn; a version chunk that stops its
        // walk; markers it walks one by one; a common chunk after the sound data.
        { "the AIFF of 1,441 channels", fileBytes (hostileReaders.getChildFile ("aiff-1441-channels.aiff")), ".aiff", 1441,
          aiffTooMany, "The sample has 1441 channels: at most 128 can be read." },
        { "the AIFF-C whose version chunk is of another version", fileBytes (hostileReaders.getChildFile ("aifc-fver-other-version.aiff")),
          ".aiff", 1 },
        { "ten chunks of 65,535 markers", aiffOf ({ { "COMM", commonChunk (1, 100, 16, 44100) }, { "MARK", manyMarkers() },
                                                   { "MARK", manyMarkers() }, { "MARK", manyMarkers() }, { "MARK", manyMarkers() },
                                                   { "MARK", manyMarkers() }, { "MARK", manyMarkers() }, { "MARK", manyMarkers() },
                                                   { "MARK", manyMarkers() }, { "MARK", manyMarkers() }, { "MARK", manyMarkers() },
                                                   { "SSND", sound (1, 100) } }),
          ".aiff", 1 },
        { "sound data followed by a common chunk claiming more frames",
          aiffOf ({ { "COMM", commonChunk (1, 500, 16, 44100) }, { "SSND", sound (1, 500) }, { "COMM", commonChunk (1, 90000, 16, 44100) } }),
          ".aiff", 1 },
        { "sound data followed by a common chunk cut short", commCutAfter, ".aiff", 1, {}, {}, aiffAudio },
        { "a sound data offset of -46", negativeOffset, ".aiff", 1, damaged },
        // JUCE's walk of associated data.
        { "2,000 labels running past their LIST chunks",
          [&] {
              auto chunks = runawayLabels();
              chunks.insert (chunks.begin(), { "fmt ", wav16 (1) });
              chunks.push_back ({ "data", pcm16 (1, 1000) });
              return containerFile ("RIFF", "WAVE", chunks);
          }(),
          ".wav", 1 },
        // WAVs sox reads that loaded wrong or not at all.
        { "a format chunk of another layout after the data",
          formatThenData (wav16 (2), pcm16 (2, 1000), { { "fmt ", formatChunk (1, 1, 8000, 8) } }), ".wav", 2 },
        { "a second data chunk cut short", secondDataCut, ".wav", 2 },
        { "a RIFF size of 0", withRiffSize (wholeWav, 0), ".wav", 2 },
        { "a RIFF size of 4", withRiffSize (wholeWav, 4), ".wav", 2 },
        { "an RF64 whose ds64 RIFF size is 0", rf64 (0, 4000), ".wav", 2 },
        { "an RF64 whose ds64 data size is negative", rf64 (4100, (uint64_t) -4000), ".wav", 2 },
        { "a whole WAV followed by 5 bytes of \"fmt \"", joined (wholeWav, { 'f', 'm', 't', ' ', 16 }), ".wav", 2 },
        { "a whole WAV followed by 7 bytes of \"data\"", joined (wholeWav, { 'd', 'a', 't', 'a', 16, 0, 0 }), ".wav", 2 },
        { "a whole WAV followed by 6 bytes of \"data\"", joined (wholeWav, { 'd', 'a', 't', 'a', 16, 0 }), ".wav", 2 },
    };
}

class WavAndAiffReading : public ::testing::Test
{
protected:
    // Runs a load, checking it takes under a second and no allocation of 64 MiB or more.
    template <typename Load>
    bool timed (Load&& load)
    {
        AllocationCounter allocations;
        const auto started = std::chrono::steady_clock::now();
        const bool loaded = load();
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (1));
        EXPECT_LT (allocations.getLargestRequest(), (size_t) 64 << 20);
        return loaded;
    }

    ScopedTempFolder temp { "zuv-wav-aiff" };
};

TEST_F (WavAndAiffReading, EveryFileClassIsRefusedOrLoadsAsSoxReadsItThroughEveryWayIn)
{
    for (const auto& c : fileClasses())
    {
        SCOPED_TRACE (c.what);
        const auto sample = temp.write (c.bytes, juce::String ("sample") + c.extension);
        std::optional<juce::AudioBuffer<float>> expected;

        if (c.refusal.isEmpty())
        {
            const auto reference = c.soxReference ? temp.write (*c.soxReference, juce::String ("reference") + c.extension) : sample;
            expected = readWithSox (reference, c.channels);
            ASSERT_TRUE (expected.has_value() && expected->getNumSamples() > 0) << "sox reads the file";

            if (c.soxReference)
                EXPECT_FALSE (readWithSox (sample, c.channels).has_value()) << "sox refuses the file itself";
        }

        // A sample loaded itself keeps every channel.
        {
            ZUVBrovSamplerAudioProcessor p;
            const bool loaded = timed ([&] { return p.loadSample (sample, true); });
            ASSERT_EQ (loaded, c.refusal.isEmpty()) << p.getStatusText();

            if (loaded)
                expectSameAudio (*p.getZone (0)->sampleBuffer, *expected, expected->getNumSamples());
            else
                EXPECT_EQ (p.getStatusText(), c.refusal);
        }

        // An SFZ region keeps the first two.
        {
            ZUVBrovSamplerAudioProcessor p;
            const auto sfz = temp.folder.getChildFile ("region.sfz");
            ASSERT_TRUE (sfz.replaceWithText (juce::String ("<region> sample=sample") + c.extension + "\n"));
            const auto refusal = c.refusalOfTwo.isNotEmpty() ? c.refusalOfTwo : c.refusal;
            const bool loaded = timed ([&] { return p.loadSample (sfz, true); });
            ASSERT_EQ (loaded, refusal.isEmpty()) << p.getStatusText();

            if (loaded)
            {
                const auto& audio = *p.getZone (0)->sampleBuffer;
                ASSERT_EQ (audio.getNumChannels(), std::min (c.channels, 2));
                ASSERT_EQ (audio.getNumSamples(), expected->getNumSamples());

                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        ASSERT_EQ (audio.getSample (ch, i), expected->getSample (ch, i)) << ch << ", " << i;
            }
            else
            {
                EXPECT_TRUE (p.getStatusText().contains (refusal)) << p.getStatusText();
            }
        }

        // A Kontakt import levels what it loads.
        {
            using namespace kontakttest;
            ZUVBrovSamplerAudioProcessor p;
            const auto instrument = temp.folder.getChildFile ("Library/Instruments/Pad.nki");
            writeText (instrument, "nki");
            const auto mapped = temp.folder.getChildFile (juce::String ("Library/Samples/Mapped") + c.extension);
            mapped.getParentDirectory().createDirectory();
            ASSERT_TRUE (mapped.replaceWithData (c.bytes.data(), c.bytes.size()));
            p.setKontaktMappingTool (writeMappingTool (temp.folder.getChildFile ("tool"), instrument,
                                                       fileLine (0, mapped.getFileName()) + zoneLine (0, 0, 127, 60)));
            const bool loaded = timed ([&] { return p.loadKontaktInstrumentGroup (instrument, {}, {}, false); });
            ASSERT_EQ (loaded, c.refusal.isEmpty()) << p.getKontaktImportMessage();

            if (loaded)
            {
                const auto& audio = *p.getZone (0)->sampleBuffer;
                ASSERT_EQ (audio.getNumChannels(), c.channels);
                ASSERT_EQ (audio.getNumSamples(), expected->getNumSamples());
                const auto gain = audio.getMagnitude (0, audio.getNumSamples()) / expected->getMagnitude (0, audio.getNumSamples());

                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        ASSERT_NEAR (audio.getSample (ch, i), expected->getSample (ch, i) * gain, 1.0e-5f) << ch << ", " << i;
            }
            else if (c.refusal != unreadableAudioMessage())
            {
                EXPECT_TRUE (p.getKontaktImportMessage().contains (c.refusal)) << p.getKontaktImportMessage();
            }
        }
    }
}

TEST_F (WavAndAiffReading, EveryEncodingThatLoadedLoadsAsSoxReadsIt)
{
    // Files sox writes of a tone and noise in each encoding, and read back by sox. sox rounds 32-bit
    // integers to float half up where JUCE's conversion, which the loads keep, rounds half to even,
    // and takes 64-bit float through 32-bit integers: those agree to within that rounding.
    struct Encoding { const char* what; juce::StringArray options; const char* extension; int channels; bool rounded = false; };
    const Encoding encodings[] = {
        { "8-bit unsigned WAV", { "-e", "unsigned-integer", "-b", "8" }, ".wav", 1 },
        { "16-bit WAV", { "-e", "signed-integer", "-b", "16" }, ".wav", 2 },
        { "24-bit WAV", { "-e", "signed-integer", "-b", "24" }, ".wav", 2 },
        { "32-bit WAV", { "-e", "signed-integer", "-b", "32" }, ".wav", 1, true },
        { "32-bit float WAV", { "-e", "floating-point", "-b", "32" }, ".wav", 2 },
        { "64-bit float WAV", { "-e", "floating-point", "-b", "64" }, ".wav", 2, true },
        { "extensible 24-bit WAV of 6 channels", { "-e", "signed-integer", "-b", "24" }, ".wav", 6 },
        { "8-bit AIFF", { "-e", "signed-integer", "-b", "8" }, ".aiff", 1 },
        { "16-bit AIFF", { "-e", "signed-integer", "-b", "16" }, ".aiff", 2 },
        { "24-bit AIFF", { "-e", "signed-integer", "-b", "24" }, ".aiff", 2 },
        { "32-bit AIFF", { "-e", "signed-integer", "-b", "32" }, ".aiff", 1, true },
        { "AIFF-C fl32", { "-e", "floating-point", "-b", "32", "-t", "aifc" }, ".aiff", 2 },
        { "AIFF-C fl64", { "-e", "floating-point", "-b", "64", "-t", "aifc" }, ".aiff", 2, true },
        { "AIFF-C NONE", { "-e", "signed-integer", "-b", "16", "-t", "aifc" }, ".aiff", 2 },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    const auto expectRead = [&] (const juce::File& file, const juce::File& reference, int channels, bool rounded)
    {
        const auto expected = readWithSox (reference, channels);
        ASSERT_TRUE (expected.has_value());
        const auto decoded = readAudioFile (formats, file, 1 << 20, ChannelSelection::every);
        ASSERT_TRUE (decoded) << decoded.error;
        EXPECT_EQ (decoded.data->sampleRate, 44100.0);

        if (! rounded)
            return expectSameAudio (*decoded.data->audio, *expected, expected->getNumSamples());

        const auto& audio = *decoded.data->audio;
        ASSERT_EQ (audio.getNumChannels(), channels);
        ASSERT_EQ (audio.getNumSamples(), expected->getNumSamples());

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR (audio.getSample (c, i), expected->getSample (c, i), 1.0e-7f) << c << ", " << i;
    };

    for (const auto& e : encodings)
    {
        SCOPED_TRACE (e.what);
        const auto file = temp.folder.getChildFile (juce::String ("encoded") + e.extension);
        file.deleteFile();
        juce::StringArray command { "sox", "-n", "-r", "44100", "-c", juce::String (e.channels) };
        command.addArray (e.options);
        command.addArray ({ file.getFullPathName(), "synth", "0.05", "sine", "441", "whitenoise", "gain", "-3" });

        ASSERT_TRUE (ranToTheEnd (command)) << command.joinIntoString (" ");
        expectRead (file, file, e.channels, e.rounded);
    }

    // sox writes no AIFF-C "sowt": little-endian 16-bit samples read as the same samples big-endian.
    SCOPED_TRACE ("AIFF-C sowt");
    const auto audio = patternedAudio (2, 500, 2);
    auto swapped = audio;

    for (size_t i = 0; i < swapped.size(); i += 2)
        std::swap (swapped[i], swapped[i + 1]);

    const auto aifc = [] (const char* compression, const Bytes& samples)
    {
        Bytes ssnd (8, 0);
        ssnd.insert (ssnd.end(), samples.begin(), samples.end());
        return containerFile ("FORM", "AIFC", { { "COMM", commonChunk (2, 500, 16, 44100, compression) }, { "SSND", ssnd } });
    };

    expectRead (temp.write (aifc ("sowt", swapped), "sowt.aiff"), temp.write (aifc ("NONE", audio), "none.aiff"), 2, false);
}
} // namespace

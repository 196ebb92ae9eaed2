#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/AudioFileOpening.h"
#include "presets/AudioFileReader.h"
#include "presets/LibFlacAudioFormat.h"
#include "support/AllocationCounter.h"
#include "support/ReferenceDecoders.h"
#include "support/ScopedTempFolder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

// FLAC decoded by libFLAC straight from the start, against flac 1.4.2 (-d, and -d -F for damaged
// and cut files), JUCE's own FLAC reader for honest files, and streams written here frame by
// frame where a layout must be exact: variable block sizes, frames of another layout than
// STREAMINFO's, lengths the header does not say, and frames that decode to billions of samples.

namespace
{
using Bytes = std::vector<uint8_t>;

// Bits written most significant first, as FLAC lays them out.
struct BitWriter
{
    Bytes bytes;
    int used = 8; // bits of the last byte

    void put (uint64_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b)
        {
            if (used == 8)
            {
                bytes.push_back (0);
                used = 0;
            }

            if ((value >> b & 1) != 0)
                bytes.back() |= (uint8_t) (0x80 >> used);

            ++used;
        }
    }
};

uint8_t crc8 (const uint8_t* data, size_t size)
{
    uint8_t crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (uint8_t) ((crc & 0x80) != 0 ? crc << 1 ^ 0x07 : crc << 1);
    }

    return crc;
}

uint16_t crc16 (const uint8_t* data, size_t size)
{
    uint16_t crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (uint16_t) (data[i] << 8);

        for (int bit = 0; bit < 8; ++bit)
            crc = (uint16_t) ((crc & 0x8000) != 0 ? crc << 1 ^ 0x8005 : crc << 1);
    }

    return crc;
}

struct StreamInfo
{
    int rate = 44100, channels = 2, bits = 16;
    uint64_t total = 0; // 36 bits
    int minBlock = 4096, maxBlock = 4096;
};

// "fLaC" and a STREAMINFO block, the last metadata block.
Bytes flacHeader (const StreamInfo& info)
{
    BitWriter body;
    body.put ((uint64_t) info.minBlock, 16);
    body.put ((uint64_t) info.maxBlock, 16);
    body.put (0, 48); // frame sizes unknown
    body.put ((uint64_t) info.rate, 20);
    body.put ((uint64_t) info.channels - 1, 3);
    body.put ((uint64_t) info.bits - 1, 5);
    body.put (info.total, 36);
    body.put (0, 64);
    body.put (0, 64); // no MD5
    Bytes out { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 };
    out.insert (out.end(), body.bytes.begin(), body.bytes.end());
    return out;
}

// One frame of a stream written here: its number (a frame index, or with variable blocking the
// first sample's), independent channels of VERBATIM subframes (CONSTANT ones if `constant`, each
// channel's first sample), the sample size stated in the header as the code for 8, 16 or 24 bits
// (or 0 for STREAMINFO's), and the rate as 44.1 kHz.
Bytes flacFrame (uint64_t number, bool variable, const std::vector<std::vector<int>>& channels, int bits, bool constant = false)
{
    const auto blockSize = channels[0].size();
    Bytes header { 0xff, (uint8_t) (variable ? 0xf9 : 0xf8), (uint8_t) (7 << 4 | 9) };
    const int bitsCode = bits == 8 ? 1 : bits == 16 ? 4 : bits == 24 ? 6 : 0;
    header.push_back ((uint8_t) ((channels.size() - 1) << 4 | (size_t) bitsCode << 1));

    // The number, UTF-8 coded up to 36 bits.
    if (number < 0x80)
    {
        header.push_back ((uint8_t) number);
    }
    else
    {
        int extra = 1;

        while (number >= (uint64_t) 1 << (5 * extra + 6))
            ++extra;

        header.push_back ((uint8_t) ((0xff00 >> (extra + 1) & 0xff) | number >> (6 * extra)));

        for (int b = extra - 1; b >= 0; --b)
            header.push_back ((uint8_t) (0x80 | (number >> (6 * b) & 0x3f)));
    }

    header.push_back ((uint8_t) ((blockSize - 1) >> 8));
    header.push_back ((uint8_t) (blockSize - 1));
    header.push_back (crc8 (header.data(), header.size()));

    BitWriter body;
    body.bytes = header;

    for (const auto& samples : channels)
    {
        body.put (constant ? 0 : 1 << 1, 8); // padding bit, type, no wasted bits

        for (size_t i = 0; i < (constant ? 1 : samples.size()); ++i)
            body.put ((uint64_t) (uint32_t) samples[i], bits);
    }

    auto frame = body.bytes;
    const auto crc = crc16 (frame.data(), frame.size());
    frame.push_back ((uint8_t) (crc >> 8));
    frame.push_back ((uint8_t) crc);
    return frame;
}

// Channel c, sample i of the streams written here: a tone that never rests at zero.
int toneValue (int channel, int64_t i, int bits)
{
    const auto peak = (double) ((1 << (bits - 1)) - 1) * 0.5 / (channel + 1);
    return (int) std::lround (peak * std::sin (6.283185307179586 * 441.0 * (channel + 1) * (double) i / 44100.0)) | 1;
}

// A stream written here of frames of the given sizes, each frame its own position of the tone.
struct WrittenStream
{
    Bytes bytes;
    std::vector<size_t> frameStarts; // and the end of the last frame
};

WrittenStream writtenStream (const std::vector<int>& sizes, bool variable, int channels = 2, int bits = 16)
{
    int64_t total = 0;

    for (auto size : sizes)
        total += size;

    StreamInfo info { 44100, channels, bits, (uint64_t) total, *std::min_element (sizes.begin(), sizes.end()),
                      *std::max_element (sizes.begin(), sizes.end()) };
    WrittenStream stream { flacHeader (info), {} };
    int64_t at = 0;

    for (size_t f = 0; f < sizes.size(); ++f)
    {
        std::vector<std::vector<int>> samples ((size_t) channels);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < sizes[f]; ++i)
                samples[(size_t) c].push_back (toneValue (c, at + i, bits));

        stream.frameStarts.push_back (stream.bytes.size());
        const auto frame = flacFrame (variable ? (uint64_t) at : f, variable, samples, bits);
        stream.bytes.insert (stream.bytes.end(), frame.begin(), frame.end());
        at += sizes[f];
    }

    stream.frameStarts.push_back (stream.bytes.size());
    return stream;
}

// Where the frames of a FLAC start (and where the last ends), found as libFLAC decodes them.
std::vector<size_t> frameStartsOf (const Bytes& flac)
{
    struct Walk
    {
        const Bytes& bytes;
        size_t at = 0;
        std::vector<size_t> starts;
        FLAC__StreamDecoder* decoder = nullptr;
    } walk { flac };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte* buffer, size_t* bytes, void* data)
    {
        auto& w = *static_cast<Walk*> (data);
        *bytes = std::min (*bytes, w.bytes.size() - w.at);
        std::memcpy (buffer, w.bytes.data() + w.at, *bytes);
        w.at += *bytes;
        return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    };
    const auto write = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const*, void*)
    { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    const auto tell = [] (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = static_cast<Walk*> (data)->at;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    };

    walk.decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream (walk.decoder, read, nullptr, tell, nullptr, nullptr, write, nullptr, error, &walk);
    FLAC__stream_decoder_process_until_end_of_metadata (walk.decoder);

    for (;;)
    {
        FLAC__uint64 position = 0;
        FLAC__stream_decoder_get_decode_position (walk.decoder, &position);

        if (! FLAC__stream_decoder_process_single (walk.decoder)
            || FLAC__stream_decoder_get_state (walk.decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            break;

        walk.starts.push_back ((size_t) position);
    }

    FLAC__stream_decoder_delete (walk.decoder);
    walk.starts.push_back (flac.size());
    return walk.starts;
}

// What a reader decodes, as integers (left-justified, as it gives them), read straight through in
// reads of `block` frames with one more channel, marked, that shows where the decoding stopped.
struct Decoded
{
    std::vector<std::vector<int>> samples; // per channel, if kept
    bool opened = false;
    int64_t length = 0;                     // the reader's lengthInSamples
    int bits = 0;
    int64_t decoded = 0;

    int64_t frames() const { return decoded; }
};

Decoded decodedBy (juce::AudioFormat& format, const Bytes& bytes, int64_t upTo = int64_t { 1 } << 26, int block = 10000,
                   bool keep = true)
{
    Decoded out;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));

    if (reader == nullptr)
        return out;

    out.opened = true;
    out.length = reader->lengthInSamples;
    out.bits = (int) reader->bitsPerSample;
    const auto channels = (size_t) reader->numChannels;
    out.samples.resize (channels);
    std::vector<std::vector<int>> buffers (channels + 1, std::vector<int> ((size_t) block));
    std::vector<int*> pointers;

    for (auto& b : buffers)
        pointers.push_back (b.data());

    for (int64_t at = 0; at < upTo;)
    {
        std::fill (buffers.back().begin(), buffers.back().end(), 1);
        const auto asked = (int) std::min<int64_t> (block, upTo - at);

        if (! reader->readSamples (pointers.data(), (int) channels + 1, 0, at, asked))
            break;

        const auto decoded = (int) (std::find (buffers.back().begin(), buffers.back().begin() + asked, 0) - buffers.back().begin());

        for (size_t c = 0; c < channels && keep; ++c)
            out.samples[c].insert (out.samples[c].end(), buffers[c].begin(), buffers[c].begin() + decoded);

        at += decoded;
        out.decoded = at;

        if (decoded < asked)
            break;
    }

    return out;
}

// flac's output (raw little-endian signed samples of the file's size) as left-justified
// integers; none if flac fails.
std::optional<std::vector<std::vector<int>>> decodedByFlac (const juce::File& file, int channels, int bits, bool continueThroughErrors)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".raw");
    raw.deleteFile();
    juce::StringArray command { "flac", "-d", "--silent", "-f", "--force-raw-format", "--endian=little", "--sign=signed" };

    if (continueThroughErrors)
        command.add ("-F");

    command.addArray ({ "-o", raw.getFullPathName(), file.getFullPathName() });
    juce::ChildProcess flac;

    // flac -d -F reports the damage on its way and fails at the end; the output is what counts
    // (none at all when no frame decodes).
    if (! flac.start (command, juce::ChildProcess::wantStdErr) || ! flac.waitForProcessToFinish (60000)
        || (! continueThroughErrors && (flac.getExitCode() != 0 || ! raw.existsAsFile())))
        return std::nullopt;

    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();
    const auto sampleBytes = (size_t) (bits + 7) / 8;
    const auto frames = bytes.getSize() / (sampleBytes * (size_t) channels);
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    std::vector<std::vector<int>> samples ((size_t) channels, std::vector<int> (frames));

    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            uint32_t value = 0;
            const auto* sample = data + (i * (size_t) channels + c) * sampleBytes;

            for (size_t b = 0; b < sampleBytes; ++b)
                value |= (uint32_t) sample[b] << (8 * b + 32 - 8 * sampleBytes);

            samples[c][i] = (int) value; // sizes of whole bytes only: left-justified as they stand
        }

    return samples;
}

// The float a left-justified integer sample becomes in juce::AudioFormatReader::read.
float asFloat (int sample) { return (float) sample * (1.0f / (float) 0x7fffffff); }

void expectSameSamples (const std::vector<std::vector<int>>& decoded, const std::vector<std::vector<int>>& expected)
{
    ASSERT_EQ (decoded.size(), expected.size());

    for (size_t c = 0; c < expected.size(); ++c)
    {
        ASSERT_EQ (decoded[c].size(), expected[c].size()) << "channel " << c;

        for (size_t i = 0; i < expected[c].size(); ++i)
            ASSERT_EQ (decoded[c][i], expected[c][i]) << "channel " << c << ", frame " << i;
    }
}

void expectSameAudio (const juce::AudioBuffer<float>& audio, const std::vector<std::vector<int>>& expected)
{
    ASSERT_EQ ((size_t) audio.getNumChannels(), expected.size());

    for (size_t c = 0; c < expected.size(); ++c)
    {
        ASSERT_EQ ((size_t) audio.getNumSamples(), expected[c].size());

        for (size_t i = 0; i < expected[c].size(); ++i)
            ASSERT_EQ (audio.getSample ((int) c, (int) i), asFloat (expected[c][i])) << "channel " << c << ", frame " << i;
    }
}

class FlacDecoding : public ::testing::Test
{
protected:
    juce::File write (const juce::String& name, const Bytes& bytes) const { return temp.write (bytes, name); }

    // A tone encoded by the flac tool (frames of 4096) from a WAV sox writes.
    Bytes encodedByFlac (const juce::String& name, const juce::StringArray& soxFormat, const juce::StringArray& flacOptions)
    {
        const auto wav = temp.folder.getChildFile (name + ".wav");
        const auto flacFile = temp.folder.getChildFile (name + ".flac");
        juce::StringArray sox { "sox", "-V1", "-n" };
        sox.addArray (soxFormat);
        sox.addArray ({ wav.getFullPathName(), "synth", "1.3", "sine", "441", "sine", "883", "sine", "1201", "gain", "-3" });
        juce::StringArray flac { "flac", "--silent", "-f" };
        flac.addArray (flacOptions);
        flac.addArray ({ "-o", flacFile.getFullPathName(), wav.getFullPathName() });

        if (! audiotest::ranToTheEnd (sox) || ! audiotest::ranToTheEnd (flac))
            return {};

        juce::MemoryBlock bytes;
        flacFile.loadFileAsData (bytes);
        const auto* data = static_cast<const uint8_t*> (bytes.getData());
        return Bytes (data, data + bytes.getSize());
    }

    ScopedTempFolder temp { "zuv-flac-decoding" };
    LibFlacAudioFormat format;
};
} // namespace

TEST_F (FlacDecoding, HonestFilesDecodeAsFlacAndJucesOwnReaderDecodeThem)
{
    struct Case { const char* name; juce::StringArray sox, flac; int channels, bits; };
    const Case cases[] = {
        { "mono-8", { "-r", "22050", "-c", "1", "-b", "8" }, { "-5" }, 1, 8 },
        { "stereo-16", { "-r", "44100", "-c", "2", "-b", "16" }, { "-8" }, 2, 16 },
        { "stereo-24", { "-r", "48000", "-c", "2", "-b", "24" }, { "-8" }, 2, 24 },
        { "six-channels-16", { "-r", "44100", "-c", "6", "-b", "16" }, { "-5" }, 6, 16 },
        { "eight-channels-24", { "-r", "96000", "-c", "8", "-b", "24" }, { "-0" }, 8, 24 },
        { "stereo-32", { "-r", "44100", "-c", "2", "-b", "32" }, { "-5" }, 2, 32 },
    };

    juce::FlacAudioFormat juceFlac;
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = encodedByFlac (c.name, c.sox, c.flac);
        ASSERT_FALSE (bytes.empty()) << "sox and flac are installed by scripts/install-deps.sh";
        const auto file = write (juce::String (c.name) + ".flac", bytes);
        const auto expected = decodedByFlac (file, c.channels, c.bits, false);
        ASSERT_TRUE (expected.has_value());

        // Through reads of odd sizes, so frames are handed out in pieces.
        const auto decoded = decodedBy (format, bytes, int64_t { 1 } << 26, 1237);
        ASSERT_TRUE (decoded.opened);
        EXPECT_EQ (decoded.length, (int64_t) (*expected)[0].size());
        EXPECT_EQ (decoded.bits, c.bits);
        expectSameSamples (decoded.samples, *expected);

        // JUCE's reader read the same integers, so a load converts them to the same floats.
        std::unique_ptr<juce::AudioFormatReader> reader (juceFlac.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
        std::unique_ptr<juce::AudioFormatReader> ours (format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_NE (ours, nullptr);
        const auto frames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> theirs (c.channels, frames), mine (c.channels, frames);
        ASSERT_TRUE (reader->read (&theirs, 0, frames, 0, true, true));
        ASSERT_TRUE (ours->read (&mine, 0, frames, 0, true, true));
        EXPECT_EQ (ours->sampleRate, reader->sampleRate);

        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ (std::memcmp (mine.getReadPointer (ch), theirs.getReadPointer (ch), (size_t) frames * sizeof (float)), 0)
                << "channel " << ch;

        const auto loaded = readAudioFile (formats, file, 1 << 22, ChannelSelection::every);
        ASSERT_TRUE (loaded) << loaded.error;
        expectSameAudio (*loaded.data->audio, *expected);
    }
}

TEST_F (FlacDecoding, EveryFlacInTheSharedDataDecodesAsFlacDoes)
{
    // The sfizz test files: 16-bit mono, their WAV chunks kept in APPLICATION blocks.
    struct Case { const char* name; int64_t frames; };
    const Case cases[] = { { "root_key_38.flac", 2198 }, { "root_key_62.flac", 2198 }, { "kick.flac", 44012 } };
    const auto folder = juce::File (ZUV_SHARED_DATA).getChildFile ("audio");
    juce::Array<juce::File> found;
    folder.findChildFiles (found, juce::File::findFiles, false, "*.flac");
    EXPECT_EQ (found.size(), (int) std::size (cases)) << "a FLAC added to the shared data belongs in this table";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        const auto* data = static_cast<const uint8_t*> (block.getData());
        const auto decoded = decodedBy (format, Bytes (data, data + block.getSize()));
        ASSERT_TRUE (decoded.opened);
        EXPECT_EQ (decoded.length, c.frames);
        EXPECT_EQ (decoded.frames(), c.frames);

        // flac writes its raw output beside the file, which is read-only; a copy is decoded.
        const auto copy = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.copyFileTo (copy));
        const auto expected = decodedByFlac (copy, 1, 16, false);
        ASSERT_TRUE (expected.has_value());
        expectSameSamples (decoded.samples, *expected);
    }
}

TEST_F (FlacDecoding, DamagedFramesDecodeAsFlacDashFDecodesThem)
{
    // libFLAC 1.4.2, and so flac -d -F: a frame lost or damaged between two others (missing,
    // zeroed, or failing its checksum) is silence of its length, the frames after it in their
    // places, and the silence runs on over the start of the frame after it (by up to a block: the
    // whole of it when the blocks are all of one size); at the start or the end the lost frame is
    // left out.
    const auto tone = encodedByFlac ("tone", { "-r", "44100", "-c", "2", "-b", "16" }, { "-8" });
    ASSERT_FALSE (tone.empty()) << "sox and flac are installed by scripts/install-deps.sh";
    const auto toneFrames = frameStartsOf (tone);
    ASSERT_EQ (toneFrames.size(), 14u + 1) << "1.3 s in frames of 4096";
    // Blocks of changing sizes, numbered by their first sample.
    const auto varying = writtenStream ({ 1000, 3000, 500, 4096, 2000, 1152, 700 }, true);

    enum class Damage { byteFlipped, zeroed, missing };
    // The decoding is the whole file's with `lost` frames from `at` left out, or `silent` frames
    // from `at` made silence.
    struct Case { const char* what; const Bytes& stream; const std::vector<size_t>& frames; Damage damage; int frame; int64_t at, silent, lost; };
    const int64_t last = 13 * 4096, lastSize = 57330 - last;
    const Case cases[] = {
        { "a byte flipped in the first frame", tone, toneFrames, Damage::byteFlipped, 0, 0, 0, 4096 },
        { "a byte flipped in frame 7", tone, toneFrames, Damage::byteFlipped, 7, 7 * 4096, 8192, 0 },
        { "a byte flipped in the last frame", tone, toneFrames, Damage::byteFlipped, 13, last, 0, lastSize },
        { "the first frame zeroed", tone, toneFrames, Damage::zeroed, 0, 0, 0, 4096 },
        { "frame 7 zeroed", tone, toneFrames, Damage::zeroed, 7, 7 * 4096, 8192, 0 },
        { "the last frame zeroed", tone, toneFrames, Damage::zeroed, 13, last, 0, lastSize },
        { "the first frame missing", tone, toneFrames, Damage::missing, 0, 0, 0, 4096 },
        { "frame 7 missing", tone, toneFrames, Damage::missing, 7, 7 * 4096, 8192, 0 },
        { "the last frame missing", tone, toneFrames, Damage::missing, 13, last, 0, lastSize },
        // Blocks of 1000, 3000, 500, 4096, 2000, 1152 and 700: the silence as flac decodes it.
        { "varying blocks, the block of 500 missing", varying.bytes, varying.frameStarts, Damage::missing, 2, 4000, 1000, 0 },
        { "varying blocks, the block of 3000 zeroed", varying.bytes, varying.frameStarts, Damage::zeroed, 1, 1000, 3500, 0 },
        { "varying blocks, a byte flipped in the block of 4096", varying.bytes, varying.frameStarts, Damage::byteFlipped, 3, 4500, 4596, 0 },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto whole = decodedBy (format, c.stream);
        auto bytes = c.stream;
        const auto start = c.frames[(size_t) c.frame], end = c.frames[(size_t) c.frame + 1];

        if (c.damage == Damage::byteFlipped)
            bytes[(start + end) / 2] ^= 0x55;
        else if (c.damage == Damage::zeroed)
            std::fill (bytes.begin() + (ptrdiff_t) start, bytes.begin() + (ptrdiff_t) end, (uint8_t) 0);
        else
            bytes.erase (bytes.begin() + (ptrdiff_t) start, bytes.begin() + (ptrdiff_t) end);

        const auto file = write ("damaged.flac", bytes);
        const auto expected = decodedByFlac (file, 2, 16, true);
        ASSERT_TRUE (expected.has_value());
        const auto decoded = decodedBy (format, bytes);
        expectSameSamples (decoded.samples, *expected);

        // What that is: the whole file's decoding, less what was lost, or with silence in place
        // of what was damaged.
        auto shaped = whole.samples;

        for (auto& channel : shaped)
        {
            channel.erase (channel.begin() + (ptrdiff_t) c.at, channel.begin() + (ptrdiff_t) (c.at + c.lost));
            std::fill_n (channel.begin() + (ptrdiff_t) c.at, c.silent, 0);
        }

        expectSameSamples (decoded.samples, shaped);

        const auto loaded = readAudioFile (formats, file, 1 << 22, ChannelSelection::every);
        ASSERT_TRUE (loaded) << loaded.error;
        expectSameAudio (*loaded.data->audio, *expected);
    }
}

TEST_F (FlacDecoding, FilesCutShortKeepTheirWholeFramesAsFlacDashFDoes)
{
    const auto tone = encodedByFlac ("tone", { "-r", "44100", "-c", "2", "-b", "24" }, { "-5" });
    ASSERT_FALSE (tone.empty()) << "sox and flac are installed by scripts/install-deps.sh";
    const auto frames = frameStartsOf (tone);

    struct Case { const char* what; size_t kept; int64_t wholeFrames; };
    const Case cases[] = {
        { "cut just after the metadata", frames[0] + 1, 0 },
        { "cut inside the first frame", (frames[0] + frames[1]) / 2, 0 },
        { "cut after the first frame", frames[1], 1 },
        { "cut inside frame 6", (frames[6] + frames[7]) / 2, 6 },
        { "cut a byte into frame 9", frames[9] + 1, 9 },
        { "cut one byte short", tone.size() - 1, 13 },
    };

    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const Bytes bytes (tone.begin(), tone.begin() + (ptrdiff_t) c.kept);
        const auto file = write ("cut.flac", bytes);
        const auto expected = decodedByFlac (file, 2, 24, true);
        ASSERT_TRUE (expected.has_value());
        const auto decoded = decodedBy (format, bytes);
        ASSERT_TRUE (decoded.opened);
        EXPECT_EQ (decoded.length, 57330) << "the length STREAMINFO claims";
        EXPECT_EQ (decoded.frames(), c.wholeFrames * 4096);
        expectSameSamples (decoded.samples, *expected);

        const auto loaded = readAudioFile (formats, file, 1 << 22, ChannelSelection::every);

        if (c.wholeFrames == 0)
        {
            EXPECT_FALSE (loaded);
            continue;
        }

        ASSERT_TRUE (loaded) << loaded.error;
        expectSameAudio (*loaded.data->audio, *expected);
    }
}

TEST_F (FlacDecoding, TheLengthIsStreamInfosWhole36BitTotalAndZeroWhenUnknown)
{
    const auto stream = writtenStream ({ 4096, 4096, 4096, 1000 }, false);
    const int64_t held = 3 * 4096 + 1000;

    struct Case { const char* what; uint64_t total; int64_t length, decoded; };
    const Case cases[] = {
        { "the total the encoder wrote", (uint64_t) held, held, held },
        { "no total: the length is unknown, every frame decodes", 0, 0, held },
        { "a total of 2^32 + 10, more than the file holds", (uint64_t { 1 } << 32) + 10, (int64_t { 1 } << 32) + 10, held },
        { "a total of 2^36 - 1", (uint64_t { 1 } << 36) - 1, (int64_t { 1 } << 36) - 1, held },
        { "a total of 5,000: the reads stop there", 5000, 5000, 5000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = stream.bytes;
        // The 36-bit total starts in the low half of byte 21.
        bytes[21] = (uint8_t) ((bytes[21] & 0xf0) | (c.total >> 32 & 0x0f));

        for (int b = 0; b < 4; ++b)
            bytes[22 + (size_t) b] = (uint8_t) (c.total >> (24 - 8 * b));

        const auto decoded = decodedBy (format, bytes);
        ASSERT_TRUE (decoded.opened);
        EXPECT_EQ (decoded.length, c.length);
        EXPECT_EQ (decoded.frames(), c.decoded);

        for (int64_t i = 0; i < decoded.frames(); ++i)
            ASSERT_EQ (decoded.samples[1][(size_t) i], (int) ((uint32_t) toneValue (1, i, 16) << 16)) << "frame " << i;
    }
}

TEST_F (FlacDecoding, HeadersOutsideWhatFlacHoldsAreRefused)
{
    const auto good = writtenStream ({ 64 }, false).bytes;
    // STREAMINFO's rate, channels and sample size: bits 80 to 107 of the block, after byte 8.
    const auto withField = [&good] (int bit, int bits, uint32_t value)
    {
        auto bytes = good;

        for (int b = 0; b < bits; ++b)
        {
            const auto at = (size_t) (8 * 8 + 80 + bit + b);
            const auto mask = (uint8_t) (0x80 >> (at % 8));
            bytes[at / 8] = (uint8_t) ((value >> (bits - 1 - b) & 1) != 0 ? bytes[at / 8] | mask : bytes[at / 8] & ~mask);
        }

        return bytes;
    };

    struct Case { const char* what; Bytes bytes; bool opens; };
    const Case cases[] = {
        { "a stream written here", good, true },
        { "a rate of 0", withField (0, 20, 0), false },
        { "3 bits a sample", withField (23, 5, 2), false },
        { "4 bits a sample", withField (23, 5, 3), true },
        { "not FLAC", Bytes (200, 'x'), false },
        { "frames without STREAMINFO", Bytes (good.begin() + 42, good.end()), false },
        { "fLaC and nothing more", Bytes { 'f', 'L', 'a', 'C' }, false },
        { "STREAMINFO cut short", Bytes (good.begin(), good.begin() + 30), false },
        { "nothing", Bytes {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* stream = new juce::MemoryInputStream (c.bytes.data(), c.bytes.size(), false);
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, false));
        EXPECT_EQ (reader != nullptr, c.opens);

        if (reader == nullptr)
            delete stream; // left to the caller when opening fails
    }
}

TEST_F (FlacDecoding, FramesOfAnotherLayoutThanStreamInfosAreSilenceOfTheirLength)
{
    // flac -d -F writes such a frame in its own layout, which garbles the rest of its output;
    // here it keeps its place as silence and the frames after it decode.
    const auto header = flacHeader ({ 44100, 2, 16, 4 * 64, 64, 64 });
    const auto frame = [] (int index, int channels, int bits)
    {
        std::vector<std::vector<int>> samples ((size_t) channels);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 64; ++i)
                samples[(size_t) c].push_back (toneValue (c, index * 64 + i, std::min (bits, 16)));

        return flacFrame ((uint64_t) index, false, samples, bits);
    };

    struct Case { const char* what; int channels, bits; };
    const Case cases[] = { { "a mono frame in a stereo stream", 1, 16 }, { "a 24-bit frame in a 16-bit stream", 2, 24 },
                           { "an 8-bit frame in a 16-bit stream", 2, 8 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto bytes = header;

        for (int f = 0; f < 4; ++f)
        {
            const auto written = f == 2 ? frame (f, c.channels, c.bits) : frame (f, 2, 16);
            bytes.insert (bytes.end(), written.begin(), written.end());
        }

        const auto decoded = decodedBy (format, bytes);
        ASSERT_EQ (decoded.frames(), 4 * 64);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4 * 64; ++i)
                ASSERT_EQ (decoded.samples[(size_t) ch][(size_t) i], i / 64 == 2 ? 0 : (int) ((uint32_t) toneValue (ch, i, 16) << 16))
                    << "channel " << ch << ", frame " << i;
    }
}

TEST_F (FlacDecoding, ReadsGoOnlyForwardAndWriteNothingButZerosPastTheFilesChannels)
{
    const auto bytes = writtenStream ({ 4096, 4096, 100 }, false, 1).bytes;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    ASSERT_NE (reader, nullptr);

    // A length the file holds, then one past what it decodes: the extra channel keeps its marks
    // where the audio decoded and is zero where it did not.
    std::vector<int> audio (9000), extra (9000, 7);
    int* channels[] = { audio.data(), extra.data() };
    ASSERT_TRUE (reader->readSamples (channels, 2, 0, 0, 5000));
    EXPECT_TRUE (std::all_of (extra.begin(), extra.begin() + 5000, [] (int v) { return v == 7; }));

    // Not where the last read ended: refused, whether before it or after it.
    EXPECT_FALSE (reader->readSamples (channels, 2, 0, 0, 100));
    EXPECT_FALSE (reader->readSamples (channels, 2, 0, 6000, 100));

    // The length is known (8,292), so the read stops there.
    std::fill (extra.begin(), extra.end(), 7);
    ASSERT_TRUE (reader->readSamples (channels, 2, 0, 5000, 4000));
    EXPECT_TRUE (std::all_of (extra.begin(), extra.begin() + 3292, [] (int v) { return v == 7; }));
    EXPECT_TRUE (std::all_of (extra.begin() + 3292, extra.begin() + 4000, [] (int v) { return v == 0; }));
    EXPECT_TRUE (std::all_of (audio.begin() + 3292, audio.begin() + 4000, [] (int v) { return v == 0; }));

    for (int i = 0; i < 3292; ++i)
        ASSERT_EQ (audio[(size_t) i], (int) ((uint32_t) toneValue (0, 5000 + i, 16) << 16)) << "frame " << 5000 + i;

    // With the length unknown, what the file does not hold reads as zeros in every channel.
    auto unknown = bytes;
    std::fill (unknown.begin() + 21, unknown.begin() + 26, (uint8_t) 0);
    unknown[21] = bytes[21] & 0xf0;
    reader.reset (format.createReaderFor (new juce::MemoryInputStream (unknown.data(), unknown.size(), false), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 0);
    std::fill (extra.begin(), extra.end(), 7);
    ASSERT_TRUE (reader->readSamples (channels, 2, 0, 0, 9000));
    EXPECT_TRUE (std::all_of (extra.begin(), extra.begin() + 8292, [] (int v) { return v == 7; }));
    EXPECT_TRUE (std::all_of (extra.begin() + 8292, extra.end(), [] (int v) { return v == 0; }));
}

TEST_F (FlacDecoding, TheStreamIsReadInLargeBlocks)
{
    // A counting stream over a second of noise, which hardly compresses.
    struct Counting final : juce::MemoryInputStream
    {
        using juce::MemoryInputStream::MemoryInputStream;
        int read (void* destination, int bytes) override
        {
            ++reads;
            return juce::MemoryInputStream::read (destination, bytes);
        }
        int reads = 0;
    };

    std::vector<std::vector<int>> samples (2, std::vector<int> (4096));
    juce::Random random (3);
    auto bytes = flacHeader ({ 44100, 2, 16, 11 * 4096, 4096, 4096 });

    for (int f = 0; f < 11; ++f)
    {
        for (auto& channel : samples)
            for (auto& s : channel)
                s = random.nextInt (65536) - 32768;

        const auto frame = flacFrame ((uint64_t) f, false, samples, 16);
        bytes.insert (bytes.end(), frame.begin(), frame.end());
    }

    auto* stream = new Counting (bytes.data(), bytes.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, 11 * 4096);
    ASSERT_TRUE (reader->read (&audio, 0, 11 * 4096, 0, true, true));
    EXPECT_LE (stream->reads, (int) bytes.size() / 4096 + 2) << bytes.size() << " bytes";
}

TEST_F (FlacDecoding, BombsDecodeOnlyUpToTheSampleLimit)
{
    // Frames of 65,536 samples a channel, each a CONSTANT subframe a channel: about 20 bytes that
    // decode to 65,536 frames. No total in STREAMINFO, so nothing tells their length but decoding.
    const auto bomb = [] (int channels, size_t bytes)
    {
        auto out = flacHeader ({ 44100, channels, 16, 0, 65535, 65535 });
        const std::vector<std::vector<int>> samples ((size_t) channels, std::vector<int> (65536, 1000));

        for (uint64_t f = 0; out.size() < bytes; ++f)
        {
            const auto frame = flacFrame (f, false, samples, 16, true);
            out.insert (out.end(), frame.begin(), frame.end());
        }

        return out;
    };

    struct Case { const char* what; Bytes bytes; };
    const Case cases[] = { { "10 MB of stereo", bomb (2, 10'000'000) }, { "4.7 MB of 8 channels", bomb (8, 4'700'000) } };
    // Frames: four of the bombs' half a million frames. Decoding them all would take minutes, so the
    // watchdogs below show the decoding stops at the limit (a speed figure is the benchmark's).
    const auto limit = int64_t { 1 } << 18;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto started = std::chrono::steady_clock::now();
        Decoded decoded;
        {
            AllocationCounter allocations;
            decoded = decodedBy (format, c.bytes, limit, 1 << 16, false);
            // One frame held: 65,536 samples of 8 channels are 2 MiB.
            EXPECT_LE (allocations.getLargestRequest(), (size_t) 2 << 20);
        }
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ (decoded.frames(), limit);
        EXPECT_LT (seconds, 30.0);

        juce::AudioFormatManager formats;
        registerSampleFormats (formats);
        const auto file = write ("bomb.flac", c.bytes);
        const auto loadStarted = std::chrono::steady_clock::now();
        const auto loaded = readAudioFile (formats, file, limit, ChannelSelection::every);
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - loadStarted).count(), 30.0);
        ASSERT_FALSE (loaded);
        EXPECT_EQ (loaded.error, sampleTooLongMessage (limit));
    }
}

TEST_F (FlacDecoding, LoadedSamplesAndSfzRegionsHoldWhatFlacDashFDecodes)
{
    // Six channels in blocks of changing sizes, one block missing, and no total in STREAMINFO: a
    // sample loaded keeps every channel of what decodes, an SFZ region the first two, the gap
    // silent either way.
    auto stream = writtenStream ({ 1152, 4096, 700, 2048, 3000 }, true, 6);
    stream.bytes.erase (stream.bytes.begin() + (ptrdiff_t) stream.frameStarts[2], stream.bytes.begin() + (ptrdiff_t) stream.frameStarts[3]);
    std::fill (stream.bytes.begin() + 22, stream.bytes.begin() + 26, (uint8_t) 0);
    stream.bytes[21] &= 0xf0;

    const auto file = write ("six.flac", stream.bytes);
    const auto expected = decodedByFlac (file, 6, 16, true);
    ASSERT_TRUE (expected.has_value());
    ASSERT_EQ ((*expected)[0].size(), 1152u + 4096 + 700 + 2048 + 3000);
    const auto sfz = temp.folder.getChildFile ("six.sfz");
    ASSERT_TRUE (sfz.replaceWithText ("<region> sample=six.flac\n"));

    struct Case { const char* what; std::function<bool (ZUVBrovSamplerAudioProcessor&)> load; size_t channels; };
    const Case cases[] = {
        { "the sample loaded", [&file] (ZUVBrovSamplerAudioProcessor& p) { return p.loadSample (file, true); }, 6 },
        { "an SFZ region", [&sfz] (ZUVBrovSamplerAudioProcessor& p) { return p.loadSfz (sfz); }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZUVBrovSamplerAudioProcessor processor;
        ASSERT_TRUE (c.load (processor)) << processor.getStatusText();
        const auto* zone = processor.getZone (0);
        ASSERT_NE (zone->sampleBuffer, nullptr);
        expectSameAudio (*zone->sampleBuffer, { expected->begin(), expected->begin() + (ptrdiff_t) c.channels });
    }
}

TEST_F (FlacDecoding, TheFlacFuzzSeedsLoadAsFlacDashFDecodesThem)
{
    // Written by a script of this test's frame writer, or by flac -8 (blocks of 576) from half a
    // second of 441 Hz at 8 kHz, damaged after. `frames` is what a load keeps: what flac -d -F
    // decodes, up to the length STREAMINFO states.
    struct Case { const char* name; int channels, bits; int64_t frames; bool sameAsFlac; };
    const Case cases[] = {
        { "flac-byte-flipped-frame.flac", 1, 16, 4000, true },
        { "flac-zeroed-frame.flac", 1, 16, 4000, true },
        { "flac-first-frame-missing.flac", 1, 16, 3424, true },
        { "flac-varying-blocks-missing-frame.flac", 2, 16, 1059, true },
        { "flac-eight-channels-24-bit.flac", 8, 24, 232, true },
        { "flac-total-2pow32-plus-10.flac", 2, 16, 276, true },
        { "flac-total-zero-constant-65536.flac", 2, 16, 4 * 65536, true },
        // Frame 1 claims to start at sample 10^9: libFLAC fills 50 blocks of silence before it, and
        // flac writes them all, past the 192 frames STREAMINFO states; a load stops there.
        { "flac-frame-number-jumps.flac", 2, 16, 192, true },
        // A mono frame among stereo ones, which flac writes as it is, garbling what follows it.
        { "flac-layout-changes-mid-stream.flac", 2, 16, 256, false },
    };

    const auto seeds = juce::File (ZUV_FUZZ_SEEDS).getChildFile ("audio");
    juce::AudioFormatManager formats;
    registerSampleFormats (formats);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto copy = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (seeds.getChildFile (c.name).copyFileTo (copy));
        const auto loaded = readAudioFile (formats, copy, 1 << 22, ChannelSelection::every);
        ASSERT_TRUE (loaded) << loaded.error;
        ASSERT_EQ (loaded.data->audio->getNumChannels(), c.channels);
        ASSERT_EQ (loaded.data->audio->getNumSamples(), c.frames);

        if (! c.sameAsFlac)
            continue;

        auto expected = decodedByFlac (copy, c.channels, c.bits, true);
        ASSERT_TRUE (expected.has_value());

        for (auto& channel : *expected)
            channel.resize ((size_t) c.frames);

        expectSameAudio (*loaded.data->audio, *expected);
    }
}

#include <gtest/gtest.h>

#include "../fuzz/AudioFileBytes.h"
#include "core/PluginProcessor.h"
#include "formats/RegularFile.h"
#include "presets/Mpg123AudioFormat.h"
#include "support/AllocationCounter.h"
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

#include <vorbis/vorbisfile.h>

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr double twoPi = 6.283185307179586;
const juce::String damaged ("The audio file is damaged or incomplete.");

// Channel c holds a sine of amplitude 0.4 / (c + 1) at 441 × (c + 1) Hz.
float toneSample (int channel, int frame, double rate)
{
    return (float) (0.4 / (channel + 1) * std::sin (twoPi * 441.0 * (channel + 1) * frame / rate));
}

void appendBigEndian (Bytes& out, uint32_t value, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        out.push_back ((uint8_t) (value >> (8 * b)));
}

void appendLittleEndian (Bytes& out, uint64_t value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        out.push_back ((uint8_t) (value >> (8 * b)));
}

// An IFF chunk (big-endian lengths, as in AIFF) or a RIFF one, padded to an even size.
void appendChunk (Bytes& out, const char* name, const Bytes& body, uint32_t claimedLength, bool riff = false)
{
    out.insert (out.end(), name, name + 4);
    if (riff)
        appendLittleEndian (out, claimedLength, 4);
    else
        appendBigEndian (out, claimedLength, 4);
    out.insert (out.end(), body.begin(), body.end());

    if (body.size() % 2 != 0)
        out.push_back (0);
}

void appendChunk (Bytes& out, const char* name, const Bytes& body) { appendChunk (out, name, body, (uint32_t) body.size()); }

// A chunk to write: its name, its body and the length its header claims.
struct Chunk
{
    const char* name;
    Bytes body;
    int64_t claimedLength = -1; // -1: the body's size
};

void appendChunks (Bytes& out, const std::vector<Chunk>& chunks, bool riff)
{
    for (const auto& c : chunks)
        appendChunk (out, c.name, c.body, c.claimedLength < 0 ? (uint32_t) c.body.size() : (uint32_t) c.claimedLength, riff);
}

// A mono 16-bit 44.1 kHz AIFF of `frames` frames of a ramp, the chunks placed before SSND.
Bytes aiffFile (uint32_t claimedFrames, int frames, const std::vector<Chunk>& chunks)
{
    Bytes comm;
    appendBigEndian (comm, 1, 2);
    appendBigEndian (comm, claimedFrames, 4);
    appendBigEndian (comm, 16, 2);

    for (uint8_t b : { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }) // 44100 as an 80-bit extended
        comm.push_back (b);

    Bytes body { 'A', 'I', 'F', 'F' };
    appendChunk (body, "COMM", comm);
    appendChunks (body, chunks, false);

    Bytes ssnd (8, 0);

    for (int i = 0; i < frames; ++i)
        appendBigEndian (ssnd, (uint32_t) (uint16_t) (i * 100), 2);

    appendChunk (body, "SSND", ssnd);

    Bytes file { 'F', 'O', 'R', 'M' };
    appendBigEndian (file, (uint32_t) body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

// A MARK body: the count, then each marker's id, position and name (a padded Pascal string).
Bytes markers (uint16_t count, const std::vector<std::pair<uint32_t, std::string>>& written)
{
    Bytes body;
    appendBigEndian (body, count, 2);
    uint16_t id = 1;

    for (const auto& [position, name] : written)
    {
        appendBigEndian (body, id++, 2);
        appendBigEndian (body, position, 4);
        body.push_back ((uint8_t) name.size());
        body.insert (body.end(), name.begin(), name.end());

        if (name.size() % 2 == 0)
            body.push_back (0);
    }

    return body;
}

// A COMT body claiming `count` comments, of which one is written.
Bytes comments (uint16_t count)
{
    Bytes body;
    appendBigEndian (body, count, 2);
    appendBigEndian (body, 0, 4);
    appendBigEndian (body, 1, 2);
    appendBigEndian (body, 4, 2);
    body.insert (body.end(), { 'n', 'o', 't', 'e' });
    return body;
}

// Channel c, frame i of the generated 64-bit WAVs: steps of 1/64, exact in a float.
double float64Sample (int channel, int frame) { return (frame % 23 - 11) / 64.0 * (channel % 2 == 0 ? 1.0 : -0.5); }

struct Float64Wav
{
    int channels = 2;
    int frames = 64;
    uint16_t formatTag = 3;        // 0xfffe: extensible; 1: PCM
    bool floatSubFormat = true;    // for extensible: the float sub-format, else PCM's
    int64_t claimedFrames = -1;    // -1: the frames written
    int droppedBytes = 0;          // cut from the end of the file
    Bytes beforeFormat, beforeData; // "junk" and "LIST" chunk bodies, if not empty
};

// A 48 kHz WAV of float64Sample values, interleaved little-endian doubles.
Bytes float64WavFile (const Float64Wav& w)
{
    const auto frameBytes = (uint32_t) w.channels * 8;
    Bytes fmt;
    appendLittleEndian (fmt, w.formatTag, 2);
    appendLittleEndian (fmt, (uint64_t) w.channels, 2);
    appendLittleEndian (fmt, 48000, 4);
    appendLittleEndian (fmt, 48000 * frameBytes, 4);
    appendLittleEndian (fmt, frameBytes, 2);
    appendLittleEndian (fmt, 64, 2);

    if (w.formatTag == 0xfffe)
    {
        appendLittleEndian (fmt, 22, 2);
        appendLittleEndian (fmt, 64, 2);
        appendLittleEndian (fmt, 0, 4);
        fmt.insert (fmt.end(), { (uint8_t) (w.floatSubFormat ? 3 : 1), 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0,
                                 0x38, 0x9b, 0x71 });
    }

    Bytes data;

    for (int i = 0; i < w.frames; ++i)
        for (int c = 0; c < w.channels; ++c)
        {
            const auto value = float64Sample (c, i);
            uint64_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            appendLittleEndian (data, bits, 8);
        }

    Bytes body { 'W', 'A', 'V', 'E' };

    if (! w.beforeFormat.empty())
        appendChunk (body, "junk", w.beforeFormat, (uint32_t) w.beforeFormat.size(), true);

    appendChunk (body, "fmt ", fmt, (uint32_t) fmt.size(), true);

    if (! w.beforeData.empty())
        appendChunk (body, "LIST", w.beforeData, (uint32_t) w.beforeData.size(), true);

    const auto claimed = w.claimedFrames < 0 ? w.frames : w.claimedFrames;
    appendChunk (body, "data", data, (uint32_t) (claimed * frameBytes), true);

    Bytes file { 'R', 'I', 'F', 'F' };
    appendLittleEndian (file, body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());
    file.resize (file.size() - (size_t) w.droppedBytes);
    return file;
}

// Where the chunk of this name starts (its header), walking the chunks after a RIFF or FORM header.
size_t chunkAt (const Bytes& file, const char* name, bool bigEndian)
{
    for (size_t position = 12; position + 8 <= file.size();)
    {
        const auto* length = file.data() + position + 4;
        const size_t size = bigEndian ? (size_t) length[0] << 24 | (size_t) length[1] << 16 | (size_t) length[2] << 8 | length[3]
                                      : (size_t) length[3] << 24 | (size_t) length[2] << 16 | (size_t) length[1] << 8 | length[0];

        if (std::memcmp (file.data() + position, name, 4) == 0)
            return position;

        position += 8 + size + (size & 1);
    }

    return file.size();
}

// The body of the first RIFF chunk with this name, found by walking the chunks of a WAV.
std::optional<Bytes> riffChunk (const Bytes& wav, const char* name)
{
    const auto position = chunkAt (wav, name, false);

    if (position + 8 > wav.size())
        return std::nullopt;

    const auto size = (size_t) wav[position + 4] | (size_t) wav[position + 5] << 8
                    | (size_t) wav[position + 6] << 16 | (size_t) wav[position + 7] << 24;

    if (position + 8 + size > wav.size())
        return std::nullopt;

    return Bytes (wav.begin() + (ptrdiff_t) position + 8, wav.begin() + (ptrdiff_t) (position + 8 + size));
}

struct PcmWav
{
    bool rf64 = false;
    int frames = 16;
    std::vector<Chunk> beforeData, afterData;
    int64_t ds64DataBytes = -1; // RF64's 64-bit data size; -1: the data written
};

// A mono 16-bit 48 kHz WAV whose frame i holds i × 100, as RIFF or as RF64 (whose ds64 chunk holds
// the 64-bit sizes of the file and of the data, the 32-bit fields holding 0xffffffff).
Bytes pcmWavFile (const PcmWav& w)
{
    Bytes fmt;
    for (const auto [value, bytes] : { std::pair { 1, 2 }, { 1, 2 }, { 48000, 4 }, { 96000, 4 }, { 2, 2 }, { 16, 2 } })
        appendLittleEndian (fmt, (uint64_t) value, bytes);

    Bytes data;
    for (int i = 0; i < w.frames; ++i)
        appendLittleEndian (data, (uint64_t) (uint16_t) (i * 100), 2);

    Bytes body { 'W', 'A', 'V', 'E' };

    if (w.rf64)
        appendChunk (body, "ds64", Bytes (28, 0), 28, true);

    appendChunk (body, "fmt ", fmt, (uint32_t) fmt.size(), true);
    appendChunks (body, w.beforeData, true);
    appendChunk (body, "data", data, w.rf64 ? 0xffffffffu : (uint32_t) data.size(), true);
    appendChunks (body, w.afterData, true);

    const auto* form = w.rf64 ? "RF64" : "RIFF";
    Bytes file (form, form + 4);
    appendLittleEndian (file, w.rf64 ? 0xffffffffu : body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());

    if (w.rf64)
    {
        Bytes ds64;
        appendLittleEndian (ds64, file.size() - 8, 8);
        appendLittleEndian (ds64, w.ds64DataBytes < 0 ? data.size() : (uint64_t) w.ds64DataBytes, 8);
        appendLittleEndian (ds64, (uint64_t) w.frames, 8);
        std::copy (ds64.begin(), ds64.end(), file.begin() + 20);
    }

    return file;
}

// A smpl body: the header fields, then `written` loops of 24 bytes, of `claimed` loops.
Bytes sampleLoops (uint32_t claimed, int written)
{
    Bytes body;
    for (const uint32_t field : { 0u, 0u, 20833u, 60u, 0u, 0u, 0u, claimed, 0u })
        appendLittleEndian (body, field, 4);

    for (int i = 0; i < written; ++i)
        for (const uint32_t field : { (uint32_t) i, 0u, 2u, 12u, 0u, 0u })
            appendLittleEndian (body, field, 4);

    return body;
}

// A cue body: `claimed` points, of which `written` are there (24 bytes each).
Bytes cuePoints (uint32_t claimed, int written)
{
    Bytes body;
    appendLittleEndian (body, claimed, 4);

    for (int i = 0; i < written; ++i)
    {
        for (const uint32_t field : { (uint32_t) i + 1, (uint32_t) i })
            appendLittleEndian (body, field, 4);
        body.insert (body.end(), { 'd', 'a', 't', 'a' });
        for (const uint32_t field : { 0u, 0u, (uint32_t) i * 4 })
            appendLittleEndian (body, field, 4);
    }

    return body;
}

// A LIST body of associated data: labels, notes and text records ("labl", "note", "ltxt").
Bytes associatedData (const std::vector<Chunk>& records)
{
    Bytes body { 'a', 'd', 't', 'l' };
    appendChunks (body, records, true);
    return body;
}

// A label or note: the cue point's id and its text.
Bytes cueText (uint32_t id, const std::string& text)
{
    Bytes body;
    appendLittleEndian (body, id, 4);
    body.insert (body.end(), text.begin(), text.end());
    body.push_back (0);
    return body;
}

// The 16 frames a small FLAC holds: a ramp through the 16-bit range.
juce::AudioBuffer<float> flacRamp (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) ((i * 2039 + c * 977) % 60000 - 30000) / 32768.0f);

    return audio;
}

// Audio encoded in memory by one of JUCE's writers.
Bytes encodedWith (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int quality = 0,
                   int bits = 16)
{
    juce::MemoryBlock block;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned int) audio.getNumChannels(), bits, {}, quality));

        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};
    }

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return Bytes (bytes, bytes + block.getSize());
}

// The FLAC with its STREAMINFO's total-samples field (36 bits from the low half of byte 21)
// claiming `frames`.
Bytes withFlacTotal (Bytes flac, uint64_t frames)
{
    flac[21] = (uint8_t) ((flac[21] & 0xf0) | (frames >> 32 & 0x0f));

    for (int b = 0; b < 4; ++b)
        flac[22 + (size_t) b] = (uint8_t) (frames >> (24 - 8 * b));

    return flac;
}

// Makes good the checksum of the Ogg page of `size` bytes at `page`: CRC-32, polynomial
// 0x04c11db7, not reflected, over the page with a zero checksum.
void setOggChecksum (Bytes& ogg, size_t page, size_t size)
{
    std::fill_n (ogg.begin() + (ptrdiff_t) page + 22, 4, (uint8_t) 0);
    uint32_t crc = 0;

    for (size_t i = page; i < page + size; ++i)
    {
        crc ^= (uint32_t) ogg[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }

    for (int b = 0; b < 4; ++b)
        ogg[page + 22 + (size_t) b] = (uint8_t) (crc >> (8 * b));
}

int64_t granulePosition (const uint8_t* page)
{
    uint64_t granule = 0;

    for (int b = 7; b >= 0; --b)
        granule = granule << 8 | page[6 + b];

    return (int64_t) granule;
}

void setGranulePosition (uint8_t* page, int64_t granule)
{
    for (int b = 0; b < 8; ++b)
        page[6 + b] = (uint8_t) ((uint64_t) granule >> (8 * b));
}

// The Ogg stream with its last page's granule position (the stream's length, as the decoder takes
// it) claiming `frames`, the page's checksum made good so the page still counts.
Bytes withLastOggGranule (Bytes ogg, uint64_t frames)
{
    size_t last = 0;

    for (size_t i = 0; i + 4 <= ogg.size(); ++i)
        if (std::memcmp (ogg.data() + i, "OggS", 4) == 0)
            last = i;

    setGranulePosition (ogg.data() + last, (int64_t) frames);
    setOggChecksum (ogg, last, ogg.size() - last);
    return ogg;
}

// The Ogg stream with each page's header passed to `edit` (from its capture pattern on), and
// each page's checksum made good.
Bytes withOggPagesEdited (Bytes ogg, const std::function<void (uint8_t* page)>& edit)
{
    for (size_t page = 0; page + 27 <= ogg.size();)
    {
        const size_t segments = ogg[page + 26];
        size_t size = 27 + segments;

        for (size_t i = 0; i < segments && page + 27 + i < ogg.size(); ++i)
            size += ogg[page + 27 + i];

        size = std::min (size, ogg.size() - page);
        edit (ogg.data() + page);
        setOggChecksum (ogg, page, size);
        page += size;
    }

    return ogg;
}

// What libvorbisfile decodes from the bytes straight from their start, reading them as a stream it
// cannot seek in.
juce::AudioBuffer<float> decodedStraight (const Bytes& ogg, double& rate)
{
    struct Source { const Bytes& bytes; size_t at = 0; } source { ogg };
    const auto read = [] (void* destination, size_t size, size_t count, void* handle) -> size_t
    {
        auto& from = *static_cast<Source*> (handle);
        const auto bytes = std::min (size * count, from.bytes.size() - from.at);
        std::memcpy (destination, from.bytes.data() + from.at, bytes);
        from.at += bytes;
        return size == 0 ? 0 : bytes / size;
    };

    OggVorbis_File file;

    if (ov_open_callbacks (&source, &file, nullptr, 0, ov_callbacks { read, nullptr, nullptr, nullptr }) != 0)
        return {};

    const int channels = ov_info (&file, -1)->channels;
    rate = (double) ov_info (&file, -1)->rate;
    std::vector<std::vector<float>> decoded ((size_t) channels);
    float** pcm = nullptr;
    int link = 0;

    // Holes (a page lost, or where one link of a chain meets the next) are passed over, as sox does.
    for (long frames; (frames = ov_read_float (&file, &pcm, 4096, &link)) > 0 || frames == OV_HOLE;)
        for (int c = 0; c < channels && frames > 0; ++c)
            decoded[(size_t) c].insert (decoded[(size_t) c].end(), pcm[c], pcm[c] + frames);

    ov_clear (&file);
    juce::AudioBuffer<float> audio (channels, (int) decoded[0].size());

    for (int c = 0; c < channels; ++c)
        audio.copyFrom (c, 0, decoded[(size_t) c].data(), audio.getNumSamples());

    return audio;
}

// The fuzz seeds made here, by name: small valid files of each container JUCE's WAV reader takes,
// with the metadata chunks it reads, and an AIFF with Apple Loops tags.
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

    return {
        { "labels-rf64.wav", pcmWavFile ({ .rf64 = true, .frames = 64, .beforeData = metadata }) },
        { "labels-riff.wav", pcmWavFile ({ .frames = 64, .beforeData = metadata }) },
        { "tags.aiff", aiffFile (64, 64, { { "cate", tags } }) },
    };
}

double littleEndianDouble (const uint8_t* bytes)
{
    uint64_t bits = 0;

    for (int b = 7; b >= 0; --b)
        bits = bits << 8 | bytes[b];

    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

bool writeWav (const juce::File& file, int channels, int frames, double rate)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, toneSample (c, i, rate));

    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        stream == nullptr ? nullptr : wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// Encodes with lame; the bit rate must suit the rate, or lame resamples (the tests check the rate).
bool encodeMp3 (const juce::File& wav, const juce::File& mp3, int kbps)
{
    juce::ChildProcess lame;
    const juce::StringArray command { "lame", "--quiet", "-b", juce::String (kbps), wav.getFullPathName(),
                                      mp3.getFullPathName() };

    return lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0 && mp3.existsAsFile();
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

TEST_F (AudioFileSafety, AiffMarkersCommentsAndTagsMustFitTheirChunksAndCostLittle)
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

    struct Case { const char* what; std::vector<Chunk> chunks; bool loads; };
    const Case cases[] = {
        { "Apple Loops tags", { { "cate", tags } }, true },
        { "Apple Loops tags that never end", { { "cate", endlessTag } }, true },
        { "an Apple Loops tag starting at the end of its chunk", { { "cate", tagAtTheEnd } }, true },
        { "Apple Loops tags without the four bytes before them", { { "cate", { 0, 0 } } }, false },
        { "an instrument chunk that fits", { { "INST", Bytes (20, 0) } }, true },
        { "65,280 markers claimed in a two-byte chunk", { { "MARK", markers (65280, {}) } }, false },
        { "65,535 comments claimed beside one", { { "COMT", comments (65535) } }, false },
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

// The ramp pcmWavFile writes, as read back.
void expectTheRamp (const juce::AudioBuffer<float>& audio, int frames)
{
    ASSERT_EQ (audio.getNumChannels(), 1);
    ASSERT_EQ (audio.getNumSamples(), frames);

    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (audio.getSample (0, i), (float) (i * 100) / 32768.0f) << "frame " << i;
}

TEST_F (AudioFileSafety, WavMetadataRecordsTheReaderCannotWalkMarkADamagedFile)
{
    Bytes regionText;
    for (const uint32_t field : { 1u, 16u })
        appendLittleEndian (regionText, field, 4);
    regionText.insert (regionText.end(), { 'r', 'g', 'n', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0 });

    // A label whose last byte ends the file, its chunk's length odd and its padding missing:
    // JUCE's reader would look for one more record there for ever.
    auto endingInALabel = associatedData ({ { "labl", cueText (1, "A") } });
    endingInALabel.push_back ('x');

    // The chunks follow the audio data, unless `beforeData`. One after whole audio that the end of
    // the file cuts off is a file cut short: its audio loads, the chunk unread, as sox reads it.
    struct Case { const char* what; std::vector<Chunk> chunks; bool loads; bool dropLastByte = false; bool beforeData = false; };
    const Case cases[] = {
        { "labels, notes and a text that fit",
          { { "LIST", associatedData ({ { "labl", cueText (1, "Start") }, { "note", cueText (2, "End") }, { "ltxt", regionText } }) } },
          true },
        { "more loops claimed than the sample chunk holds", { { "smpl", sampleLoops (100000, 1) } }, true },
        { "more cue points claimed than the cue chunk holds", { { "cue ", cuePoints (100000, 1) } }, true },
        { "a label too short for its cue point id", { { "LIST", associatedData ({ { "labl", { 1, 0 } } }) } }, false },
        { "a note too short for its cue point id",
          { { "LIST", associatedData ({ { "note", {} } }) } }, false },
        { "a text record too short for its fields", { { "LIST", associatedData ({ { "ltxt", cueText (1, "A") } }) } }, false },
        { "a record header cut off by the end of the file", { { "LIST", endingInALabel } }, true, true },
        { "a sample chunk running past the end of the file", { { "smpl", sampleLoops (1, 1), 1000 } }, true },
        { "a sample chunk running over the data and past the end of the file", { { "smpl", sampleLoops (1, 1), 1000 } },
          false, false, true },
        { "a label too short for its cue point id, before the data",
          { { "LIST", associatedData ({ { "labl", { 1, 0 } } }) } }, false, false, true },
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

void expectSameAudio (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& expected, int frames)
{
    ASSERT_EQ (audio.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (audio.getNumSamples(), frames);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (audio.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", frame " << i;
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
        { "tone.flac", flac, encodedWith (flac, audio, 44100.0) },
        { "noise.flac", flac, encodedWith (flac, noise, 44100.0) },
        { "silence.flac", flac, encodedWith (flac, silence, 44100.0) },
        // JUCE's own Ogg reader, which the loads no longer use.
        { "tone.ogg", ogg, encodedWith (ogg, audio, 44100.0, 5) },
        { "noise.ogg", ogg, encodedWith (ogg, noise, 44100.0, 5) },
        { "silence.ogg", ogg, encodedWith (ogg, silence, 44100.0, 5) },
    };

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

// What sox reads from the file, as 32-bit floats (sox comes with the build's packages); none if it
// cannot read it.
std::optional<juce::AudioBuffer<float>> readWithSox (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    juce::ChildProcess sox;
    const juce::StringArray command { "sox", "-V1", file.getFullPathName(), "-t", "f32", raw.getFullPathName() };

    if (! sox.start (command, juce::ChildProcess::wantStdErr) || ! sox.waitForProcessToFinish (30000)
        || sox.getExitCode() != 0)
        return std::nullopt;

    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();
    const auto frames = (int) (bytes.getSize() / sizeof (float) / (size_t) channels);
    const auto* samples = static_cast<const float*> (bytes.getData());
    juce::AudioBuffer<float> audio (channels, frames);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, samples[i * channels + c]);

    return audio;
}

void putLittleEndian32 (Bytes& file, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        file[at + (size_t) b] = (uint8_t) (value >> (8 * b));
}

void putBigEndian32 (Bytes& file, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        file[at + (size_t) b] = (uint8_t) (value >> (24 - 8 * b));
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

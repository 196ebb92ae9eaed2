#pragma once

// Audio files made byte by byte for the reader tests: WAV (RIFF and RF64), AIFF, 64-bit float WAV
// and their metadata chunks; FLAC and Ogg headers edited; and the readers that serve as references
// (libvorbisfile decoding straight through, sox, JUCE's writers for encoding).

#include "presets/AudioFileReader.h"
#include "support/ReferenceDecoders.h"

#include <gtest/gtest.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audiotest
{
using Bytes = std::vector<uint8_t>;

inline constexpr double twoPi = 6.283185307179586;

// Channel c holds a sine of amplitude 0.4 / (c + 1) at 441 × (c + 1) Hz.
inline float toneSample (int channel, int frame, double rate)
{
    return (float) (0.4 / (channel + 1) * std::sin (twoPi * 441.0 * (channel + 1) * frame / rate));
}

inline void appendBigEndian (Bytes& out, uint32_t value, int bytes)
{
    for (int b = bytes - 1; b >= 0; --b)
        out.push_back ((uint8_t) (value >> (8 * b)));
}

inline void appendLittleEndian (Bytes& out, uint64_t value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        out.push_back ((uint8_t) (value >> (8 * b)));
}

// An IFF chunk (big-endian lengths, as in AIFF) or a RIFF one, padded to an even size.
inline void appendChunk (Bytes& out, const char* name, const Bytes& body, uint32_t claimedLength, bool riff = false)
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

inline void appendChunk (Bytes& out, const char* name, const Bytes& body) { appendChunk (out, name, body, (uint32_t) body.size()); }

// A chunk to write: its name, its body and the length its header claims.
struct Chunk
{
    const char* name;
    Bytes body;
    int64_t claimedLength = -1; // -1: the body's size
};

inline void appendChunks (Bytes& out, const std::vector<Chunk>& chunks, bool riff)
{
    for (const auto& c : chunks)
        appendChunk (out, c.name, c.body, c.claimedLength < 0 ? (uint32_t) c.body.size() : (uint32_t) c.claimedLength, riff);
}

// A mono 16-bit 44.1 kHz AIFF of `frames` frames of a ramp, the chunks placed before SSND.
inline Bytes aiffFile (uint32_t claimedFrames, int frames, const std::vector<Chunk>& chunks)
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
inline Bytes markers (uint16_t count, const std::vector<std::pair<uint32_t, std::string>>& written)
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
inline Bytes comments (uint16_t count)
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
inline double float64Sample (int channel, int frame) { return (frame % 23 - 11) / 64.0 * (channel % 2 == 0 ? 1.0 : -0.5); }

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
inline Bytes float64WavFile (const Float64Wav& w)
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
inline size_t chunkAt (const Bytes& file, const char* name, bool bigEndian)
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
inline std::optional<Bytes> riffChunk (const Bytes& wav, const char* name)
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
inline Bytes pcmWavFile (const PcmWav& w)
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

// The body of a WAV format chunk. The extensible tag (0xfffe) adds the PCM sub-format and a
// channel mask of 0, as sox writes one for more than two channels.
inline Bytes formatChunk (uint16_t tag, int channels, uint32_t rate, int bits)
{
    const auto frameBytes = (uint32_t) (channels * bits / 8);
    Bytes fmt;
    appendLittleEndian (fmt, tag, 2);
    appendLittleEndian (fmt, (uint64_t) channels, 2);
    appendLittleEndian (fmt, rate, 4);
    appendLittleEndian (fmt, rate * frameBytes, 4);
    appendLittleEndian (fmt, frameBytes, 2);
    appendLittleEndian (fmt, (uint64_t) bits, 2);

    if (tag == 0xfffe)
    {
        appendLittleEndian (fmt, 22, 2);
        appendLittleEndian (fmt, (uint64_t) bits, 2);
        appendLittleEndian (fmt, 0, 4);
        fmt.insert (fmt.end(), { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 });
    }

    return fmt;
}

// A RIFF WAV of a format chunk and audio data.
inline Bytes riffWav (const Bytes& format, const Bytes& data)
{
    Bytes body { 'W', 'A', 'V', 'E' };
    appendChunk (body, "fmt ", format, (uint32_t) format.size(), true);
    appendChunk (body, "data", data, (uint32_t) data.size(), true);
    Bytes file { 'R', 'I', 'F', 'F' };
    appendLittleEndian (file, body.size(), 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

// A RIFF or IFF container ("RIFF"/"RF64" and "WAVE", "FORM" and "AIFF"/"AIFC") of the chunks, its
// size the body's unless `claimedSize` says otherwise.
inline Bytes containerFile (const char* form, const char* type, const std::vector<Chunk>& chunks,
                            std::optional<uint32_t> claimedSize = std::nullopt)
{
    const bool riff = std::memcmp (form, "FORM", 4) != 0;
    Bytes body (type, type + 4);
    appendChunks (body, chunks, riff);
    Bytes file (form, form + 4);
    const auto size = claimedSize.value_or ((uint32_t) body.size());
    riff ? appendLittleEndian (file, size, 4) : appendBigEndian (file, size, 4);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

// The body of an AIFF common chunk at a whole-hertz rate (below 2^31), with an AIFF-C
// compression type if one is given.
inline Bytes commonChunk (int channels, uint32_t frames, int bits, uint32_t rate, const char* compression = nullptr)
{
    Bytes comm;
    appendBigEndian (comm, (uint32_t) channels, 2);
    appendBigEndian (comm, frames, 4);
    appendBigEndian (comm, (uint32_t) bits, 2);
    int exponent = 31;

    while ((rate >> exponent) == 0)
        --exponent;

    appendBigEndian (comm, (uint32_t) (16383 + exponent), 2);
    appendBigEndian (comm, rate << (31 - exponent), 4);
    appendBigEndian (comm, 0, 4);

    if (compression != nullptr)
        comm.insert (comm.end(), { (uint8_t) compression[0], (uint8_t) compression[1], (uint8_t) compression[2],
                                   (uint8_t) compression[3], 0, 0 });

    return comm;
}

// Audio bytes of `frames` frames of `channels` samples of `bytesPerSample` bytes: sample i of the
// file (counting across channels) holds i × 37 in every byte but the first, plus i in that one, so
// no two neighbours are alike.
inline Bytes patternedAudio (int channels, int frames, int bytesPerSample)
{
    Bytes data;

    for (int i = 0; i < channels * frames; ++i)
        for (int b = 0; b < bytesPerSample; ++b)
            data.push_back ((uint8_t) (b == 0 ? i : i * 37 + b));

    return data;
}

// A smpl body: the header fields, then `written` loops of 24 bytes, of `claimed` loops.
inline Bytes sampleLoops (uint32_t claimed, int written)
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
inline Bytes cuePoints (uint32_t claimed, int written)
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
inline Bytes associatedData (const std::vector<Chunk>& records)
{
    Bytes body { 'a', 'd', 't', 'l' };
    appendChunks (body, records, true);
    return body;
}

// A label or note: the cue point's id and its text.
inline Bytes cueText (uint32_t id, const std::string& text)
{
    Bytes body;
    appendLittleEndian (body, id, 4);
    body.insert (body.end(), text.begin(), text.end());
    body.push_back (0);
    return body;
}

// The 16 frames a small FLAC holds: a ramp through the 16-bit range.
inline juce::AudioBuffer<float> flacRamp (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) ((i * 2039 + c * 977) % 60000 - 30000) / 32768.0f);

    return audio;
}

// Audio encoded in memory by one of JUCE's writers.
inline Bytes encodedWith (juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int quality = 0,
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
inline Bytes withFlacTotal (Bytes flac, uint64_t frames)
{
    flac[21] = (uint8_t) ((flac[21] & 0xf0) | (frames >> 32 & 0x0f));

    for (int b = 0; b < 4; ++b)
        flac[22 + (size_t) b] = (uint8_t) (frames >> (24 - 8 * b));

    return flac;
}

// Makes good the checksum of the Ogg page of `size` bytes at `page`: CRC-32, polynomial
// 0x04c11db7, not reflected, over the page with a zero checksum.
inline void setOggChecksum (Bytes& ogg, size_t page, size_t size)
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

inline int64_t granulePosition (const uint8_t* page)
{
    uint64_t granule = 0;

    for (int b = 7; b >= 0; --b)
        granule = granule << 8 | page[6 + b];

    return (int64_t) granule;
}

inline void setGranulePosition (uint8_t* page, int64_t granule)
{
    for (int b = 0; b < 8; ++b)
        page[6 + b] = (uint8_t) ((uint64_t) granule >> (8 * b));
}

// The Ogg stream with its last page's granule position (the stream's length, as the decoder takes
// it) claiming `frames`, the page's checksum made good so the page still counts.
inline Bytes withLastOggGranule (Bytes ogg, uint64_t frames)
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
inline Bytes withOggPagesEdited (Bytes ogg, const std::function<void (uint8_t* page)>& edit)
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
inline juce::AudioBuffer<float> decodedStraight (const Bytes& ogg, double& rate)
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

inline double littleEndianDouble (const uint8_t* bytes)
{
    uint64_t bits = 0;

    for (int b = 7; b >= 0; --b)
        bits = bits << 8 | bytes[b];

    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

inline bool writeWav (const juce::File& file, int channels, int frames, double rate)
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
inline bool encodeMp3 (const juce::File& wav, const juce::File& mp3, int kbps)
{
    juce::ChildProcess lame;
    const juce::StringArray command { "lame", "--quiet", "-b", juce::String (kbps), wav.getFullPathName(),
                                      mp3.getFullPathName() };

    return lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0 && mp3.existsAsFile();
}

// The ramp pcmWavFile writes, as read back.
inline void expectTheRamp (const juce::AudioBuffer<float>& audio, int frames)
{
    ASSERT_EQ (audio.getNumChannels(), 1);
    ASSERT_EQ (audio.getNumSamples(), frames);

    for (int i = 0; i < frames; ++i)
        ASSERT_EQ (audio.getSample (0, i), (float) (i * 100) / 32768.0f) << "frame " << i;
}

inline void expectSameAudio (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& expected, int frames)
{
    ASSERT_EQ (audio.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (audio.getNumSamples(), frames);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (audio.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", frame " << i;
}

// What sox reads from the file, as 32-bit floats (sox comes with the build's packages); none if it
// cannot read it.
inline std::optional<juce::AudioBuffer<float>> readWithSox (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    auto audio = decodedByTool ({ "sox", "-V1", file.getFullPathName(), "-t", "f32", raw.getFullPathName() }, raw, channels,
                                false);
    raw.deleteFile();
    return audio;
}

inline void putLittleEndian32 (Bytes& file, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        file[at + (size_t) b] = (uint8_t) (value >> (8 * b));
}

inline void putBigEndian32 (Bytes& file, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        file[at + (size_t) b] = (uint8_t) (value >> (24 - 8 * b));
}
} // namespace audiotest

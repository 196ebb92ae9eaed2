// Whole audio files read into one sample buffer, refusing what does not fit or does not add up.

#include "presets/AudioFileReader.h"

#include "presets/Float64WavAudioFormat.h"
#include "presets/Mpg123AudioFormat.h"
#include "presets/PeakNormalisation.h"
#include "presets/VorbisFileAudioFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
using ByteRange = juce::Range<juce::int64>;

// Counts how often the file ran out under a reader. JUCE's readers fill whatever they cannot
// read with zeros and still report success, so a file cut short would otherwise pass as one
// that ends in silence.
class EndOfFileWatch final : public juce::InputStream
{
public:
    explicit EndOfFileWatch (std::unique_ptr<juce::InputStream> source) : input (std::move (source)) {}

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const int got = input->read (destination, bytes);

        if (got < bytes)
            ++endsReached;

        return got;
    }

    int endsReached = 0;

private:
    std::unique_ptr<juce::InputStream> input;
};

// A stream whose given byte ranges (in order, apart) read as zeros.
class ZeroedRanges final : public juce::InputStream
{
public:
    ZeroedRanges (std::unique_ptr<juce::InputStream> source, std::vector<ByteRange> rangesToZero)
        : input (std::move (source)), zeroed (std::move (rangesToZero))
    {
    }

    juce::int64 getTotalLength() override { return input->getTotalLength(); }
    bool isExhausted() override { return input->isExhausted(); }
    juce::int64 getPosition() override { return input->getPosition(); }
    bool setPosition (juce::int64 position) override { return input->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const auto start = input->getPosition();
        const int got = input->read (destination, bytes);
        const ByteRange read { start, start + std::max (0, got) };
        auto range = std::upper_bound (zeroed.begin(), zeroed.end(), start,
                                       [] (juce::int64 position, const ByteRange& r) { return position < r.getEnd(); });

        for (; range != zeroed.end() && range->getStart() < read.getEnd(); ++range)
        {
            const auto overlap = range->getIntersectionWith (read);
            std::memset (static_cast<char*> (destination) + (overlap.getStart() - start), 0, (size_t) overlap.getLength());
        }

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    const std::vector<ByteRange> zeroed;
};

// A complete Ogg stream ends with a page flagged end-of-stream that ends exactly at the end of
// the file. A cut-off file reads as a shorter stream to the decoder, so this is checked here.
bool endsWithCompleteOggStream (juce::InputStream& stream)
{
    constexpr int64_t headerSize = 27;
    constexpr int64_t maxPageSize = headerSize + 255 + 255 * 255;

    const auto fileSize = (int64_t) stream.getTotalLength();
    const auto tailSize = std::min (fileSize, maxPageSize);
    juce::MemoryBlock tail;

    if (! stream.setPosition (fileSize - tailSize) || stream.readIntoMemoryBlock (tail, (ssize_t) tailSize) != (size_t) tailSize)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (tail.getData());

    for (auto start = tailSize - headerSize; start >= 0; --start)
    {
        if (bytes[start] != 'O' || bytes[start + 1] != 'g' || bytes[start + 2] != 'g' || bytes[start + 3] != 'S'
            || bytes[start + 4] != 0)
            continue;

        const int64_t segments = bytes[start + 26];
        const auto bodyStart = start + headerSize + segments;

        if (bodyStart > tailSize)
            continue;

        int64_t bodySize = 0;

        for (int64_t i = 0; i < segments; ++i)
            bodySize += bytes[start + headerSize + i];

        if (bodyStart + bodySize == tailSize)
            return (bytes[start + 5] & 0x04) != 0;
    }

    return false;
}

uint32_t bigEndian32 (const uint8_t* bytes)
{
    return (uint32_t) bytes[0] << 24 | (uint32_t) bytes[1] << 16 | (uint32_t) bytes[2] << 8 | bytes[3];
}

bool isChunk (const uint8_t* name, const char* expected) { return std::memcmp (name, expected, 4) == 0; }

// JUCE's WAV reader walks a LIST chunk of associated data ("adtl") record by record. A label or
// note shorter than the cue point id it starts with, or a text record shorter than its fields,
// makes it read the rest of the file as the text, once for each such record; a record header cut
// off by the end of the file makes it read nothing there, for ever, unless the chunk ends there.
bool associatedDataFits (juce::InputStream& stream, int64_t body, int64_t chunkEnd, int64_t fileSize)
{
    uint8_t type[4];

    if (! stream.setPosition (body) || stream.read (type, 4) != 4 || ! isChunk (type, "adtl"))
        return true;

    for (auto position = body + 4; position < chunkEnd;)
    {
        uint8_t record[8];

        if (position + 8 > fileSize)
            return chunkEnd <= fileSize;

        if (! stream.setPosition (position) || stream.read (record, 8) != 8)
            return false;

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (record + 4);
        const bool labelOrNote = isChunk (record, "labl") || isChunk (record, "note");

        if ((labelOrNote && length < 4) || (isChunk (record, "ltxt") && length < 20))
            return false;

        position += 8 + length + (length & 1);
    }

    return true;
}

// What a walk over a file's chunks found: whether they fit the file, and the byte ranges JUCE's
// reader would parse as text in ways a check here cannot cheaply follow. Nothing here uses that
// metadata, so the reader is given those ranges as zeros.
struct ChunkWalk
{
    bool fits = true;
    std::vector<ByteRange> hidden; // in order, apart
};

// JUCE's WAV reader takes RIFF and RF64 files (BW64 and Wave64 it refuses). It reads each metadata
// chunk (bext, smpl, inst, cue, axml, iXML, LIST, acid, Trkn) at the length its header claims: it
// allocates that length and walks the records in it up to that length, so a few bytes claiming
// gigabytes cost it gigabytes and minutes. In an RF64 file the ds64 chunk holds the 64-bit sizes
// of the file and of the audio data, and the data's size says where the next chunk starts. The
// chunks are walked the way that reader walks them: any chunk but the audio data running past the
// end of the file, an RF64 data size larger than the file, or associated data the reader cannot
// walk (above) marks a damaged file. The data's own claim is checked against the file later. The
// axml and iXML chunks are hidden: JUCE's XML parser loops for ever on a processing instruction
// followed by text inside an element, and recurses once per nesting level.
ChunkWalk walkWavChunks (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    ChunkWalk walk;
    uint8_t header[36]; // RIFF or RF64, its size, WAVE; for RF64 the ds64 header, file size, data size

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || ! isChunk (header + 8, "WAVE"))
        return walk; // not a WAV the reader walks

    const bool rf64 = isChunk (header, "RF64");

    if (! rf64 && ! isChunk (header, "RIFF"))
        return walk;

    int64_t position = 12, dataBytes = 0;

    if (rf64)
    {
        if (stream.read (header + 12, 24) != 24 || ! isChunk (header + 12, "ds64"))
            return walk; // the reader looks no further

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (header + 16);

        if (length < 28)
            return walk;

        dataBytes = (int64_t) juce::ByteOrder::littleEndianInt64 (header + 28);
        walk.fits = dataBytes <= fileSize;
        position = 20 + length + (length & 1);
    }

    while (walk.fits && position + 8 <= fileSize)
    {
        uint8_t chunk[8];

        if (! stream.setPosition (position) || stream.read (chunk, 8) != 8)
            break;

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto body = position + 8;
        auto next = body + length + (length & 1);

        if (isChunk (chunk, "data"))
        {
            if (rf64 && dataBytes > 0)
                next = body + dataBytes + (dataBytes & 1);
        }
        else
        {
            walk.fits = body + length <= fileSize
                     && (! isChunk (chunk, "LIST") || associatedDataFits (stream, body, next, fileSize));

            if (isChunk (chunk, "axml") || isChunk (chunk, "iXML"))
                walk.hidden.push_back ({ body, body + length });
        }

        position = next;
    }

    return walk;
}

// JUCE's AIFF reader (AIFF and AIFF-C) walks every marker and comment a chunk's count claims,
// reading past the chunk and the file if need be (65,535 of them cost it over a second), and
// allocates an instrument chunk at the length its header claims (4 GiB from a 2 KB file). A count
// whose records cannot fit in the chunk, or one of these chunks running past the end of the file,
// marks a damaged file. The chunks are walked the way that reader walks them, up to the end the
// FORM header claims. The Apple Loops tags of a "cate" chunk are hidden: the reader copies them as
// tags that may each run to the end of the chunk, so one without zero bytes costs it the square of
// its size (256 KiB: 7 s and 700 MB), and it looks up to two bytes past the chunk's end. A cate
// chunk too short for the four bytes before its tags, which makes it take the rest of the file
// as tags, marks a damaged file.
ChunkWalk walkAiffChunks (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    ChunkWalk walk;
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return walk; // too short to be AIFF: the reader refuses it

    const auto formEnd = 8 + (int64_t) (int32_t) bigEndian32 (header + 4);
    int64_t position = 12;

    while (walk.fits && position < formEnd && position + 8 <= fileSize)
    {
        uint8_t chunk[10]; // name, length, and the first two bytes of the body
        stream.setPosition (position);
        const int got = stream.read (chunk, 10);

        if (got < 8)
            break;

        const auto length = (int64_t) bigEndian32 (chunk + 4);
        const auto body = position + 8;
        const auto bodyEnd = body + length;

        if ((isChunk (chunk, "MARK") || isChunk (chunk, "COMT")) && got == 10)
        {
            // A marker (id, position, padded name) and a comment (time, marker, length, padded
            // text) each take at least eight bytes.
            const auto count = (int64_t) chunk[8] << 8 | chunk[9];
            walk.fits = bodyEnd <= fileSize && 2 + 8 * count <= length;
        }
        else if (isChunk (chunk, "INST"))
        {
            walk.fits = bodyEnd <= fileSize;
        }
        else if (isChunk (chunk, "cate"))
        {
            walk.fits = bodyEnd <= fileSize && length >= 4;
            walk.hidden.push_back ({ body + 4, bodyEnd });
        }

        position = bodyEnd + (bodyEnd & 1);
    }

    return walk;
}

// JUCE's FLAC reader and the Ogg Vorbis reader here promise the length the header claims and
// clear, in every channel they are given, what they could not decode; neither they nor the MP3
// reader ever write into a channel past the file's own. Reading through this with one more
// channel, marked, shows where the decoding stopped.
class DecodedLengthWatch final : public juce::AudioFormatReader
{
public:
    explicit DecodedLengthWatch (juce::AudioFormatReader& source)
        : juce::AudioFormatReader (nullptr, source.getFormatName()), reader (source)
    {
        sampleRate = source.sampleRate;
        bitsPerSample = source.bitsPerSample;
        lengthInSamples = source.lengthInSamples;
        numChannels = source.numChannels;
        usesFloatingPointData = source.usesFloatingPointData;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto channels = (size_t) reader.numChannels;
        std::vector<int*> withMark (channels + 1, nullptr);
        std::copy_n (destSamples, std::min ((size_t) numDestChannels, channels), withMark.begin());
        mark.assign ((size_t) (startOffsetInDestBuffer + numSamples), 1);
        withMark[channels] = mark.data();

        if (! reader.readSamples (withMark.data(), (int) channels + 1, startOffsetInDestBuffer, startSampleInFile,
                                  numSamples))
            return false;

        const auto first = mark.begin() + startOffsetInDestBuffer;
        decoded = (int) (std::find (first, mark.end(), 0) - first);
        return true;
    }

    int decoded = 0; // of the frames the last read asked for

private:
    juce::AudioFormatReader& reader;
    std::vector<int> mark;
};

// Why frames of this many channels cannot be stored, if they cannot.
std::optional<juce::String> tooLongMessage (int64_t frames, int channels, int64_t maxFrames)
{
    if (frames > maxAudioFileSamples / channels)
        return "The sample is too large: at most " + juce::String (maxAudioFileSamples)
             + " samples over all channels can be stored.";

    if (frames > maxFrames)
        return sampleTooLongMessage (maxFrames);

    return std::nullopt;
}

constexpr int decodedBlockFrames = 1 << 16;

// A compressed file's audio as far as it decodes, read in blocks of a bounded size: a header can
// claim gigabytes in a few bytes, so its claim is never allocated. No more than the claim is read
// (JUCE's readers read no further), and a file too long to store is found by decoding one frame
// past the limit, not all of it.
ReadResult<juce::AudioBuffer<float>> readAsDecoded (juce::AudioFormatReader& reader, int channels, int64_t maxFrames,
                                                    const juce::String& damaged)
{
    using Result = ReadResult<juce::AudioBuffer<float>>;
    DecodedLengthWatch decoding (reader);
    const auto limit = std::min (maxFrames, maxAudioFileSamples / channels);
    const auto wanted = std::min<int64_t> (reader.lengthInSamples, limit + 1);
    std::vector<juce::AudioBuffer<float>> blocks;
    int64_t frames = 0;

    while (frames < wanted)
    {
        const auto asked = (int) std::min<int64_t> (decodedBlockFrames, wanted - frames);
        auto& block = blocks.emplace_back (channels, asked);

        if (! decoding.read (&block, 0, asked, frames, true, true))
            return Result::refused (damaged);

        frames += decoding.decoded;

        if (decoding.decoded < asked)
            break;
    }

    if (frames < 1)
        return Result::refused (damaged);

    if (const auto why = tooLongMessage (frames, channels, maxFrames))
        return Result::refused (*why);

    if (blocks.size() == 1 && blocks.front().getNumSamples() == frames)
        return { std::move (blocks.front()), {} };

    juce::AudioBuffer<float> audio (channels, (int) frames);
    int at = 0;

    for (auto& block : blocks)
    {
        const auto length = std::min (block.getNumSamples(), (int) frames - at);

        for (int c = 0; c < channels && length > 0; ++c)
            audio.copyFrom (c, at, block, c, 0, length);

        at += length;
        block = {};
    }

    return { std::move (audio), {} };
}

ReadResult<DecodedAudio> failed (juce::String error) { return ReadResult<DecodedAudio>::refused (std::move (error)); }
} // namespace

void registerSampleFormats (juce::AudioFormatManager& formats)
{
    // JUCE's basic formats on Linux, with WAV read by a format that adds 64-bit float files and
    // Ogg Vorbis by one that shows where the decoding stops.
    formats.registerFormat (new Float64WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new VorbisFileAudioFormat(), false);
    formats.registerFormat (new Mpg123AudioFormat(), false);
}

juce::String sampleTooLongMessage (int64_t maxFrames)
{
    return "The sample is too long: at most " + juce::String (maxFrames) + " frames can be stored.";
}

juce::String tooManyChannelsMessage (int channels)
{
    return "The sample has " + juce::String (channels) + " channels: at most "
         + juce::String (maxAudioFileChannels) + " can be stored.";
}

//==============================================================================
ReadResult<DecodedAudio> readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, int64_t maxFrames,
                                        ChannelSelection selection)
{
    const juce::String unreadable ("The file could not be read as audio.");
    const juce::String damaged ("The audio file is damaged or incomplete.");
    const auto extension = file.getFileExtension().toLowerCase();

    // ".wave" is plain WAV, though the WAV format does not list it.
    auto* format = formats.findFormatForFileExtension (extension == ".wave" ? ".wav" : extension);

    if (format == nullptr)
        return failed (unreadable);

    auto opened = openRegularFile (file);

    if (! opened)
        return failed (opened.error);

    auto& stream = **opened.data;
    const auto fileSize = (int64_t) stream.getTotalLength();
    const bool wav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
    const bool aiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
    const bool uncompressed = wav || aiff;
    ChunkWalk walk;
    bool endsComplete = true;

    {
        // The checks take a few bytes at a time from all over the file.
        juce::BufferedInputStream checked (stream, 1 << 16);

        if (aiff)
            walk = walkAiffChunks (checked);
        else if (wav)
            walk = walkWavChunks (checked);

        endsComplete = extension != ".ogg" || endsWithCompleteOggStream (checked);
    }

    if (! walk.fits)
        return failed (damaged);

    if (! stream.setPosition (0))
        return failed (unreadable);

    std::unique_ptr<juce::InputStream> source = std::move (*opened.data);

    if (! walk.hidden.empty())
        source = std::make_unique<ZeroedRanges> (std::move (source), std::move (walk.hidden));

    auto* watch = new EndOfFileWatch (std::move (source));
    const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch, true));

    if (reader == nullptr)
        return failed (unreadable);

    const auto claimedFrames = reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    const auto channels = selection == ChannelSelection::firstTwo ? std::min (fileChannels, 2) : fileChannels;

    if (claimedFrames < 1 || channels < 1)
        return failed (unreadable);

    if (channels > maxAudioFileChannels)
        return failed (tooManyChannelsMessage (channels));

    if (! std::isfinite (rate) || rate <= 0.0)
        return failed ("The audio file has no valid sample rate.");

    if (! endsComplete)
        return failed (damaged);

    std::shared_ptr<juce::AudioBuffer<float>> audio;
    watch->endsReached = 0;

    if (! uncompressed)
    {
        // A compressed file's length is a claim its bytes cannot be weighed against: what
        // decodes is kept, and a file longer than the limit is found by decoding past it.
        auto decoded = readAsDecoded (*reader, channels, maxFrames, damaged);

        if (! decoded)
            return failed (decoded.error);

        audio = std::make_shared<juce::AudioBuffer<float>> (std::move (*decoded.data));
    }
    else
    {
        // JUCE's WAV and AIFF readers copy 8-, 16-, 24- and 32-bit samples (the WAV format here
        // adds 64-bit float) and leave any other size unwritten; one wider than their buffer makes
        // them loop for ever.
        const auto bits = reader->bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && ! (wav && bits == 64))
            return failed (unreadable);

        if (const auto why = tooLongMessage (claimedFrames, channels, maxFrames))
            return failed (*why);

        // An uncompressed file holds every frame it claims: a header promising more than the
        // file's size is refused before its buffer is allocated.
        if (claimedFrames * fileChannels * (int64_t) (bits / 8) > fileSize)
            return failed (damaged);

        audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) claimedFrames);

        if (! reader->read (audio.get(), 0, (int) claimedFrames, 0, true, true))
            return failed (damaged);
    }

    // An uncompressed reader asks for exactly the bytes its header promises; the FLAC decoder
    // runs into the end once, at the end, unless frames are missing and it goes back to look.
    // The MP3 decoder reports damage itself.
    const bool flac = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;

    if ((uncompressed && watch->endsReached > 0) || (flac && watch->endsReached > 1))
        return failed (damaged);

    // A float file may hold NaN or infinity, which would pass every later level scan and clamp.
    zuvPeak::zeroNonFinite (*audio);
    return { DecodedAudio { std::move (audio), rate }, {} };
}

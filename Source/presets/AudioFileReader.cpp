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

// Bytes a reader is shown in place of the file's own: zeros, or the few bytes given.
struct Overlay
{
    ByteRange range;
    std::vector<uint8_t> bytes; // empty: zeros
};

// A stream whose given byte ranges (in order, apart) read as their overlays say.
class OverlaidStream final : public juce::InputStream
{
public:
    OverlaidStream (std::unique_ptr<juce::InputStream> source, std::vector<Overlay> overlaysInOrder)
        : input (std::move (source)), overlays (std::move (overlaysInOrder))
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
        auto overlay = std::upper_bound (overlays.begin(), overlays.end(), start, [] (juce::int64 position, const Overlay& o)
                                         { return position < o.range.getEnd(); });

        for (; overlay != overlays.end() && overlay->range.getStart() < read.getEnd(); ++overlay)
        {
            const auto overlap = overlay->range.getIntersectionWith (read);
            auto* target = static_cast<uint8_t*> (destination) + (overlap.getStart() - start);

            if (overlay->bytes.empty())
                std::memset (target, 0, (size_t) overlap.getLength());
            else
                std::memcpy (target, overlay->bytes.data() + (overlap.getStart() - overlay->range.getStart()),
                             (size_t) overlap.getLength());
        }

        return got;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    const std::vector<Overlay> overlays;
};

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

// What a walk over a file's chunks found: whether they fit the file, where the audio data
// starts, and what JUCE's reader is shown in place of the file's own bytes: zeros over metadata it
// would parse in ways a check here cannot cheaply follow (nothing here uses it), and sizes that
// claim more than the file holds, cut to what it holds where its arithmetic cannot take them.
struct ChunkWalk
{
    bool fits = true;
    int64_t dataStart = -1; // -1: no audio data found
    std::vector<Overlay> overlays; // in order, apart
};

// Bytes of a little- or big-endian number, for an overlay.
std::vector<uint8_t> littleEndianBytes (uint64_t value, int bytes)
{
    std::vector<uint8_t> out ((size_t) bytes);

    for (int b = 0; b < bytes; ++b)
        out[(size_t) b] = (uint8_t) (value >> (8 * b));

    return out;
}

std::vector<uint8_t> bigEndianBytes (uint32_t value)
{
    return { (uint8_t) (value >> 24), (uint8_t) (value >> 16), (uint8_t) (value >> 8), (uint8_t) value };
}

// The chunks JUCE's WAV reader reads by name; at any other chunk of length 0 it stops walking.
bool isNamedWavChunk (const uint8_t* name)
{
    for (const auto* named : { "fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (isChunk (name, named))
            return true;

    return false;
}

// JUCE's WAV reader takes RIFF and RF64 files (BW64 and Wave64 it refuses). It walks the chunks up
// to the end of the container (the RIFF size, or for RF64 the 64-bit size in its ds64 chunk), so
// what a file holds after that (an ID3 tag, a line of text) is not its. It reads each metadata
// chunk (bext, smpl, inst, cue, axml, iXML, LIST, acid, Trkn) at the length its header claims: it
// allocates that length and walks the records in it up to that length, so a few bytes claiming
// gigabytes cost it gigabytes and minutes. The chunks are walked the way that reader walks them:
// any chunk but the audio data running past the end of the file, or associated data the reader
// cannot walk (above), marks a damaged file. The audio data may run past the end, as in a file
// cut short or written to a pipe (sizes of 0xffffffff): the frames it holds are read later. An
// RF64 data size is shown to the reader cut to the bytes after the data's header, since the
// reader adds it to a position unchecked; as a 32-bit RIFF size it does no harm. The axml and iXML
// chunks are hidden: JUCE's XML parser loops for ever on a processing instruction followed by
// text inside an element, and recurses once per nesting level.
ChunkWalk walkWavChunks (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    ChunkWalk walk;
    uint8_t header[36]; // RIFF or RF64, its size, WAVE; for RF64 the ds64 header, RIFF size, data size

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || ! isChunk (header + 8, "WAVE"))
        return walk; // not a WAV the reader walks

    const bool rf64 = isChunk (header, "RF64");

    if (! rf64 && ! isChunk (header, "RIFF"))
        return walk;

    int64_t position = 12, dataBytes = 0;
    uint64_t end = 8 + (uint64_t) juce::ByteOrder::littleEndianInt (header + 4);

    if (rf64)
    {
        if (stream.read (header + 12, 24) != 24 || ! isChunk (header + 12, "ds64"))
            return walk; // the reader looks no further

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (header + 16);

        if (length < 28)
            return walk;

        end = 8 + juce::ByteOrder::littleEndianInt64 (header + 20);
        dataBytes = (int64_t) juce::ByteOrder::littleEndianInt64 (header + 28);
        position = 20 + length + (length & 1);
    }

    while (walk.fits && (uint64_t) position < end && position + 8 <= fileSize)
    {
        uint8_t chunk[8];

        if (! stream.setPosition (position) || stream.read (chunk, 8) != 8)
            break;

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto body = position + 8;
        auto next = body + length + (length & 1);

        if (isChunk (chunk, "data"))
        {
            walk.dataStart = body;

            if (rf64 && dataBytes != 0)
            {
                // The reader takes the 64-bit size as signed; one that is not positive it ignores.
                if (dataBytes > fileSize - body)
                {
                    walk.overlays.push_back ({ { 28, 36 }, littleEndianBytes ((uint64_t) (fileSize - body), 8) });
                    break; // nothing follows the audio the file holds
                }

                if (dataBytes > 0)
                    next = body + dataBytes + (dataBytes & 1);
            }
        }
        else if (length == 0 && ! isNamedWavChunk (chunk))
        {
            break;
        }
        else
        {
            walk.fits = body + length <= fileSize
                     && (! isChunk (chunk, "LIST") || associatedDataFits (stream, body, next, fileSize));

            if (isChunk (chunk, "axml") || isChunk (chunk, "iXML"))
                walk.overlays.push_back ({ { body, body + length }, {} });
        }

        position = next;
    }

    // The data size's overlay is found after the metadata before the data.
    std::sort (walk.overlays.begin(), walk.overlays.end(),
               [] (const Overlay& a, const Overlay& b) { return a.range.getStart() < b.range.getStart(); });
    return walk;
}

// JUCE's AIFF reader (AIFF and AIFF-C) walks every marker and comment a chunk's count claims,
// reading past the chunk and the file if need be (65,535 of them cost it over a second), and
// allocates an instrument chunk at the length its header claims (4 GiB from a 2 KB file). A count
// whose records cannot fit in the chunk, or one of these chunks running past the end of the file,
// marks a damaged file. The chunks are walked the way that reader walks them, up to the end the
// FORM header claims, which it reads as signed: a FORM size claiming more than the file holds (a
// file cut short, or written to a pipe) is shown to it cut to the file. The sound data may run
// past the end; the frames it holds are read later. The Apple Loops tags of a "cate" chunk are
// hidden: the reader copies them as tags that may each run to the end of the chunk, so one
// without zero bytes costs it the square of its size (256 KiB: 7 s and 700 MB), and it looks up to
// two bytes past the chunk's end. A cate chunk too short for the four bytes before its tags,
// which makes it take the rest of the file as tags, marks a damaged file.
ChunkWalk walkAiffChunks (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    ChunkWalk walk;
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || ! isChunk (header, "FORM"))
        return walk; // not an AIFF the reader walks

    auto formEnd = 8 + (int64_t) bigEndian32 (header + 4);

    if (formEnd > fileSize)
    {
        formEnd = fileSize;
        walk.overlays.push_back ({ { 4, 8 }, bigEndianBytes ((uint32_t) std::min<int64_t> (fileSize - 8, INT32_MAX)) });
    }

    bool version = false, sound = false, common = false;
    int64_t position = 12;

    while (walk.fits && position < formEnd && position + 8 <= fileSize)
    {
        uint8_t chunk[12]; // name, length, and the first four bytes of the body
        stream.setPosition (position);
        const int got = stream.read (chunk, 12);

        if (got < 8)
            break;

        const auto length = (int64_t) bigEndian32 (chunk + 4);
        const auto body = position + 8;
        const auto bodyEnd = body + length;

        if (isChunk (chunk, "FVER"))
        {
            version = true;
        }
        else if (isChunk (chunk, "COMM"))
        {
            common = true;
        }
        else if (isChunk (chunk, "SSND"))
        {
            // The sound starts after the offset and block size, the offset counted from there.
            sound = true;
            walk.dataStart = got < 12 ? fileSize + 1 : body + 8 + (int32_t) bigEndian32 (chunk + 8);
        }
        else if (isChunk (chunk, "MARK") || isChunk (chunk, "COMT"))
        {
            // A marker (id, position, padded name) and a comment (time, marker, length, padded
            // text) each take at least eight bytes. A count the file ends before reads as 0.
            if (got >= 10)
            {
                const auto count = (int64_t) chunk[8] << 8 | chunk[9];
                walk.fits = bodyEnd <= fileSize && 2 + 8 * count <= length;
            }
        }
        else if (isChunk (chunk, "INST"))
        {
            walk.fits = bodyEnd <= fileSize;
        }
        else if (isChunk (chunk, "cate"))
        {
            walk.fits = bodyEnd <= fileSize && length >= 4;
            walk.overlays.push_back ({ { body + 4, bodyEnd }, {} });
        }
        else if (! isChunk (chunk, "basc") && version && sound && common)
        {
            break; // the reader stops at the first other chunk once it has all three
        }

        position = bodyEnd + (bodyEnd & 1);
    }

    return walk;
}

// JUCE's FLAC reader and the Ogg Vorbis reader here clear, in every channel they are given, what
// they could not decode (the end of what was asked for); neither they nor the MP3 reader ever
// write into a channel past the file's own. Reading through this with one more channel, marked,
// shows where the decoding stopped. The mark is set once and mended only where a read cleared it,
// so a read costs nothing in proportion to its length.
class DecodedLengthWatch final : public juce::AudioFormatReader
{
public:
    explicit DecodedLengthWatch (juce::AudioFormatReader& source)
        : juce::AudioFormatReader (nullptr, source.getFormatName()), reader (source), withMark (source.numChannels + 1)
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
        std::fill (withMark.begin(), withMark.end(), nullptr);
        std::copy_n (destSamples, std::min ((size_t) numDestChannels, channels), withMark.begin());
        const auto end = (size_t) (startOffsetInDestBuffer + numSamples);

        if (mark.size() < end)
            mark.resize (end, 1);

        withMark[channels] = mark.data();

        if (! reader.readSamples (withMark.data(), (int) channels + 1, startOffsetInDestBuffer, startSampleInFile,
                                  numSamples))
            return false;

        const auto first = mark.begin() + startOffsetInDestBuffer, last = mark.begin() + (ptrdiff_t) end;
        const auto stopped = std::partition_point (first, last, [] (int marked) { return marked != 0; });
        decoded = (int) (stopped - first);
        std::fill (stopped, last, 1);
        return true;
    }

    int decoded = 0; // of the frames the last read asked for

private:
    juce::AudioFormatReader& reader;
    std::vector<int*> withMark;
    std::vector<int> mark; // all 1 between reads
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

// How many samples (over all channels) a compressed file may claim per byte of its size and still
// be taken at its word. Far above what music compresses to (FLAC about 1, Ogg Vorbis at its lowest
// quality under 25), far below what a few bytes of header can claim. A file beyond it (one of long
// silence, say) is read as if its length were unknown.
constexpr int64_t plausibleFlacSamplesPerByte = 16;
constexpr int64_t plausibleVorbisSamplesPerByte = 32;

// The frames a compressed file's reader promises, when they are to be believed: an MP3's length is
// counted frame by frame, a FLAC's or an Ogg stream's claim must fit the file's size. 0: unknown.
int64_t believableLength (juce::AudioFormat& format, const juce::AudioFormatReader& reader, int64_t fileSize)
{
    const auto claim = (int64_t) reader.lengthInSamples;

    if (claim < 1 || reader.numChannels < 1)
        return 0;

    if (dynamic_cast<Mpg123AudioFormat*> (&format) != nullptr)
        return claim;

    const auto perByte = dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr ? plausibleFlacSamplesPerByte
                                                                                  : plausibleVorbisSamplesPerByte;
    return claim <= fileSize * perByte / (int64_t) reader.numChannels ? claim : 0;
}

constexpr int decodedBlockFrames = 1 << 16;

// A compressed file's audio, decoded once straight from its start, as far as it decodes. When its
// length is known (`expected` frames) the sample's own buffer is allocated at that length and
// decoded into; otherwise, and past that length, the audio goes into blocks of a bounded size that
// are joined at the end, so a header claiming more than the file holds never costs its claim. A
// file that turns out shorter than expected is copied into a buffer of its length. Reading stops
// at the reader's own length where it has one (`last` frames; JUCE's FLAC reader would go on to
// the end of the block it holds), and one frame past what can be stored, which is enough to tell
// a file too long.
ReadResult<juce::AudioBuffer<float>> readDecoded (juce::AudioFormatReader& reader, int channels, int64_t maxFrames,
                                                  int64_t expected, std::optional<int64_t> last,
                                                  const juce::String& damaged)
{
    using Result = ReadResult<juce::AudioBuffer<float>>;
    const auto limit = std::min (maxFrames, maxAudioFileSamples / channels);
    const auto wanted = std::min (limit + 1, last.value_or (limit + 1));
    DecodedLengthWatch decoding (reader);
    std::vector<juce::AudioBuffer<float>> pieces;
    int64_t frames = 0;
    int filled = 0; // of the last piece

    // Blocks grow from small, so the last, empty read past a length that was known costs little.
    int64_t block = 1 << 12;
    const auto addBlock = [&]
    {
        pieces.emplace_back (channels, (int) std::min (block, wanted - frames));
        filled = 0;
        block = std::min<int64_t> (block * 2, decodedBlockFrames);
    };

    if (expected > 0)
        pieces.emplace_back (channels, (int) expected);
    else
        addBlock();

    while (frames < wanted)
    {
        if (filled == pieces.back().getNumSamples())
            addBlock();

        auto& piece = pieces.back();
        const auto asked = (int) std::min<int64_t> ({ decodedBlockFrames, piece.getNumSamples() - filled, wanted - frames });

        if (! decoding.read (&piece, filled, asked, frames, true, true))
            return Result::refused (damaged);

        frames += decoding.decoded;
        filled += decoding.decoded;

        if (decoding.decoded < asked)
            break;
    }

    if (frames < 1)
        return Result::refused (damaged);

    if (const auto why = tooLongMessage (frames, channels, maxFrames))
        return Result::refused (*why);

    if (frames == pieces.front().getNumSamples())
        return { std::move (pieces.front()), {} };

    juce::AudioBuffer<float> audio (channels, (int) frames);
    int64_t at = 0;

    for (auto& piece : pieces)
    {
        const auto length = (int) std::min<int64_t> (piece.getNumSamples(), frames - at);

        for (int c = 0; c < channels && length > 0; ++c)
            audio.copyFrom (c, (int) at, piece, c, 0, length);

        at += length;
        piece = {};
    }

    return { std::move (audio), {} };
}

ReadResult<DecodedAudio> failed (juce::String error) { return ReadResult<DecodedAudio>::refused (std::move (error)); }
} // namespace

void registerSampleFormats (juce::AudioFormatManager& formats)
{
    // JUCE's basic formats on Linux, with WAV read by a format that adds 64-bit float files and
    // Ogg Vorbis by one that decodes straight through, never seeking, and shows where it stops.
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

    if (uncompressed)
    {
        // The checks take a few bytes at a time from all over the file.
        juce::BufferedInputStream checked (stream, 1 << 16);
        walk = wav ? walkWavChunks (checked) : walkAiffChunks (checked);
    }

    if (! walk.fits)
        return failed (damaged);

    if (! stream.setPosition (0))
        return failed (unreadable);

    std::unique_ptr<juce::InputStream> source = std::move (*opened.data);

    if (! walk.overlays.empty())
        source = std::make_unique<OverlaidStream> (std::move (source), std::move (walk.overlays));

    auto* watch = new EndOfFileWatch (std::move (source));
    const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch, true));

    if (reader == nullptr)
        return failed (unreadable);

    const auto claimedFrames = (int64_t) reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    const auto channels = selection == ChannelSelection::firstTwo ? std::min (fileChannels, 2) : fileChannels;

    if ((uncompressed && claimedFrames < 1) || channels < 1)
        return failed (unreadable);

    if (channels > maxAudioFileChannels)
        return failed (tooManyChannelsMessage (channels));

    if (! std::isfinite (rate) || rate <= 0.0)
        return failed ("The audio file has no valid sample rate.");

    std::shared_ptr<juce::AudioBuffer<float>> audio;
    watch->endsReached = 0;

    if (! uncompressed)
    {
        // Decoded once, straight from the start. A length that is known is allocated once, and
        // one too long to store is refused before anything is decoded; otherwise what decodes is
        // kept, and a file longer than the limit is found by decoding past it.
        const auto expected = believableLength (*format, *reader, fileSize);

        if (const auto why = tooLongMessage (expected, channels, maxFrames))
            return failed (*why);

        // The Ogg reader goes on past its length to the end of the stream (the further links of a chain).
        const auto last = dynamic_cast<VorbisFileAudioFormat*> (format) != nullptr ? std::nullopt
                                                                                  : std::optional<int64_t> (claimedFrames);
        auto decoded = readDecoded (*reader, channels, maxFrames, expected, last, damaged);

        if (! decoded)
            return failed (decoded.error);

        // The FLAC decoder runs into the end of the file once, at its end, unless the file stops
        // inside a frame (libFLAC then reports a lost sync, and sox a failure). A cut MP3 whose
        // tag promises more its reader refuses itself: libmpg123 would drop the gapless trimming.
        // An Ogg stream cut short keeps the pages that are there, as libvorbisfile reads them.
        if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr && watch->endsReached > 1)
            return failed (damaged);

        audio = std::make_shared<juce::AudioBuffer<float>> (std::move (*decoded.data));
    }
    else
    {
        // JUCE's WAV and AIFF readers copy 8-, 16-, 24- and 32-bit samples (the WAV format here
        // adds 64-bit float) and leave any other size unwritten; one wider than their buffer makes
        // them loop for ever.
        const auto bits = (int64_t) reader->bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && ! (wav && bits == 64))
            return failed (unreadable);

        // The whole frames the data holds up to the end of the file, at most those its header
        // claims, as sox and ffmpeg read a file cut short or written to a pipe. Counted before
        // anything is allocated, so a header's claim costs nothing.
        const auto frameBytes = fileChannels * bits / 8;
        const auto held = walk.dataStart < 0 || walk.dataStart > fileSize ? 0 : (fileSize - walk.dataStart) / frameBytes;
        const auto frames = std::min (claimedFrames, held);

        if (frames < 1)
            return failed (damaged);

        if (const auto why = tooLongMessage (frames, channels, maxFrames))
            return failed (*why);

        audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) frames);

        // The reader asks for exactly the bytes of these frames; running out means the file
        // changed under it.
        if (! reader->read (audio.get(), 0, (int) frames, 0, true, true) || watch->endsReached > 0)
            return failed (damaged);
    }

    // A float file may hold NaN or infinity, which would pass every later level scan and clamp.
    zuvPeak::zeroNonFinite (*audio);
    return { DecodedAudio { std::move (audio), rate }, {} };
}

// The guarded opening of audio files: the chunk walks that check a WAV or AIFF against the file
// before JUCE's readers see it, and the readers each kind of file is read with.

#include "presets/AudioFileOpening.h"

#include "formats/RegularFile.h"
#include "presets/Float64WavAudioFormat.h"
#include "presets/Mpg123AudioFormat.h"
#include "presets/VorbisFileAudioFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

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

namespace
{
using ByteRange = juce::Range<juce::int64>;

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
// makes it read the rest of the file as the text, once for each such record (malformed); a record
// header cut off by the end of the file makes it read nothing there, for ever, unless the chunk
// ends there (cut off).
enum class Records
{
    walkable,
    malformed,
    cutOff
};

Records associatedDataRecords (juce::InputStream& stream, int64_t body, int64_t chunkEnd, int64_t fileSize)
{
    uint8_t type[4];

    if (! stream.setPosition (body) || stream.read (type, 4) != 4 || ! isChunk (type, "adtl"))
        return Records::walkable;

    for (auto position = body + 4; position < chunkEnd;)
    {
        uint8_t record[8];

        if (position + 8 > fileSize)
            return chunkEnd <= fileSize ? Records::walkable : Records::cutOff;

        if (! stream.setPosition (position) || stream.read (record, 8) != 8)
            return Records::malformed;

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (record + 4);
        const bool labelOrNote = isChunk (record, "labl") || isChunk (record, "note");

        if ((labelOrNote && length < 4) || (isChunk (record, "ltxt") && length < 20))
            return Records::malformed;

        position += 8 + length + (length & 1);
    }

    return Records::walkable;
}

// What a walk over a file's chunks found: whether they fit the file, where the audio data
// starts, and what JUCE's reader is shown in place of the file's own bytes: zeros over metadata it
// would parse in ways a check here cannot cheaply follow (nothing here uses it), and sizes that
// claim more than the file holds, cut to what it holds where its arithmetic cannot take them.
struct ChunkWalk
{
    bool fits = true;
    int64_t dataStart = -1;        // -1: no audio data found
    std::vector<Overlay> overlays; // apart, in any order
    int channels = 0;              // the most any WAV format chunk states
    bool vorbisData = false;       // a WAV format chunk states Ogg Vorbis data

    // The container is shown to end at `position`, before a chunk cut off by the end of the file:
    // its size (at `sizeField`, `sizeBytes` long, little- or big-endian) is overlaid.
    void endContainerAt (int64_t position, int64_t sizeField, int sizeBytes, bool bigEndian);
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

void ChunkWalk::endContainerAt (int64_t position, int64_t sizeField, int sizeBytes, bool bigEndian)
{
    const auto size = (uint64_t) (position - 8);
    const ByteRange range { sizeField, sizeField + sizeBytes };
    auto bytes = bigEndian ? bigEndianBytes ((uint32_t) size) : littleEndianBytes (size, sizeBytes);
    const auto existing = std::find_if (overlays.begin(), overlays.end(), [range] (const Overlay& o) { return o.range == range; });

    if (existing != overlays.end())
        existing->bytes = std::move (bytes);
    else
        overlays.push_back ({ range, std::move (bytes) });
}

// JUCE's WAV reader hands data of these format tags to JUCE's own Ogg Vorbis reader.
bool isOggVorbisFormatTag (uint16_t tag)
{
    for (const uint16_t vorbis : { 0x674f, 0x6750, 0x6751, 0x676f, 0x6770, 0x6771 })
        if (tag == vorbis)
            return true;

    return false;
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
// a chunk before the audio data running past the end of the file, or associated data the reader
// cannot walk (above), marks a damaged file. The audio data may run past the end, as in a file
// cut short or written to a pipe (sizes of 0xffffffff): the frames it holds are read later. A
// chunk after whole audio data that the end of the file cuts off is not shown to the reader: the
// container is shown to end before it, and the audio loads as sox reads it. The format chunks'
// channel counts and Ogg Vorbis tags are noted for the opening to refuse. An RF64 data size is
// shown to the reader cut to the bytes after the data's header, since the reader adds it to a
// position unchecked; as a 32-bit RIFF size it does no harm. The axml and iXML chunks are hidden:
// JUCE's XML parser loops for ever on a processing instruction followed by text inside an
// element, and recurses once per nesting level.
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
            const bool whole = body + length <= fileSize;
            const auto records = whole && isChunk (chunk, "LIST") ? associatedDataRecords (stream, body, next, fileSize)
                                                                  : Records::walkable;

            if ((! whole || records == Records::cutOff) && walk.dataStart >= 0)
            {
                walk.endContainerAt (position, rf64 ? 20 : 4, rf64 ? 8 : 4, false);
                break;
            }

            walk.fits = whole && records == Records::walkable;

            if (isChunk (chunk, "fmt "))
            {
                // The reader reads the tag and the channel count whatever length the chunk claims.
                uint8_t format[4] {};
                stream.setPosition (body);
                stream.read (format, 4);
                walk.vorbisData = walk.vorbisData || isOggVorbisFormatTag (juce::ByteOrder::littleEndianShort (format));
                walk.channels = std::max<int> (walk.channels, juce::ByteOrder::littleEndianShort (format + 2));
            }

            if (isChunk (chunk, "axml") || isChunk (chunk, "iXML"))
                walk.overlays.push_back ({ { body, body + length }, {} });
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
// FORM header claims, which it reads as signed: a FORM size claiming more than the file holds (a
// file cut short, or written to a pipe) is shown to it cut to the file. The sound data may run
// past the end; the frames it holds are read later. One of these chunks after the sound data that
// the end of the file cuts off is not shown to the reader: the FORM is shown to end before it. The
// Apple Loops tags of a "cate" chunk are hidden: the reader copies them as tags that may each run
// to the end of the chunk, so one without zero bytes costs it the square of its size (256 KiB: 7 s
// and 700 MB), and it looks up to two bytes past the chunk's end. A cate chunk too short for the
// four bytes before its tags, which makes it take the rest of the file as tags, marks a damaged
// file.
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
        const bool metadata = isChunk (chunk, "MARK") || isChunk (chunk, "COMT") || isChunk (chunk, "INST")
                           || isChunk (chunk, "cate");

        if (metadata && bodyEnd > fileSize && sound)
        {
            walk.endContainerAt (position, 4, 4, true);
            break;
        }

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

// JUCE lays out the channels of a WAV with a channel mask as channel types, which run out past 128.
constexpr int maxWavLayoutChannels = 128;

std::optional<AudioFileKind> kindOf (juce::AudioFormat& format)
{
    if (dynamic_cast<Mpg123AudioFormat*> (&format) != nullptr)
        return AudioFileKind::mp3;

    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr)
        return AudioFileKind::flac;

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        return AudioFileKind::vorbis;

    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return AudioFileKind::aiff;

    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return AudioFileKind::wav;

    return std::nullopt;
}

// The format that reads a kind of file: JUCE's WAV (with 64-bit float added), AIFF and FLAC, and
// Ogg Vorbis and MP3 through the system's libvorbisfile and libmpg123, whatever the manager holds.
std::unique_ptr<juce::AudioFormat> readingFormat (AudioFileKind kind)
{
    switch (kind)
    {
        case AudioFileKind::wav: return std::make_unique<Float64WavAudioFormat>();
        case AudioFileKind::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case AudioFileKind::flac: return std::make_unique<juce::FlacAudioFormat>();
        case AudioFileKind::vorbis: return std::make_unique<VorbisFileAudioFormat>();
        case AudioFileKind::mp3: return std::make_unique<Mpg123AudioFormat>();
    }

    return {};
}

ReadResult<OpenedAudioFile> failed (juce::String error) { return ReadResult<OpenedAudioFile>::refused (std::move (error)); }
} // namespace

int OpenedAudioFile::endsReached() const noexcept { return watch == nullptr ? 0 : watch->endsReached; }

juce::String tooManyChannelsMessage (int channels)
{
    return "The sample has " + juce::String (channels) + " channels: at most "
         + juce::String (maxAudioFileChannels) + " can be stored.";
}

juce::String unreadableAudioMessage() { return "The file could not be read as audio."; }

//==============================================================================
ReadResult<OpenedAudioFile> openAudioFile (juce::AudioFormatManager& formats, const juce::File& file,
                                           ChannelSelection selection)
{
    const auto unreadable = unreadableAudioMessage();
    const juce::String damaged ("The audio file is damaged or incomplete.");
    const auto extension = file.getFileExtension().toLowerCase();

    // ".wave" is plain WAV, though the WAV format does not list it.
    auto* registered = formats.findFormatForFileExtension (extension == ".wave" ? ".wav" : extension);
    const auto kind = registered == nullptr ? std::nullopt : kindOf (*registered);

    if (! kind)
        return failed (unreadable);

    auto opened = openRegularFile (file);

    if (! opened)
        return failed (opened.error);

    auto& stream = **opened.data;
    const auto fileSize = (int64_t) stream.getTotalLength();
    const bool uncompressed = *kind == AudioFileKind::wav || *kind == AudioFileKind::aiff;
    ChunkWalk walk;

    if (uncompressed)
    {
        // The checks take a few bytes at a time from all over the file.
        juce::BufferedInputStream checked (stream, 1 << 16);
        walk = *kind == AudioFileKind::wav ? walkWavChunks (checked) : walkAiffChunks (checked);
    }

    if (! walk.fits)
        return failed (damaged);

    // Never handed to JUCE's Ogg reader, which seeks, and which no common tool's files need.
    if (walk.vorbisData)
        return failed (unreadable);

    // Refused before JUCE lays the channels out.
    if (selection == ChannelSelection::every && walk.channels > maxAudioFileChannels)
        return failed (tooManyChannelsMessage (walk.channels));

    if (walk.channels > maxWavLayoutChannels)
        return failed ("The sample has " + juce::String (walk.channels) + " channels: at most "
                       + juce::String (maxWavLayoutChannels) + " can be read.");

    if (! stream.setPosition (0))
        return failed (unreadable);

    std::unique_ptr<juce::InputStream> source = std::move (*opened.data);

    if (! walk.overlays.empty())
    {
        std::sort (walk.overlays.begin(), walk.overlays.end(),
                   [] (const Overlay& a, const Overlay& b) { return a.range.getStart() < b.range.getStart(); });
        source = std::make_unique<OverlaidStream> (std::move (source), std::move (walk.overlays));
    }

    auto* watch = new EndOfFileWatch (std::move (source));
    std::unique_ptr<juce::AudioFormatReader> reader (readingFormat (*kind)->createReaderFor (watch, true));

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

    auto frames = claimedFrames;

    if (uncompressed)
    {
        // JUCE's WAV and AIFF readers copy 8-, 16-, 24- and 32-bit samples (the WAV format here
        // adds 64-bit float) and leave any other size unwritten; one wider than their buffer makes
        // them loop for ever.
        const auto bits = (int64_t) reader->bitsPerSample;

        if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && ! (*kind == AudioFileKind::wav && bits == 64))
            return failed (unreadable);

        // The whole frames the data holds up to the end of the file, at most those its header
        // claims, as sox and ffmpeg read a file cut short or written to a pipe. Counted before
        // anything is allocated, so a header's claim costs nothing.
        const auto frameBytes = fileChannels * bits / 8;
        const auto held = walk.dataStart < 0 || walk.dataStart > fileSize ? 0 : (fileSize - walk.dataStart) / frameBytes;
        frames = std::min (claimedFrames, held);

        if (frames < 1)
            return failed (damaged);
    }

    watch->endsReached = 0;
    return { OpenedAudioFile { std::move (reader), *kind, fileSize, channels, frames, watch }, {} };
}

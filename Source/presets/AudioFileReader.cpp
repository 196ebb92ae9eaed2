// Whole audio files read into one sample buffer, refusing what does not fit or does not add up.

#include "presets/AudioFileReader.h"

#include "presets/Float64WavAudioFormat.h"
#include "presets/Mpg123AudioFormat.h"
#include "presets/PeakNormalisation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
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

// JUCE's WAV reader allocates each metadata chunk (cue, smpl, bext, LIST, ...) at the length its
// header claims and walks its records up to that length, so a few bytes claiming gigabytes cost
// it gigabytes and minutes. Any chunk but the audio data running past the end of the file marks
// a damaged file; the data's own claim is checked against the file later.
bool wavChunksFitTheFile (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12 || std::memcmp (header, "RIFF", 4) != 0)
        return true; // not plain RIFF: the reader decides

    int64_t position = 12;

    while (position + 8 <= fileSize)
    {
        uint8_t chunk[8];

        if (! stream.setPosition (position) || stream.read (chunk, 8) != 8)
            return true;

        const auto length = (int64_t) juce::ByteOrder::littleEndianInt (chunk + 4);
        const auto bodyEnd = position + 8 + length;

        if (std::memcmp (chunk, "data", 4) != 0 && bodyEnd > fileSize)
            return false;

        position = bodyEnd + (bodyEnd & 1);
    }

    return true;
}

// JUCE's AIFF reader walks every marker and comment a chunk's count claims, reading past the
// chunk and the file if need be; 65,535 of them cost it over a second. A count whose records
// cannot fit in the chunk, or a chunk running past the end of the file, marks a damaged file.
// The chunks are walked the way that reader walks them.
bool aiffCountsFitTheirChunks (juce::InputStream& stream)
{
    const auto fileSize = (int64_t) stream.getTotalLength();
    uint8_t header[12];

    if (! stream.setPosition (0) || stream.read (header, 12) != 12)
        return true; // too short to be AIFF: the reader refuses it

    const auto formEnd = std::min (fileSize, 8 + (int64_t) (int32_t) bigEndian32 (header + 4));
    int64_t position = 12;

    while (position + 10 <= formEnd)
    {
        uint8_t chunk[10]; // name, length, and the first two bytes of the body
        stream.setPosition (position);

        if (stream.read (chunk, 10) != 10)
            return true;

        const auto length = (int64_t) bigEndian32 (chunk + 4);
        const auto bodyEnd = position + 8 + length;
        const auto name = juce::String::fromUTF8 ((const char*) chunk, 4);

        if (name == "MARK" || name == "COMT")
        {
            // A marker (id, position, padded name) and a comment (time, marker, length, padded
            // text) each take at least eight bytes.
            const auto count = (int64_t) chunk[8] << 8 | chunk[9];

            if (bodyEnd > fileSize || 2 + 8 * count > length)
                return false;
        }

        position = bodyEnd + (bodyEnd & 1);
    }

    return true;
}

ReadResult<DecodedAudio> failed (juce::String error) { return ReadResult<DecodedAudio>::refused (std::move (error)); }
} // namespace

void registerSampleFormats (juce::AudioFormatManager& formats)
{
    // JUCE's basic formats on Linux, with WAV read by a format that adds 64-bit float files.
    formats.registerFormat (new Float64WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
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
    const bool uncompressed = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                           || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

    if (dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr && ! aiffCountsFitTheirChunks (stream))
        return failed (damaged);

    if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr && ! wavChunksFitTheFile (stream))
        return failed (damaged);

    // Looked at now, while the stream is still ours; a file the reader does not take says so first.
    const bool cutShortOgg = extension == ".ogg" && ! endsWithCompleteOggStream (stream);

    if (! stream.setPosition (0))
        return failed (unreadable);

    auto* watch = new EndOfFileWatch (std::move (*opened.data));
    const std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watch, true));

    if (reader == nullptr)
        return failed (unreadable);

    const auto frames = reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    const auto channels = selection == ChannelSelection::firstTwo ? std::min (fileChannels, 2) : fileChannels;

    if (frames < 1 || channels < 1)
        return failed (unreadable);

    if (channels > maxAudioFileChannels)
        return failed (tooManyChannelsMessage (channels));

    if (! std::isfinite (rate) || rate <= 0.0)
        return failed ("The audio file has no valid sample rate.");

    if (frames > maxAudioFileSamples / channels)
        return failed ("The sample is too large: at most " + juce::String (maxAudioFileSamples)
                       + " samples over all channels can be stored.");

    if (frames > maxFrames)
        return failed (sampleTooLongMessage (maxFrames));

    // An uncompressed file holds every frame it claims: a header promising more than the file's
    // size is refused before its buffer is allocated.
    if (uncompressed && frames * fileChannels * (int64_t) ((reader->bitsPerSample + 7) / 8) > fileSize)
        return failed (damaged);

    if (cutShortOgg)
        return failed (damaged);

    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) frames);
    watch->endsReached = 0;

    if (! reader->read (audio.get(), 0, (int) frames, 0, true, true))
        return failed (damaged);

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

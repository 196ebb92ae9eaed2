// Whole audio files read into one sample buffer, refusing what does not fit or does not add up.

#include "presets/AudioFileReader.h"

#include "presets/LibFlacAudioFormat.h"
#include "presets/Mpg123AudioFormat.h"
#include "presets/PeakNormalisation.h"
#include "presets/VorbisFileAudioFormat.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace
{
// The FLAC, Ogg Vorbis and MP3 readers here clear, in every channel they are given, what they
// could not decode (the end of what was asked for), and write nothing else into a channel past the
// file's own. Reading through this with one more channel, marked, shows where the decoding stopped.
// The mark is set once and mended only where a read cleared it, so a read costs nothing in
// proportion to its length.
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
int64_t believableLength (const OpenedAudioFile& opened)
{
    const auto claim = (int64_t) opened.reader->lengthInSamples;
    const auto channels = (int64_t) opened.reader->numChannels;

    if (claim < 1 || channels < 1)
        return 0;

    if (opened.kind == AudioFileKind::mp3)
        return claim;

    const auto perByte = opened.kind == AudioFileKind::flac ? plausibleFlacSamplesPerByte : plausibleVorbisSamplesPerByte;
    return claim <= opened.fileSize * perByte / channels ? claim : 0;
}

constexpr int decodedBlockFrames = 1 << 16;

// A compressed file's audio, decoded once straight from its start, as far as it decodes. When its
// length is known (`expected` frames) the sample's own buffer is allocated at that length and
// decoded into; otherwise, and past that length, the audio goes into blocks of a bounded size that
// are joined at the end, so a header claiming more than the file holds never costs its claim. A
// file that turns out shorter than expected keeps that buffer, shortened. Reading stops at the
// length a FLAC states, where it states one (`last` frames), and one frame past what can be
// stored, which is enough to tell a file too long.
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

    // All of it in the first buffer: kept, shortened in place, so the frames that never came are
    // never touched and cost no memory.
    if (auto& first = pieces.front(); frames <= first.getNumSamples())
    {
        first.setSize (channels, (int) frames, true, false, true);
        return { std::move (first), {} };
    }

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
    // The manager names the kind of file by its extension; the opening then reads WAV and AIFF
    // itself and FLAC, Ogg Vorbis and MP3 through libFLAC, libvorbisfile and libmpg123, so no
    // reader of JUCE's is ever made on a file.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new LibFlacAudioFormat(), false);
    formats.registerFormat (new VorbisFileAudioFormat(), false);
    formats.registerFormat (new Mpg123AudioFormat(), false);
}

juce::String sampleTooLongMessage (int64_t maxFrames)
{
    return "The sample is too long: at most " + juce::String (maxFrames) + " frames can be stored.";
}

ReadResult<AudioFileInfo> readAudioFileInfo (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto opened = openAudioFile (formats, file, ChannelSelection::every);

    if (! opened)
        return ReadResult<AudioFileInfo>::refused (opened.error);

    const auto& reader = *opened.data->reader;
    return { AudioFileInfo { opened.data->frames, opened.data->channels, reader.sampleRate, (int) reader.bitsPerSample }, {} };
}

//==============================================================================
ReadResult<DecodedAudio> readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, int64_t maxFrames,
                                        ChannelSelection selection)
{
    auto opening = openAudioFile (formats, file, selection);

    if (! opening)
        return failed (opening.error);

    return readAudioFile (*opening.data, maxFrames);
}

ReadResult<DecodedAudio> readAudioFile (OpenedAudioFile& opened, int64_t maxFrames)
{
    const juce::String damaged ("The audio file is damaged or incomplete.");
    auto& reader = *opened.reader;
    const auto channels = opened.channels;
    std::shared_ptr<juce::AudioBuffer<float>> audio;

    if (opened.isCompressed())
    {
        // Decoded once, straight from the start. A length that is known is allocated once, and
        // one too long to store is refused before anything is decoded; otherwise what decodes is
        // kept, and a file longer than the limit is found by decoding past it. A file cut short
        // keeps what decodes before the cut: the whole FLAC frames (as flac -d -F), the MP3
        // frames (as mpg123), the Ogg pages (as libvorbisfile).
        const auto expected = believableLength (opened);

        if (const auto why = tooLongMessage (expected, channels, maxFrames))
            return failed (*why);

        // The Ogg and MP3 readers go on past their lengths to the end of the stream (the further
        // links of a chain; frames an MP3's tag leaves out, attached after the stream it describes),
        // and so does a FLAC that does not say its length.
        const auto last = opened.kind == AudioFileKind::flac && opened.frames > 0 ? std::optional<int64_t> (opened.frames)
                                                                                  : std::nullopt;
        auto decoded = readDecoded (reader, channels, maxFrames, expected, last, damaged);

        if (! decoded)
            return failed (decoded.error);

        audio = std::make_shared<juce::AudioBuffer<float>> (std::move (*decoded.data));
    }
    else
    {
        if (const auto why = tooLongMessage (opened.frames, channels, maxFrames))
            return failed (*why);

        audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) opened.frames);

        // The reader asks for exactly the bytes of these frames; running out means the file
        // changed under it.
        if (! reader.read (audio.get(), 0, (int) opened.frames, 0, true, true) || opened.endsReached() > 0)
            return failed (damaged);
    }

    // A float file may hold NaN or infinity, which would pass every later level scan and clamp.
    zuvPeak::zeroNonFinite (*audio);
    return { DecodedAudio { std::move (audio), reader.sampleRate }, {} };
}

// MP3 through libmpg123, with the stream's I/O routed to a juce::InputStream through a buffer.

#include "presets/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <memory>
#include <optional>

namespace
{
constexpr auto mp3FormatName = "MP3 file";

ssize_t readFromStream (void* handle, void* destination, size_t bytes)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    return stream.read (destination, (int) std::min (bytes, (size_t) INT_MAX));
}

off_t seekInStream (void* handle, off_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    juce::int64 base = 0;

    if (whence == SEEK_CUR)
        base = stream.getPosition();
    else if (whence == SEEK_END)
        base = stream.getTotalLength();
    else if (whence != SEEK_SET)
        return -1;

    if (base < 0 || (offset > 0 && base > std::numeric_limits<juce::int64>::max() - offset))
        return -1;

    const auto target = base + offset;

    if (target < 0 || ! stream.setPosition (target))
        return -1;

    return (off_t) stream.getPosition();
}

struct HandleDeleter
{
    void operator() (mpg123_handle* handle) const
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }
};

using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// A handle reading `stream` from where it stands, as the mpg123 program reads a file: every rate
// and channel count in its own layout as floats (nothing resampled), ID3v2 tags passed over
// unparsed (nothing here reads them), gapless or not. Null when libmpg123 finds no MP3 audio.
Handle openedHandle (juce::InputStream& stream, bool gapless)
{
    Handle handle (mpg123_new (nullptr, nullptr));

    if (handle == nullptr)
        return {};

    auto* h = handle.get();
    mpg123_param (h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    mpg123_param (h, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none (h);
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);

    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_replace_reader_handle (h, readFromStream, seekInStream, nullptr) != MPG123_OK
        || mpg123_open_handle (h, &stream) != MPG123_OK)
        return {};

    return handle;
}

// What the stream holds from where it stands, counted frame by frame by a handle of its own and
// without trimming: MPEG frames and the samples they decode to. A scan makes libmpg123 drop the
// gapless trimming of a handle whose tag promises more than the file holds, so the handle that
// decodes is never the one that counts. None when the walk fails.
struct FramesHeld
{
    juce::int64 frames = 0, samples = 0;
};

std::optional<FramesHeld> countFramesHeld (juce::InputStream& stream)
{
    const auto counting = openedHandle (stream, false);

    if (counting == nullptr || mpg123_scan (counting.get()) != MPG123_OK)
        return std::nullopt;

    const FramesHeld held { (juce::int64) mpg123_framelength (counting.get()), (juce::int64) mpg123_length (counting.get()) };

    if (held.frames < 1 || held.samples < 1)
        return std::nullopt;

    return held;
}

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* source) : juce::AudioFormatReader (source, mp3FormatName) {}

    // False when the stream holds no MP3 audio libmpg123 can find.
    bool open()
    {
        // libmpg123 asks for a few bytes at a time, one at a time while it looks for a frame in junk.
        buffered = std::make_unique<juce::BufferedInputStream> (*input, 1 << 16);
        start = buffered->getPosition();
        const auto held = countFramesHeld (*buffered);
        long rate = 0;
        int channels = 0;

        if (! restart (rate, channels))
            return false;

        // A LAME tag states the frames encoded and the samples to trim from either end; where the
        // file holds just the frames it states, the trimmed length is exact. Otherwise (a file cut
        // short, or frames attached after the stream) the frames held bound what decodes.
        long encoderDelay = -1;
        double unused = 0.0;
        const bool tagged = mpg123_getstate (handle.get(), MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK
                         && encoderDelay >= 0;
        const auto promisedFrames = (juce::int64) mpg123_framelength (handle.get());
        const auto promised = (juce::int64) mpg123_length (handle.get());

        if (tagged && held && promised > 0 && held->frames == promisedFrames)
            lengthInSamples = promised;
        else
            lengthInSamples = held ? held->samples : 0;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        if (! moveTo (startSampleInFile))
            return false;

        const int channels = (int) numChannels;

        while (numSamples > 0)
        {
            const auto frames = decode (numSamples);

            if (frames == 0)
                break;

            for (int c = 0; c < std::min (numDestChannels, channels); ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;

                for (int i = 0; i < frames; ++i)
                    out[i] = chunk[(size_t) (i * channels + c)];
            }

            numSamples -= frames;
            startOffsetInDestBuffer += frames;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (destChannels[c] + startOffsetInDestBuffer, numSamples, 0);

        return true;
    }

private:
    // A handle decoding from the stream's start, never scanned, in the layout of the first frame
    // (libmpg123 converts later frames to it); false when the stream holds no MP3 audio.
    bool restart (long& rate, int& channels)
    {
        handle.reset();
        position = 0;
        ended = false;
        int encoding = 0;

        if (! buffered->setPosition (start))
            return false;

        handle = openedHandle (*buffered, true);

        if (handle == nullptr || mpg123_getformat (handle.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0
            || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32)
            return false;

        mpg123_format_none (handle.get());
        return mpg123_format (handle.get(), rate, channels, MPG123_ENC_FLOAT_32) == MPG123_OK;
    }

    // Reads may start anywhere, each frame where the straight decoding puts it: libmpg123's own
    // seeks land elsewhere on a handle that was never scanned, so going back decodes again from the
    // start, and going forward decodes what lies between. Past where the decoding ends, the read
    // is of zeros.
    bool moveTo (juce::int64 frame)
    {
        if (frame < position)
        {
            long rate = 0;
            int channels = 0;

            if (! restart (rate, channels) || (double) rate != sampleRate || channels != (int) numChannels)
            {
                position = std::numeric_limits<juce::int64>::max(); // every later read goes back and fails again
                return false;
            }
        }

        while (position < frame)
            if (decode ((int) std::min<juce::int64> (frame - position, (juce::int64) chunk.size())) == 0)
                break;

        return true;
    }

    // Up to `wanted` frames into the chunk; 0 where the stream ends: at the end of its frames, or
    // at an error (a frame libmpg123 gives up on: a run of zeros, a file cut short), where mpg123
    // ends it too. A format change or a skipped frame may deliver nothing for a while.
    int decode (int wanted)
    {
        const int channels = (int) numChannels;
        const int framesPerChunk = (int) chunk.size() / channels;

        for (int emptyReads = 0; ! ended;)
        {
            size_t bytes = 0;
            const auto asked = (size_t) std::min (wanted, framesPerChunk) * (size_t) channels * sizeof (float);
            const int result = mpg123_read (handle.get(), chunk.data(), asked, &bytes);
            const int frames = (int) (bytes / (sizeof (float) * (size_t) channels));

            if (frames > 0)
            {
                position += frames;
                return frames;
            }

            if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) || ++emptyReads > 64)
                ended = true;
        }

        return 0;
    }

    std::unique_ptr<juce::BufferedInputStream> buffered; // over input, which the reader owns
    Handle handle; // declared after the buffer it reads
    juce::int64 start = 0; // where the stream's bytes start
    juce::int64 position = 0; // the next frame libmpg123 decodes
    bool ended = false; // nothing more decodes
    std::array<float, 4608> chunk {}; // whole MPEG frames of either layout
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : DecoderAudioFormat (mp3FormatName, ".mp3") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths() { return { 32 }; }

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    return openedReader<Mpg123Reader> (source, deleteStreamIfOpeningFails);
}

// MP3 through libmpg123, with the stream's I/O routed to a juce::InputStream.

#include "presets/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>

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

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* source) : juce::AudioFormatReader (source, mp3FormatName) {}

    ~Mpg123Reader() override
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    // False when the stream holds no MP3 audio libmpg123 can find.
    bool open()
    {
        handle = mpg123_new (nullptr, nullptr);

        if (handle == nullptr)
            return false;

        // ID3v2 tags are passed over unparsed: nothing here reads them.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0.0);
        // Every rate and channel count in its own layout, as floats; nothing is resampled.
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);

        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        const auto start = input->getPosition();

        if (mpg123_replace_reader_handle (handle, readFromStream, seekInStream, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, input) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;

        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0
            || (channels != 1 && channels != 2) || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // The first frame's layout holds for the whole stream; libmpg123 converts later frames to it.
        mpg123_format_none (handle);

        if (mpg123_format (handle, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return false;

        // Only the LAME tag's frame count is a promise; without a tag the length is a guess from the size.
        long encoderDelay = -1;
        double unused = 0.0;
        const bool tagged = mpg123_getstate (handle, MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK
                         && encoderDelay >= 0;
        const auto promised = (juce::int64) mpg123_length (handle);

        // The scan walks every frame header, so the length is what the file holds and seeks are exact.
        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        const auto held = (juce::int64) mpg123_length (handle);

        if (held <= 0)
            return false;

        // A file cut short holds fewer frames than its tag promises, and the scan that found so has
        // made libmpg123 drop the tag's gapless trimming: the audio would start late. Opened again
        // and never scanned, it is decoded straight from its start as mpg123 decodes it, the
        // encoder's delay left out, until the frames run out; the frames held before trimming
        // bound its length.
        straightOnly = tagged && promised > held;

        if (straightOnly
            && (mpg123_close (handle) != MPG123_OK || ! input->setPosition (start)
                || mpg123_open_handle (handle, input) != MPG123_OK
                || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK))
            return false;

        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = held;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        if (startSampleInFile != position)
        {
            if (straightOnly)
                return false;

            if ((juce::int64) mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET) != startSampleInFile)
            {
                position = -1;
                return false;
            }

            position = startSampleInFile;
        }

        const int channels = (int) numChannels;
        const int framesPerChunk = (int) chunk.size() / channels;
        int emptyReads = 0;

        while (numSamples > 0)
        {
            size_t bytes = 0;
            const auto wanted = (size_t) std::min (numSamples, framesPerChunk) * (size_t) channels * sizeof (float);
            const int result = mpg123_read (handle, chunk.data(), wanted, &bytes);
            const int frames = (int) (bytes / (sizeof (float) * (size_t) channels));

            if (frames == 0)
            {
                // The frames ran out before the length (a file cut short): the rest reads as zeros.
                if (result == MPG123_DONE)
                    break;

                // A format change or a skipped frame may deliver nothing; an error stops.
                if ((result != MPG123_OK && result != MPG123_NEW_FORMAT) || ++emptyReads > 64)
                {
                    position = -1;
                    return false;
                }

                continue;
            }

            emptyReads = 0;

            for (int c = 0; c < std::min (numDestChannels, channels); ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;

                auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;

                for (int i = 0; i < frames; ++i)
                    out[i] = chunk[(size_t) (i * channels + c)];
            }

            position += frames;
            numSamples -= frames;
            startOffsetInDestBuffer += frames;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (destChannels[c] + startOffsetInDestBuffer, numSamples, 0);

        return true;
    }

private:
    mpg123_handle* handle = nullptr;
    juce::int64 position = 0; // the next frame libmpg123 decodes; -1 after a failure
    bool straightOnly = false; // never scanned: read only from where the last read ended
    std::array<float, 4608> chunk {}; // whole MPEG frames of either layout
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat (mp3FormatName, ".mp3") {}

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths() { return { 32 }; }

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (source);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

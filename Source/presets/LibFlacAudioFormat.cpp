// FLAC through libFLAC's stream decoder, with the stream's I/O routed to a juce::InputStream.

#include "presets/LibFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr auto flacFormatName = "FLAC file";

class LibFlacReader final : public juce::AudioFormatReader
{
public:
    explicit LibFlacReader (juce::InputStream* source) : juce::AudioFormatReader (source, flacFormatName) {}

    ~LibFlacReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    // False when the stream holds no STREAMINFO this reader can take before its first frame.
    bool open()
    {
        decoder = FLAC__stream_decoder_new();

        if (decoder == nullptr)
            return false;

        // libFLAC reports only STREAMINFO and passes over the other metadata blocks. A damaged
        // file decodes whatever its checksum says, as with flac -d -F.
        FLAC__stream_decoder_set_md5_checking (decoder, false);

        if (FLAC__stream_decoder_init_stream (decoder, readFromStream, seekInStream, tellInStream, lengthOfStream,
                                              streamEnded, useFrame, useMetadata, noteError, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;

        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! gotStreamInfo)
            return false;

        const auto& info = streamInfo;

        if (info.channels < 1 || info.channels > 8 || info.bits_per_sample < 4 || info.bits_per_sample > 32
            || info.sample_rate < 1)
            return false;

        sampleRate = (double) info.sample_rate;
        numChannels = info.channels;
        bitsPerSample = info.bits_per_sample;
        // The 36-bit total as it stands; 0 when the encoder did not know it.
        lengthInSamples = (juce::int64) info.total_samples;
        usesFloatingPointData = false;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Past a length STREAMINFO states, zeros; only that part is cleared (JUCE's helper would
        // clear the whole read, channels past the file's own included).
        if (lengthInSamples > 0 && numSamples > 0 && startSampleInFile >= 0
            && startSampleInFile + numSamples > lengthInSamples)
        {
            const auto kept = (int) std::max<juce::int64> (0, lengthInSamples - startSampleInFile);

            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    std::fill_n (destChannels[c] + startOffsetInDestBuffer + kept, numSamples - kept, 0);

            numSamples = kept;
        }

        if (numSamples <= 0)
            return true;

        // Straight through only: a read starts where the last one ended.
        if (startSampleInFile != position)
            return false;

        const int channels = (int) numChannels;
        const int written = std::min (numDestChannels, channels);

        while (numSamples > 0)
        {
            int frames = 0;

            if (silenceHeld > 0)
            {
                frames = (int) std::min<juce::int64> (numSamples, silenceHeld);

                for (int c = 0; c < written; ++c)
                    if (destChannels[c] != nullptr)
                        std::fill_n (destChannels[c] + startOffsetInDestBuffer, frames, 0);

                silenceHeld -= frames;
            }
            else if (held > used)
            {
                frames = std::min (numSamples, held - used);

                for (int c = 0; c < written; ++c)
                    if (destChannels[c] != nullptr)
                        std::memcpy (destChannels[c] + startOffsetInDestBuffer,
                                     reservoir.data() + (size_t) c * (size_t) capacity + (size_t) used,
                                     (size_t) frames * sizeof (int));

                used += frames;
            }
            else if (ended || ! decodeNextFrame())
            {
                break;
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
    bool holdsNothing() const noexcept { return silenceHeld == 0 && held == used; }

    // Decodes until something is held or the stream ends; false when nothing more will decode.
    bool decodeNextFrame()
    {
        while (holdsNothing())
        {
            // Each turn reads on or writes a frame, so the end of the stream comes.
            const bool decoding = FLAC__stream_decoder_process_single (decoder) && ! failed;

            if (! decoding || FLAC__stream_decoder_get_state (decoder) >= FLAC__STREAM_DECODER_END_OF_STREAM)
            {
                ended = true;
                return ! holdsNothing();
            }
        }

        return true;
    }

    // One turn of the decoder may write several frames: past a gap, libFLAC writes up to 50 blocks
    // of silence (at most 5 seconds) before the frame that follows it. Silence is counted, not
    // stored, so what is held stays about one frame.
    FLAC__StreamDecoderWriteStatus take (const FLAC__Frame& frame, const FLAC__int32* const* buffer)
    {
        const int frames = (int) frame.header.blocksize;
        const int channels = (int) numChannels;

        // Another layout than STREAMINFO's cannot be laid out as the file's samples: flac writes
        // such a frame in its own layout, which leaves the rest of its output garbled.
        bool silent = frame.header.channels != numChannels || frame.header.bits_per_sample != bitsPerSample;

        if (! silent)
        {
            silent = true;

            const auto isZero = [] (FLAC__int32 sample) { return sample == 0; };

            for (int c = 0; c < channels && silent; ++c)
                silent = buffer[c] == nullptr || std::all_of (buffer[c], buffer[c] + frames, isZero);
        }

        if (silent && held == used)
        {
            silenceHeld += frames;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        if (held == used)
            held = used = 0;

        if (! makeRoom (held + frames))
        {
            failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Left-justified in 32 bits, as JUCE's reader gave them; shifted as unsigned, so a sample
        // wider than its frame's size cannot overflow.
        const auto shift = 32u - bitsPerSample;

        for (int c = 0; c < channels; ++c)
        {
            auto* out = reservoir.data() + (size_t) c * (size_t) capacity + (size_t) held;

            if (silent)
                std::fill_n (out, frames, 0);
            else
                for (int i = 0; i < frames; ++i)
                    out[i] = (int) ((uint32_t) buffer[c][i] << shift);
        }

        held += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Room for `frames` samples a channel, what is held kept. A frame holds at most 65,536 samples
    // a channel, and a turn of the decoder writes one frame that is not silence, so the reservoir
    // is bounded by the format, not by anything a file claims.
    bool makeRoom (int frames)
    {
        if (frames <= capacity)
            return true;

        try
        {
            std::vector<int> larger ((size_t) numChannels * (size_t) frames);

            for (size_t c = 0; c < numChannels; ++c)
                std::copy_n (reservoir.data() + c * (size_t) capacity + (size_t) used, held - used,
                             larger.data() + c * (size_t) frames);

            reservoir = std::move (larger);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }

        held -= used;
        used = 0;
        capacity = frames;
        return true;
    }

    static LibFlacReader& readerOf (void* clientData) { return *static_cast<LibFlacReader*> (clientData); }

    static FLAC__StreamDecoderReadStatus readFromStream (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                         void* clientData)
    {
        // libFLAC asks for its whole input buffer at a time.
        const int got = readerOf (clientData).input->read (buffer, (int) std::min (*bytes, (size_t) INT_MAX));
        *bytes = (size_t) std::max (got, 0);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekInStream (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
    {
        auto& stream = *readerOf (clientData).input;
        const auto length = stream.getTotalLength();

        if (length < 0 || offset > (FLAC__uint64) length || ! stream.setPosition ((juce::int64) offset))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;

        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tellInStream (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
    {
        const auto position = readerOf (clientData).input->getPosition();

        if (position < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;

        *offset = (FLAC__uint64) position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthOfStream (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
    {
        const auto total = readerOf (clientData).input->getTotalLength();

        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;

        *length = (FLAC__uint64) total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool streamEnded (const FLAC__StreamDecoder*, void* clientData)
    {
        return readerOf (clientData).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus useFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[], void* clientData)
    {
        auto& reader = readerOf (clientData);

        // Frames come only once STREAMINFO has been taken, from reads.
        if (! reader.gotStreamInfo || reader.numChannels == 0)
        {
            reader.failed = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        return reader.take (*frame, buffer);
    }

    static void useMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
    {
        auto& reader = readerOf (clientData);

        // The first STREAMINFO is the stream's; a later one would change a layout already taken.
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO && ! reader.gotStreamInfo)
        {
            reader.streamInfo = metadata->data.stream_info;
            reader.gotStreamInfo = true;
        }
    }

    // libFLAC goes on past a damaged frame by itself, as flac -d -F does.
    static void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    FLAC__StreamDecoder* decoder = nullptr;
    FLAC__StreamMetadata_StreamInfo streamInfo {};
    bool gotStreamInfo = false;
    juce::int64 silenceHeld = 0; // samples a channel of silence decoded and not yet handed out,
                                 // which come before those in the reservoir
    std::vector<int> reservoir;  // decoded samples, channel after channel, `capacity` apart
    int capacity = 0;            // samples a channel in the reservoir
    int held = 0, used = 0;      // samples a channel in the reservoir, and of those handed out
    juce::int64 position = 0;   // the next sample handed out
    bool ended = false, failed = false;
};
} // namespace

LibFlacAudioFormat::LibFlacAudioFormat() : DecoderAudioFormat (flacFormatName, ".flac") {}

juce::Array<int> LibFlacAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> LibFlacAudioFormat::getPossibleBitDepths() { return { 8, 16, 24, 32 }; }

juce::AudioFormatReader* LibFlacAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    return openedReader<LibFlacReader> (source, deleteStreamIfOpeningFails);
}

// Ogg Vorbis through libvorbisfile, with the stream's I/O routed to a juce::InputStream.

#include "presets/VorbisFileAudioFormat.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
size_t readFromStream (void* destination, size_t size, size_t count, void* handle)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);
    const auto bytes = std::min (size * count, (size_t) INT_MAX);
    return size == 0 ? 0 : (size_t) std::max (0, stream.read (destination, (int) bytes)) / size;
}

int seekInStream (void* handle, ogg_int64_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*> (handle);

    if (whence == SEEK_CUR)
        offset += stream.getPosition();
    else if (whence == SEEK_END)
        offset += stream.getTotalLength();

    return offset >= 0 && stream.setPosition (offset) ? 0 : -1;
}

long tellStream (void* handle) { return (long) static_cast<juce::InputStream*> (handle)->getPosition(); }

class VorbisFileReader final : public juce::AudioFormatReader
{
public:
    // JUCE's reader's name, which the formats' users may look for.
    explicit VorbisFileReader (juce::InputStream* source) : juce::AudioFormatReader (source, "Ogg-Vorbis file") {}

    ~VorbisFileReader() override
    {
        if (opened)
            ov_clear (&file);
    }

    // False when the stream holds no Vorbis audio libvorbisfile can open.
    bool open()
    {
        const ov_callbacks callbacks { readFromStream, seekInStream, nullptr, tellStream };

        if (ov_open_callbacks (input, &file, nullptr, 0, callbacks) != 0)
            return false;

        opened = true;
        const auto* info = ov_info (&file, -1);

        if (info == nullptr || info->channels < 1 || info->rate < 1)
            return false;

        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        bitsPerSample = 16;
        usesFloatingPointData = true;
        // What JUCE's reader takes: the granule position's claim, to 32 bits.
        lengthInSamples = (juce::uint32) ov_pcm_total (&file, -1);
        return true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);

        if (numSamples <= 0)
            return true;

        // As in JUCE's reader, a read from elsewhere than where decoding stands seeks there first.
        if (startSampleInFile != ov_pcm_tell (&file) && ov_pcm_seek (&file, startSampleInFile) != 0)
            return false;

        const int channels = (int) numChannels;

        while (numSamples > 0)
        {
            float** decoded = nullptr;
            int link = 0;
            const auto frames = ov_read_float (&file, &decoded, numSamples, &link);

            if (frames == 0)
                break;

            const auto* info = ov_info (&file, link);

            if (frames < 0 || info == nullptr || info->channels != channels)
                return false;

            for (int c = 0; c < std::min (numDestChannels, channels); ++c)
                if (destSamples[c] != nullptr)
                    std::memcpy (destSamples[c] + startOffsetInDestBuffer, decoded[c], (size_t) frames * sizeof (float));

            startOffsetInDestBuffer += (int) frames;
            numSamples -= (int) frames;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                std::fill_n (destSamples[c] + startOffsetInDestBuffer, numSamples, 0);

        return true;
    }

private:
    OggVorbis_File file {};
    bool opened = false;
};
} // namespace

juce::AudioFormatReader* VorbisFileAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto reader = std::make_unique<VorbisFileReader> (source);

    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

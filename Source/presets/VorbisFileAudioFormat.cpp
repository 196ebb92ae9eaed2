// Ogg Vorbis through libvorbisfile, with the stream's I/O routed to a juce::InputStream.

#include "presets/VorbisFileAudioFormat.h"

#include "presets/DecoderAudioFormat.h"
#include "presets/VorbisStreamLength.h"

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
        // No seek callback: libvorbisfile then reads the stream once, as it comes. Its seeking
        // paths mishandle crafted streams (a heap overflow reading after ov_pcm_seek, a leak while
        // bisecting the links of a damaged chain), and a straight decode is all a load needs.
        const ov_callbacks callbacks { readFromStream, nullptr, nullptr, nullptr };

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

        // The length libvorbisfile would give if it could seek, from the pages themselves; the
        // decoder's own reads go on from where it stopped.
        const auto decoderPosition = input->getPosition();
        lengthInSamples = vorbisStreamLength (*input, *info, file.current_serialno);
        return input->setPosition (decoderPosition);
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        // Going back would need a seek; going forward decodes what lies between.
        if (startSampleInFile < position || ! skipTo (startSampleInFile))
            return false;

        const int channels = (int) numChannels;

        while (numSamples > 0)
        {
            float** decoded = nullptr;
            const auto frames = decode (decoded, numSamples);

            if (frames == 0)
                break;

            for (int c = 0; c < std::min (numDestChannels, channels); ++c)
                if (destSamples[c] != nullptr)
                    std::memcpy (destSamples[c] + startOffsetInDestBuffer, decoded[c], (size_t) frames * sizeof (float));

            startOffsetInDestBuffer += frames;
            numSamples -= frames;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                std::fill_n (destSamples[c] + startOffsetInDestBuffer, numSamples, 0);

        return true;
    }

private:
    // Up to `wanted` frames of the stream's own channels; 0 at its end. The stream ends where it
    // stops decoding (damage, or a later link of a chain whose headers are lost or not Vorbis) and
    // where a link of a chain changes the rate or the channels: what came before is the sample.
    // A hole in the data (a page lost, and the boundary between links, which libvorbisfile reports
    // as one when it cannot seek) is passed over, as sox and oggdec pass over it.
    int decode (float**& decoded, int wanted)
    {
        if (ended)
            return 0;

        int link = 0;
        auto frames = ov_read_float (&file, &decoded, wanted, &link);

        while (frames == OV_HOLE)
            frames = ov_read_float (&file, &decoded, wanted, &link);

        const auto* info = frames > 0 ? ov_info (&file, link) : nullptr;

        if (info == nullptr || info->channels != (int) numChannels || (double) info->rate != sampleRate)
        {
            ended = true;
            return 0;
        }

        position += frames;
        return (int) frames;
    }

    bool skipTo (juce::int64 frame)
    {
        while (position < frame)
        {
            float** decoded = nullptr;

            if (decode (decoded, (int) std::min<juce::int64> (frame - position, 1 << 16)) <= 0)
                return false;
        }

        return true;
    }

    OggVorbis_File file {};
    bool opened = false;
    bool ended = false; // nothing more decodes
    juce::int64 position = 0; // frames decoded so far
};
} // namespace

juce::AudioFormatReader* VorbisFileAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    return openedReader<VorbisFileReader> (source, deleteStreamIfOpeningFails);
}

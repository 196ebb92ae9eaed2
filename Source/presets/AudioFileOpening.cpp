// The one opening of audio files. A WAV or AIFF is read here, from the layout its own chunk walk
// checked (WavChunkWalk, AiffChunkWalk) by InterleavedPcmReader; FLAC, Ogg Vorbis and MP3 by the
// system's libFLAC, libvorbisfile and libmpg123. No JUCE reader is made on a file.

#include "presets/AudioFileOpening.h"

#include "formats/RegularFile.h"
#include "presets/AiffChunkWalk.h"
#include "presets/InterleavedPcmReader.h"
#include "presets/LibFlacAudioFormat.h"
#include "presets/Mpg123AudioFormat.h"
#include "presets/VorbisFileAudioFormat.h"
#include "presets/WavChunkWalk.h"

#include <algorithm>
#include <cmath>
#include <optional>

// Counts how often the file ran out under a reader. The readers fill whatever they cannot read
// with zeros and still report success, so a file cut short (or changed since it was opened) would
// otherwise pass as one that ends in silence.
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
// The most channels a WAV or AIFF may have when only its first two are kept: a frame of more is
// no sample a musician keeps two channels of, and 128 frames of 65,535 channels would be 16 MiB.
constexpr int maxSelectableChannels = 128;

std::optional<AudioFileKind> kindOf (juce::AudioFormat& format)
{
    if (dynamic_cast<Mpg123AudioFormat*> (&format) != nullptr)
        return AudioFileKind::mp3;

    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr || dynamic_cast<LibFlacAudioFormat*> (&format) != nullptr)
        return AudioFileKind::flac;

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        return AudioFileKind::vorbis;

    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return AudioFileKind::aiff;

    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return AudioFileKind::wav;

    return std::nullopt;
}

// The format that reads a compressed kind of file, whatever the manager holds.
std::unique_ptr<juce::AudioFormat> decodingFormat (AudioFileKind kind)
{
    switch (kind)
    {
        case AudioFileKind::flac: return std::make_unique<LibFlacAudioFormat>();
        case AudioFileKind::vorbis: return std::make_unique<VorbisFileAudioFormat>();
        case AudioFileKind::mp3: return std::make_unique<Mpg123AudioFormat>();
        case AudioFileKind::wav:
        case AudioFileKind::aiff: break;
    }

    return {};
}

ReadResult<OpenedAudioFile> failed (juce::String error) { return ReadResult<OpenedAudioFile>::refused (std::move (error)); }

// Why a WAV or AIFF of this many channels cannot be read with this selection, if it cannot.
std::optional<juce::String> channelRefusal (int channels, ChannelSelection selection)
{
    if (selection == ChannelSelection::every && channels > maxAudioFileChannels)
        return tooManyChannelsMessage (channels);

    if (channels > maxSelectableChannels)
        return "The sample has " + juce::String (channels) + " channels: at most " + juce::String (maxSelectableChannels)
             + " can be read.";

    return std::nullopt;
}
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
    const auto extension = file.getFileExtension().toLowerCase();

    // ".wave" is plain WAV, though the WAV format does not list it.
    auto* registered = formats.findFormatForFileExtension (extension == ".wave" ? ".wav" : extension);
    const auto kind = registered == nullptr ? std::nullopt : kindOf (*registered);

    if (! kind)
        return failed (unreadable);

    auto opened = openRegularFile (file);

    if (! opened)
        return failed (opened.error);

    const auto fileSize = (int64_t) (*opened.data)->getTotalLength();

    if (*kind == AudioFileKind::wav || *kind == AudioFileKind::aiff)
    {
        std::optional<PcmLayout> layout;
        {
            // The walk takes a chunk header at a time from all over the file.
            juce::BufferedInputStream walked (**opened.data, 1 << 16);
            auto read = *kind == AudioFileKind::wav ? readWavLayout (walked) : readAiffLayout (walked);

            if (! read)
                return failed (read.error);

            layout = read.data;
        }

        if (const auto why = channelRefusal (layout->channels, selection))
            return failed (*why);

        auto* watch = new EndOfFileWatch (std::move (*opened.data));
        std::unique_ptr<juce::AudioFormatReader> reader (
            new InterleavedPcmReader (watch, *layout, *kind == AudioFileKind::wav ? "WAV file" : "AIFF file"));
        const auto channels = selection == ChannelSelection::firstTwo ? std::min (layout->channels, 2) : layout->channels;
        return { OpenedAudioFile { std::move (reader), *kind, fileSize, channels, layout->frames, watch }, {} };
    }

    auto* watch = new EndOfFileWatch (std::move (*opened.data));
    std::unique_ptr<juce::AudioFormatReader> reader (decodingFormat (*kind)->createReaderFor (watch, true));

    if (reader == nullptr)
        return failed (unreadable);

    const auto fileChannels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    const auto channels = selection == ChannelSelection::firstTwo ? std::min (fileChannels, 2) : fileChannels;

    if (channels < 1)
        return failed (unreadable);

    // A decoder's own limit (FLAC 8, Ogg Vorbis 255 channels) bounds what is narrowed to two.
    if (channels > maxAudioFileChannels)
        return failed (tooManyChannelsMessage (channels));

    if (! std::isfinite (rate) || rate <= 0.0)
        return failed ("The audio file has no valid sample rate.");

    const auto frames = (int64_t) reader->lengthInSamples;
    watch->endsReached = 0;
    return { OpenedAudioFile { std::move (reader), *kind, fileSize, channels, frames, watch }, {} };
}

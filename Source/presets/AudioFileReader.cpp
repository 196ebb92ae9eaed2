// Whole audio files read into one sample buffer, refusing what does not fit or does not add up.

#include "presets/AudioFileReader.h"

#include <algorithm>
#include <cmath>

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
bool endsWithCompleteOggStream (const juce::File& file)
{
    constexpr int64_t headerSize = 27;
    constexpr int64_t maxPageSize = headerSize + 255 + 255 * 255;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return false;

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

DecodedAudio failed (juce::String error) { return { nullptr, 0.0, std::move (error) }; }
} // namespace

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
DecodedAudio readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, int64_t maxFrames,
                            ChannelSelection selection)
{
    const juce::String unreadable ("The file could not be read as audio.");
    const juce::String damaged ("The audio file is damaged or incomplete.");
    const auto extension = file.getFileExtension().toLowerCase();

    // ".wave" is plain WAV, though the WAV format does not list it.
    auto* format = formats.findFormatForFileExtension (extension == ".wave" ? ".wav" : extension);

    if (format == nullptr)
        return failed (unreadable);

    auto stream = file.createInputStream();

    if (stream == nullptr)
        return failed (unreadable);

    auto* watch = new EndOfFileWatch (std::move (stream));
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

    if (extension == ".ogg" && ! endsWithCompleteOggStream (file))
        return failed (damaged);

    auto audio = std::make_shared<juce::AudioBuffer<float>> (channels, (int) frames);
    watch->endsReached = 0;

    if (! reader->read (audio.get(), 0, (int) frames, 0, true, true))
        return failed (damaged);

    // An uncompressed reader asks for exactly the bytes its header promises; the FLAC decoder
    // runs into the end once, at the end, unless frames are missing and it goes back to look.
    // The MP3 decoder reports damage itself.
    const bool uncompressed = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                           || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
    const bool flac = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;

    if ((uncompressed && watch->endsReached > 0) || (flac && watch->endsReached > 1))
        return failed (damaged);

    return { std::move (audio), rate, {} };
}

#include "formats/RegularAudioFile.h"

#include "formats/RegularFile.h"

std::unique_ptr<juce::AudioFormatReader> createReaderForRegularFile (juce::AudioFormatManager& formats,
                                                                     const juce::File& file)
{
    for (auto* format : formats)
    {
        if (! format->canHandleFile (file))
            continue;

        // A format that refuses the stream deletes it; the next one gets a stream of its own.
        auto opened = openRegularFile (file);

        if (! opened)
            return nullptr;

        if (auto* reader = format->createReaderFor (opened.data->release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return nullptr;
}

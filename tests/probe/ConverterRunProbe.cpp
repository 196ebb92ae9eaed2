// A converter run from a process of its own: converts the file named by the first argument with
// the converter the environment names, prints the status text and exits with 0 on success, 1 on
// failure.

#include "core/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const juce::ScopedJuceInitialiser_GUI juce;
    bool converted = false;

    {
        ZUVBrovSamplerAudioProcessor processor;
        ZUVBrovSamplerAudioProcessor::ConvertedBank bank;
        converted = processor.prepareConvertedBank (juce::File (juce::CharPointer_UTF8 (argv[1])), {}, bank, false);
        std::cout << processor.getStatusText() << std::flush;
    }

    return converted ? 0 : 1;
}

#pragma once

// Files the Kontakt tests make: small WAV samples and stand-ins for the mapping tool, written as
// shell scripts that print what a test wants the tool to say.

#include "formats/KontaktMappingTool.h"
#include "support/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace kontakttest
{
// A 16-bit WAV file of a sine at the given peak, creating its folders.
inline juce::File writeWav (const juce::File& file, float peak = 0.5f, int frames = 64, double rate = 44100.0,
                            int channels = 1)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, peak * (float) std::sin (0.3 * (i + 1) + ch));

    return testfiles::writeWav (file, audio, rate, 16);
}

// A file of the given text (a damaged or stand-in sample), creating its folders.
inline juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
    return file;
}

// A mapping tool that runs the given shell commands; "$1" is the instrument's path.
inline KontaktMappingTool writeTool (const juce::File& script, const juce::String& commands, int timeLimitSeconds = 30)
{
    writeText (script, "#!/bin/sh\n" + commands + "\n");
    EXPECT_TRUE (script.setExecutePermission (true));
    return { script, timeLimitSeconds };
}

// A tool that prints the mapping text kept beside it, after checking it was given the expected
// instrument as its one argument.
inline KontaktMappingTool writeMappingTool (const juce::File& folder, const juce::File& instrument,
                                            const juce::String& mapping)
{
    const auto text = writeText (folder.getChildFile ("mapping.txt"), mapping);
    return writeTool (folder.getChildFile ("nki-map"),
                      "[ $# -eq 1 ] && [ \"$1\" = '" + instrument.getFullPathName() + "' ] || exit 9\ncat '"
                          + text.getFullPathName() + "'");
}

// One FILE line and one ZONE line of the tool's output.
inline juce::String fileLine (int index, const juce::String& path)
{
    return "FILE\t" + juce::String (index) + "\t" + path + "\n";
}

inline juce::String zoneLine (int file, int lowKey, int highKey, int root, int lowVelocity = 0, int highVelocity = 127)
{
    return "ZONE\tz\t" + juce::String (file) + "\t" + juce::String (lowKey) + "\t" + juce::String (highKey) + "\t"
         + juce::String (root) + "\t" + juce::String (lowVelocity) + "\t" + juce::String (highVelocity) + "\n";
}
} // namespace kontakttest

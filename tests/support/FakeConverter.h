#pragma once

// A stand-in for the external converter: a shell script the test writes, selected through
// ZUV_CONVERTWITHMOSS_PATH. Every run records its arguments (one a line) in "arguments.txt"
// beside the script, then runs the body the test gives it, with $out set to the output folder
// (the last argument) and $here to the script's folder.

#include "support/TemporaryFolder.h"
#include "support/WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <sys/stat.h>

namespace fakeconverter
{
inline juce::File writeScript (const juce::File& script, const juce::String& body)
{
    script.getParentDirectory().createDirectory();
    script.replaceWithText ("#!/bin/sh\n"
                            "here=\"$(dirname \"$0\")\"\n"
                            "for out; do :; done\n"
                            "printf '%s\\n' \"$@\" > \"$here/arguments.txt\"\n"
                            + body + "\n",
                            false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    return script;
}

// A short WAV file of a rising ramp.
inline juce::File writeWav (const juce::File& file, double sampleRate = 44100.0, int bits = 16, int channels = 1,
                            int frames = 441)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) i / (float) frames - 0.5f);

    return testfiles::writeWav (file, audio, sampleRate, bits);
}

// The converter's lock is shared by every process of the machine, so tests that run conversions or
// installations take turns, each test process waiting for the one before.
struct ConverterTestTurn
{
    ConverterTestTurn() { lock.enter (-1); }
    ~ConverterTestTurn() { lock.exit(); }

    juce::InterProcessLock lock { "zuv-converter-tests" };
};

inline void setEnvironment (const char* name, const juce::String& value) { ::setenv (name, value.toRawUTF8(), 1); }
inline void clearEnvironment (const char* name) { ::unsetenv (name); }

// The lines the last run recorded; empty when the converter never ran.
inline juce::StringArray recordedArguments (const juce::File& script)
{
    juce::StringArray lines;
    const auto file = script.getSiblingFile ("arguments.txt");

    if (file.existsAsFile())
        lines.addLines (file.loadFileAsString().trimEnd());

    return lines;
}
} // namespace fakeconverter

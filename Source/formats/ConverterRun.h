#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/ReadResult.h"

#include <functional>

// Converter runs: the external converter turns one source file (or an MPC project's samples) into
// SFZ programs inside a private work folder.
namespace zuvMoss
{
// What a run produced: its SFZ programs in natural path order.
struct ConvertedPrograms
{
    juce::Array<juce::File> files;
    bool projectSamples = false; // the bank holds an MPC project's samples, one per key
    int32_t sampleCount = 0;     // converted project samples; 0 otherwise
};

// A run's work folder and the programs in it. The folder goes with the bank unless
// ZUV_KEEP_CONVERTWITHMOSS_TEMP is "1".
struct ConvertedBank : ConvertedPrograms
{
    ConvertedBank() = default;
    ~ConvertedBank();

    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ConvertedBank)
};

struct ConverterRequest
{
    juce::File source;
    juce::String family;            // a hint; empty lets the file decide
    bool allProjectSamples = false; // an MPC project's samples rather than its programs
    int timeLimitMs = 10 * 60 * 1000;
    std::function<bool()> cancelled; // asked while the converter runs; true stops it
};

// Runs the converter on the request's source and returns its programs, or the message that says
// why not. The work folder is handed to `bank` as soon as it exists, so what a failed run leaves
// there goes with the bank. Blocks the calling thread for the whole run; `formats` checks the
// samples of a project conversion.
ReadResult<ConvertedPrograms> runConverter (const ConverterRequest& request, ConvertedBank& bank,
                                            juce::AudioFormatManager& formats);
} // namespace zuvMoss

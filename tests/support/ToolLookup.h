#pragma once

#include <juce_core/juce_core.h>

// A program found on PATH, as a shell would find it; an empty File when it is not there.
inline juce::File findOnPath (const juce::String& program)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);

        if (candidate.existsAsFile() && candidate.hasFileExtension (""))
            return candidate;
    }

    return {};
}

// Runs a program to its end; its output, or an empty string when it did not start.
inline juce::String runToEnd (const juce::StringArray& arguments, uint32_t* exitCode = nullptr)
{
    juce::ChildProcess process;

    if (! process.start (arguments))
        return {};

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60'000);

    if (exitCode != nullptr)
        *exitCode = process.getExitCode();

    return output;
}

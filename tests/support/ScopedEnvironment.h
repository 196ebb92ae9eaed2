#pragma once

#include <cstdlib>

#include <juce_core/juce_core.h>

// Sets an environment variable for the lifetime of the object; it is unset afterwards.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n) { ::setenv (name, value.toRawUTF8(), 1); }
    ~ScopedEnvironment() { ::unsetenv (name); }

    const char* name;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What a file reader hands back: the data it read, or a message saying why it refused.
template <typename Data>
struct ReadResult
{
    std::optional<Data> data;
    juce::String error;

    static ReadResult refused (juce::String message) { return { std::nullopt, std::move (message) }; }

    explicit operator bool() const noexcept { return data.has_value(); }
};

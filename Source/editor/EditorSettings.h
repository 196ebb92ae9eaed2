#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The small text files the window remembers between sessions ("preset-directory.txt",
// "last-import-directory.txt"), kept in "ZUV Brov Sampler" in the user's application-data folder.
// ZUV_SETTINGS_DIRECTORY names another folder (tests use a temporary one).
namespace zuvSettings
{
juce::File folder();

// The folder named by a settings file: its whole text, trimmed, when that is an existing folder.
// A missing, unreadable or stale file gives nothing.
std::optional<juce::File> readFolder (const juce::File& settingsFile);

// Creates the settings folder and replaces the file whole with the folder's full path (UTF-8,
// no byte-order mark, no line break); a failed write leaves the old file.
bool writeFolder (const juce::File& settingsFile, const juce::File& remembered);
} // namespace zuvSettings

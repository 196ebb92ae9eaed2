#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// A reader for an audio file, as AudioFormatManager::createReaderFor (File) makes one (the formats
// whose extensions the file has, in turn), with every stream opened by openRegularFile: null for
// a pipe, a device or a folder, or a file no format takes.
std::unique_ptr<juce::AudioFormatReader> createReaderForRegularFile (juce::AudioFormatManager& formats,
                                                                     const juce::File& file);

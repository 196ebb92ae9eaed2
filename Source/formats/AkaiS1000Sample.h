#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "formats/ReadResult.h"

#include <cstdint>
#include <memory>

// One decoded Akai S1000/S3000 sample file: a fixed header followed by 16-bit mono PCM.
struct AkaiS1000Sample
{
    std::shared_ptr<juce::AudioBuffer<float>> audio;  // one channel, -1..1
    juce::String name;                                 // the file's name without extension
    double sampleRate = 44100.0;
    int32_t rootNote = 60;
    int32_t tuneCents = 0;
    int32_t loopMode = 2;      // playback type as stored (disk layout); 2 for the plain layout
    bool loopEnabled = false;
    int32_t loopStart = 0;     // first frame of the loop
    int32_t loopEnd = 0;       // frame after the loop's last frame
};

// Reads the two header layouts: the disk layout of files extracted from disk and CD-ROM images,
// and the plain layout of files the user opens directly.
struct AkaiS1000SampleReader
{
    static constexpr size_t plainHeaderSize = 150;
    static constexpr size_t s3000HeaderSize = 192;   // disk-layout files with the extension "s3"
    static constexpr uint32_t maxFrames = 100'000'000;

    // Replaces every field of out on success; leaves it unchanged on failure.
    static bool read (const juce::File& file, AkaiS1000Sample& out, bool fromDiskImage);

    // The same decoding over bytes already in memory; name becomes the sample's name.
    static ReadResult<AkaiS1000Sample> read (const uint8_t* data, size_t size, bool diskLayout, size_t headerSize,
                                             const juce::String& name);

    static size_t headerSizeFor (const juce::File& file, bool fromDiskImage);
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/voice/ZUVZoneVariant.h"
#include "formats/AkaiEnvelope.h"
#include "formats/LegacyProgram.h"

#include <memory>
#include <optional>
#include <vector>

// What a reader makes of an instrument file: the zones with their decoded audio and every value
// they play with, in terms of the sampler rather than of the format. Readers fill it without
// touching the processor; the installer puts it into the zones in one go.

// One zone. The defaults are those of an empty zone, so a reader sets only what its format says.
struct ZoneDescription
{
    std::shared_ptr<juce::AudioBuffer<float>> audio; // null when the zone carries no audio
    int index = 0;                                    // the zone it goes into, 0..159
    bool inUse = false;                               // the preset writer's: the zone was loaded
    juce::String name;                                // empty: the source file's name
    double sourceRate = 44100.0;
    juce::String sourcePath;                          // the file the audio came from, a full path
    int32_t rootKey = 60, lowKey = 0, highKey = 127;
    int32_t lowVelocity = 0, highVelocity = 127;
    float gain = 1.0f, pan = 0.0f, tune = 0.0f;      // linear, -1..1, cents
    bool nativeLoop = false;
    double nativeLoopStart = 0.0, nativeLoopEnd = 1.0; // fractions of the length
    bool fixedPitch = false;
    bool workingLoop = false;
    int64_t workingLoopStart = 0, workingLoopEnd = 0; // frames
    int32_t workingLoopMode = 1;                      // playback mode 0..4

    ZUVZoneVariant variant;
    bool hasVariant = false;                          // the format named a variant for the zone
    AkaiEnvelope akaiEnvelope;
    bool akaiPcm = false;
    int32_t playbackMode = -1;                        // the zone's own loop type 0..3, -1 for none
    bool sliceZone = false;
    int32_t sliceStart = 0, sliceEnd = 0;
    bool sliceEdgeFade = false;

    // Holds audio worth a record: in use, with at least one channel and one frame.
    bool hasAudio() const noexcept
    {
        return inUse && audio != nullptr && audio->getNumChannels() > 0 && audio->getNumSamples() > 0;
    }
};

// A whole instrument: it replaces every zone when installed.
struct InstrumentDescription
{
    std::vector<ZoneDescription> zones; // in the order they are installed
    juce::String name;                  // the preset name the load gives
    juce::StringArray warnings;         // what was left out; one status line, joined with spaces
    bool writesRootNote = true;         // the rootNote parameter takes zone 0's root

    // An Akai program's structure, kept for the zone overlay's summaries; the one kept before
    // stays when the instrument comes from elsewhere.
    std::optional<zuve::legacy::Program> akaiProgram;
};

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The part of SFZ the instrument plays, read from text into plain values. The reader touches no
// file itself: included files come through a loader the caller gives, and sample paths are
// returned as written, for the caller to find and decode.
namespace zuvSfz
{
struct Location
{
    juce::String file; // the file as it was named: the root file's name, or the #include path
    int line = 0;      // 1 for the first line
};

struct Warning
{
    Location location;
    juce::String message;

    // "name.sfz, line 3: message"
    juce::String toString() const;
};

// One region with what it took from its <global> and <group>.
struct Region
{
    juce::String samplePath;     // default_path and "sample" joined, every "\" turned into "/"
    int rootKey = 60;            // 0..127
    int lowKey = 0;              // 0..127, not yet put in order with highKey
    int highKey = 127;           // 0..127
    int lowVelocity = 0;         // 0..127
    int highVelocity = 127;      // 0..127, not yet raised to lowVelocity
    int sequenceLength = 1;      // 1..100
    int sequencePosition = 1;    // 1..100
    int fadeInLowVelocity = -1;  // 0..127, -1 when not given
    int fadeInHighVelocity = -1;
    int fadeOutLowVelocity = -1;
    int fadeOutHighVelocity = -1;
    float gain = 1.0f;           // linear, from -60..12 dB
    float pan = 0.0f;            // -1..1
    float tune = 0.0f;           // cents, -2400..2400
    int64_t loopStart = 0;       // frames, 0 or more
    int64_t loopEnd = -1;        // the loop's last frame, 0 or more; -1 when not given
    juce::String loopMode;       // lower case; empty when not given
    float randomLow = 0.0f;      // lorand, 0..1
    float randomHigh = 1.0f;     // hirand, 0..1

    Location location;           // where the <region> header stands
};

// A file named by #include: its text and a name that tells two files apart (its full path).
struct IncludedFile
{
    juce::String identity;
    std::string text;
};

// Finds the file an #include names (the path as written, "\" turned into "/"); nullopt, with the
// reason in the second argument, when there is none to read.
using IncludeLoader = std::function<std::optional<IncludedFile> (const juce::String& path, juce::String& reason)>;

struct Limits
{
    size_t maxRegions = 160;
    size_t maxWarnings = 64;
    int maxIncludeDepth = 16;
    size_t maxIncludes = 1024;           // #include lines followed, over the file and every include
    size_t maxText = size_t { 32 } << 20; // bytes over the file and everything it includes
};

struct Instrument
{
    std::vector<Region> regions;   // in file order, regions without a sample left out
    std::vector<Warning> warnings; // in the order met
    int regionsLeftOut = 0;        // regions with a sample beyond Limits::maxRegions
    int warningsLeftOut = 0;       // warnings beyond Limits::maxWarnings
};

// Reads SFZ text: headers <global>, <group>, <region> and <control> (for default_path), the
// directives #define and #include, line and block comments. Any other header ends the current
// region and its opcodes are ignored; opcodes the instrument does not play, values that are
// not numbers and variables that are not defined are ignored with a warning, never guessed at.
// `identity` tells the file apart from those it includes, as IncludedFile::identity does.
Instrument read (std::string_view text, const juce::String& fileName, const juce::String& identity,
                 const IncludeLoader& loadInclude, const Limits& limits = {});

// Text from a file as it stands, up to a zero byte: UTF-8 when it is strict UTF-8, otherwise one
// character a byte (Latin-1), as SFZ files written on other systems often are.
juce::String decodeText (std::string_view bytes);
} // namespace zuvSfz

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

// The markers that cut one region of one sample into slices: the first marker is the region
// start, the last the region end, and slice k runs from marker k up to marker k + 1. Every list
// the plan accepts has 2..128 markers rising by at least the minimum slice length. A bounded undo
// history keeps whole lists. No lock: one thread uses a plan at a time. Every operation that
// returns false has left the plan unchanged.
class ZUVSliceSoundPlan
{
public:
    static constexpr int maxMarkers = 128;
    static constexpr size_t maxHistory = 65;

    // A new sample of `totalFrames` frames: 5 ms minimum, the whole sample as the region, one
    // history entry. Refuses a sample shorter than that minimum or an unusable rate.
    bool reset (int totalFrames, double sampleRate);

    // A new region; the history starts over with its two ends.
    bool setRegion (int start, int end);

    // A new minimum of 1..250 ms; refused when a current slice would be shorter. Older history
    // entries are not checked against it.
    bool setMinimumGap (double milliseconds, double sampleRate);

    const std::vector<int>& markers() const noexcept { return markerHistory[historyIndex]; }

    // Makes a new list current, dropping the redo entries.
    bool commit (std::vector<int> newMarkers);

    // Makes a list current and the only history entry; the current list succeeds unchanged.
    bool restoreMarkers (std::vector<int> newMarkers);

    bool add (int frame);
    bool move (int index, int frame); // inner markers only
    bool remove (int index);          // inner markers only
    bool equalParts (int parts);

    // Records the current list once more, so a change made beside the markers gets an undo step.
    bool checkpoint();

    bool undo();
    bool redo();

    // Replaces the list by markers at the onsets an energy-flux detector finds in the region.
    // `sensitivity` 0..1 (values outside act as the nearer end); `progress` (0..1) and `cancel`
    // may be empty. Reads the buffer only; a cancel stops within one hop and returns false.
    bool detectTransients (const juce::AudioBuffer<float>& buffer, double sampleRate, float sensitivity,
                           const std::function<void (double)>& progress, const std::function<bool()>& cancel);

    int getTotalFrames() const noexcept { return totalFrames; }
    int getRegionStart() const noexcept { return regionStart; }
    int getRegionEnd() const noexcept { return regionEnd; }
    int getMinSliceFrames() const noexcept { return minSliceFrames; }
    size_t getHistorySize() const noexcept { return markerHistory.size(); }
    size_t getHistoryIndex() const noexcept { return historyIndex; }

    // Analysis window and hop of the detector at a rate.
    static int transientWindow (double sampleRate);
    static int transientHop (double sampleRate) { return transientWindow (sampleRate) / 2; }

private:
    void appendToHistory (std::vector<int> list);

    int32_t totalFrames = 0;
    int32_t regionStart = 0;
    int32_t regionEnd = 0;
    int32_t minSliceFrames = 0;
    std::vector<std::vector<int>> markerHistory { { 0, 0 } };
    size_t historyIndex = 0;
};

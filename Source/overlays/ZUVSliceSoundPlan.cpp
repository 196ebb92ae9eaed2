/*
 * Keeps the ordered cut positions of one sample, with undo and redo, and finds them by hand edits,
 * equal division or transient detection. A successful reset comes first and fixes the length, the
 * minimum gap and the region; every later edit builds a candidate list and passes it to commit,
 * which checks it and appends it to the history. A list starts at regionStart, ends at regionEnd
 * and keeps its neighbours at least the minimum gap apart when it is accepted. Refused calls
 * return false and leave the plan as it was.
 */
#include "overlays/ZUVSliceSoundPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double resetGapMilliseconds = 5.0;
constexpr double largestFrameCount = (double) std::numeric_limits<int32_t>::max();

bool isUsableRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0;
}

// Frames in a time, at least 2, rounded half to even; kept in double so a huge rate cannot
// overflow before it is compared with a frame count.
double gapFrames (double milliseconds, double sampleRate) noexcept
{
    // At 48 kHz, 5 ms give 240 frames.
    return std::max (2.0, std::nearbyint (milliseconds * sampleRate * 0.001));
}

bool neighboursAtLeast (const std::vector<int>& list, double gap) noexcept
{
    // As the gaps passed in are positive, this also proves that the list is strictly ascending.
    // The subtraction is done in double, so it cannot overflow.
    for (size_t i = 1; i < list.size(); ++i)
        if ((double) list[i] - list[i - 1] < gap)
            return false;

    return true;
}

// The loudest channel's mean square over frames [start, end), non-finite samples counting as 0.
double windowEnergy (const juce::AudioBuffer<float>& buffer, int64_t start, int64_t end) noexcept
{
    // Divides by the frames really present, so a window cut short at the region's end is not
    // measured as quieter. The floor of 1 avoids dividing by zero.
    const auto count = end - start < 2 ? 1.0 : (double) (end - start);
    double energy = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        double sum = 0.0;

        for (auto i = start; i < end; ++i)
        {
            const auto s = (double) data[i];

            if (std::isfinite (s))
                sum += s * s;
        }

        // Taking the loudest channel instead of an average keeps a hit in one channel from being
        // diluted by silence in another.
        energy = std::max (energy, sum / count);
    }

    return energy;
}

// The first frame in [start, end) at which any channel reaches 12 % of the window's peak.
int64_t refineOnset (const juce::AudioBuffer<float>& buffer, int64_t start, int64_t end) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (auto i = start; i < end; ++i)
            if (! std::isnan (data[i]))
                peak = std::max (peak, std::abs (data[i]));
    }

    // The floor keeps near-silent windows from matching on their noise; a peak of 0.8 gives a
    // level of 0.096.
    const auto level = std::max (0.12f * peak, 0.0005f);

    // Frames are the outer loop, so the earliest frame in any channel wins. A NaN sample fails the
    // comparison and is passed over.
    for (auto i = start; i < end; ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (std::abs (buffer.getSample (ch, (int) i)) >= level)
                return i;

    return start;
}
} // namespace

//==============================================================================
bool ZUVSliceSoundPlan::reset (int newTotalFrames, double sampleRate)
{
    if (! isUsableRate (sampleRate))
        return false;

    const auto minimum = gapFrames (resetGapMilliseconds, sampleRate);

    // Passing this test also bounds minimum by an int, which makes the cast below valid.
    if ((double) newTotalFrames < minimum)
        return false;

    totalFrames = newTotalFrames;
    minSliceFrames = (int32_t) minimum;
    regionStart = 0;
    regionEnd = newTotalFrames;
    markerHistory = { { 0, newTotalFrames } };
    historyIndex = 0;
    return true;
}

bool ZUVSliceSoundPlan::setRegion (int start, int end)
{
    // Widened to 64 bits because a very negative end would overflow the difference.
    if (start < 0 || end > totalFrames || (int64_t) end - start < minSliceFrames)
        return false;

    regionStart = start;
    regionEnd = end;
    // Old lists have other end points, so the history restarts with one slice over the new region
    // and undo cannot cross the change.
    markerHistory = { { start, end } };
    historyIndex = 0;
    return true;
}

bool ZUVSliceSoundPlan::setMinimumGap (double milliseconds, double sampleRate)
{
    if (! std::isfinite (milliseconds) || milliseconds < 1.0 || milliseconds > 250.0 || ! isUsableRate (sampleRate))
        return false;

    const auto gap = gapFrames (milliseconds, sampleRate);

    // The current markers must already satisfy the new gap; they are not moved to fit. At 48 kHz,
    // 10 ms is 480 frames, so markers 0, 400, 1000 refuse it.
    if (gap > largestFrameCount || ! neighboursAtLeast (markers(), gap))
        return false;

    minSliceFrames = (int32_t) gap;
    return true;
}

bool ZUVSliceSoundPlan::commit (std::vector<int> newMarkers)
{
    const auto n = newMarkers.size();

    if (n < 2 || n > (size_t) maxMarkers)
        return false;

    // The end markers are fixed to the region. An unchanged list is refused too, so it does not
    // cost an undo step.
    if (newMarkers.front() != regionStart || newMarkers.back() != regionEnd || newMarkers == markers())
        return false;

    if (! neighboursAtLeast (newMarkers, minSliceFrames))
        return false;

    appendToHistory (std::move (newMarkers));
    return true;
}

bool ZUVSliceSoundPlan::restoreMarkers (std::vector<int> newMarkers)
{
    // commit would refuse an equal list, but here it counts as success, and the history is kept.
    if (newMarkers == markers())
        return true;

    if (! commit (std::move (newMarkers)))
        return false;

    // Collapses the history to the restored list, so undo cannot return to what was there before.
    markerHistory = { markerHistory[historyIndex] };
    historyIndex = 0;
    return true;
}

bool ZUVSliceSoundPlan::add (int frame)
{
    const auto& current = markers();

    if (current.size() >= (size_t) maxMarkers)
        return false;

    const auto found = std::lower_bound (current.begin(), current.end(), frame);

    // lower_bound gives the first marker at or after frame, so these cases lie at or before the
    // region's start, or past its end. A frame equal to an inner marker fails the distance test
    // below with a distance of 0.
    if (found == current.begin() || found == current.end())
        return false;

    if ((int64_t) frame - *(found - 1) < minSliceFrames || (int64_t) *found - frame < minSliceFrames)
        return false;

    auto candidate = current;
    candidate.insert (candidate.begin() + (found - current.begin()), frame);
    return commit (std::move (candidate));
}

bool ZUVSliceSoundPlan::move (int index, int frame)
{
    const auto& current = markers();
    const auto n = (int) current.size();

    // The first and last markers are the region's edges and stay put. The distance tests below
    // also stop a marker from crossing its neighbours.
    if (index <= 0 || index >= n - 1)
        return false;

    if ((int64_t) frame - current[(size_t) index - 1] < minSliceFrames
        || (int64_t) current[(size_t) index + 1] - frame < minSliceFrames)
        return false;

    auto candidate = current;
    candidate[(size_t) index] = frame;
    return commit (std::move (candidate));
}

bool ZUVSliceSoundPlan::remove (int index)
{
    const auto n = (int) markers().size();

    if (index <= 0 || index >= n - 1)
        return false;

    auto candidate = markers();
    candidate.erase (candidate.begin() + index);
    return commit (std::move (candidate));
}

bool ZUVSliceSoundPlan::equalParts (int parts)
{
    if (parts < 1 || parts > maxMarkers - 1 || totalFrames == 0)
        return false;

    const auto length = (int64_t) regionEnd - regionStart;

    // Ensures length >= parts * minSliceFrames, so even the shortest part, rounded down, keeps the
    // minimum gap.
    if (length / minSliceFrames < parts)
        return false;

    std::vector<int> candidate;
    candidate.reserve ((size_t) parts + 1);

    // Multiplying before dividing spreads the remainder and lands exactly on regionEnd: 1000
    // frames in 3 parts give 0, 333, 666, 1000. The 64-bit index keeps the product from
    // overflowing.
    for (int64_t i = 0; i <= parts; ++i)
        candidate.push_back ((int) (regionStart + length * i / parts));

    return commit (std::move (candidate));
}

bool ZUVSliceSoundPlan::checkpoint()
{
    if (totalFrames == 0)
        return false;

    // Adds a step with unchanged markers, which commit would refuse, so a change outside the
    // marker list can have its own place in the undo order.
    appendToHistory (markers());
    return true;
}

bool ZUVSliceSoundPlan::undo()
{
    if (historyIndex == 0)
        return false;

    --historyIndex;
    return true;
}

bool ZUVSliceSoundPlan::redo()
{
    if (historyIndex + 1 >= markerHistory.size())
        return false;

    ++historyIndex;
    return true;
}

void ZUVSliceSoundPlan::appendToHistory (std::vector<int> list)
{
    // A new step discards whatever could still be redone: with 5 lists and index 2, lists 3 and 4
    // go and the new one becomes index 3.
    markerHistory.resize (historyIndex + 1);
    markerHistory.push_back (std::move (list));
    historyIndex = markerHistory.size() - 1;

    if (markerHistory.size() > maxHistory)
    {
        // The oldest list is dropped at the limit, and the index shifts with it to keep pointing
        // at the new one.
        markerHistory.erase (markerHistory.begin());
        --historyIndex;
    }
}

//==============================================================================
int ZUVSliceSoundPlan::transientWindow (double sampleRate)
{
    // 3 ms, never below 32 frames; capped so an absurd rate cannot overflow the frame arithmetic.
    return (int) std::min (largestFrameCount, std::max (32.0, std::nearbyint (sampleRate * 0.003)));
}

// Runs on the calling thread and writes to the plan only through the final commit, so cancelling
// or finding nothing leaves the markers alone. It also returns false when the result equals the
// current markers. Both callbacks may be empty.
bool ZUVSliceSoundPlan::detectTransients (const juce::AudioBuffer<float>& buffer, double sampleRate, float sensitivity,
                                          const std::function<void (double)>& progress,
                                          const std::function<bool()>& cancel)
{
    // The region was checked against totalFrames, so a buffer of exactly that length keeps every
    // read in bounds.
    if (buffer.getNumSamples() != totalFrames || buffer.getNumChannels() < 1 || ! isUsableRate (sampleRate))
        return false;

    const auto cancelled = [&cancel] { return cancel != nullptr && cancel(); };
    const auto report = [&progress] (double value)
    {
        if (progress != nullptr)
            progress (value);
    };

    const int64_t window = transientWindow (sampleRate);
    // The window is at least 32 frames, so the hop is never 0 and the first pass always ends. At
    // 48 kHz they are 144 and 72.
    const int64_t hop = window / 2;
    const int64_t start = regionStart, end = regionEnd;
    const auto span = end - start < 2 ? 1.0 : (double) (end - start);

    // First pass: the rise of the RMS level from one half-overlapping window to the next.
    struct Record
    {
        int32_t frame;
        float flux;
    };

    std::vector<Record> records;
    records.reserve ((size_t) ((end - start) / hop + 1));
    float previousRms = 0.0f, maxFlux = 0.0f;
    int64_t k = 0;

    for (auto p = start; p < end; p += hop, ++k)
    {
        if (cancelled())
            return false;

        if (k % 64 == 0)
            report (0.8 * (double) (p - start) / span);

        const auto rms = (float) std::sqrt (windowEnergy (buffer, p, std::min (p + window, end)));
        // Only rises count; a falling level gives 0. The first window's flux is its full level,
        // since previousRms starts at 0, and it takes part in maxFlux.
        const auto flux = std::max (0.0f, rms - previousRms);
        previousRms = rms;
        records.push_back ({ (int32_t) p, flux });
        maxFlux = std::max (maxFlux, flux);
    }

    std::vector<int> result { regionStart };

    // Second pass: flux peaks above the threshold, each moved back to where its attack begins.
    if (maxFlux > 0.0005f && records.size() >= 3)
    {
        // Higher sensitivity lowers the threshold: 0 gives 0.625, 0.5 gives 0.325 and 1 gives
        // 0.025 of the largest rise. Values outside 0..1 act as the nearer limit.
        const auto factor = sensitivity < 0.0f ? 0.625 : 0.025 + 0.6 * (1.0 - std::min (1.0, (double) sensitivity));
        const auto threshold = factor * maxFlux;
        const auto count = records.size();

        for (size_t i = 1; i + 1 < count; ++i)
        {
            if (cancelled())
                return false;

            if (i % 64 == 0)
                report (0.8 + 0.2 * (double) i / (double) count);

            const auto flux = records[i].flux;

            // Equal neighbours both pass; the gap test below decides whether the second is kept.
            if ((double) flux < threshold || flux < records[i - 1].flux || flux < records[i + 1].flux)
                continue;

            const int64_t p = records[i].frame;
            const auto onset = refineOnset (buffer, p, std::min (p + window, end));

            // Onsets are taken in time order, so an earlier one wins over a stronger one too close
            // behind it. The size limit leaves room for regionEnd.
            if (onset - result.back() >= minSliceFrames && end - onset >= minSliceFrames
                && result.size() <= (size_t) maxMarkers - 2)
                result.push_back ((int) onset);
        }
    }

    // Only the region's start is in the list, so no transient was found.
    if (result.size() < 2)
        return false;

    result.push_back (regionEnd);
    report (1.0);
    return commit (std::move (result));
}

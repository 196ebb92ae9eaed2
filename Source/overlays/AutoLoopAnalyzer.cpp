/*
 * Searches a sample region for loop points whose junction sounds continuous. run() takes the
 * window and length bounds from limitsFor(), scores a coarse grid of pairs, then tries finer
 * offsets around the best ones, while insert() keeps the shortlist ranked and free of
 * near-duplicates. Each trial goes through score(), which averages what scoreChannel() measures
 * and adds the worst channel. The constructor measures each channel's RMS over the region
 * beforehand, because the metrics are relative to that level.
 */
#include "overlays/AutoLoopAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace zuv::autoLoop
{
namespace
{
using int64 = juce::int64;

// These counts bound the work whatever the region's length: at most 64 x 40 = 2560 grid trials,
// then 3 passes x 8 candidates x 17 x 17 offsets = 6936 refinement trials.
constexpr int gridStarts = 64;
constexpr int gridLengths = 40;
constexpr int refinementReach = 8; // trials each side of a candidate, per axis
constexpr int loopProbes = 128;
constexpr double ln4 = 1.3862943611198906;

double finiteOrZero (float x) { return std::isfinite (x) ? (double) x : 0.0; }

// Clamped to 0..1; a metric that is not finite counts as the worst.
double unitMetric (double value) { return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 1.0; }

// The weights add up to 1.1, so a channel that fails on every metric scores above 1; score()
// clamps the worst channel afterwards.
double channelScore (const Analyzer::ChannelMetrics& m)
{
    return 0.25 * m.amplitude + 0.2 * m.slope + 0.25 * m.correlation + 0.15 * m.level + 0.25 * m.silence;
}

bool nearDuplicates (const LoopCandidate& a, const LoopCandidate& b, int64 startTolerance, int64 endTolerance)
{
    return std::abs (a.start - b.start) <= startTolerance && std::abs (a.end - b.end) <= endTolerance;
}
} // namespace

Analyzer::Analyzer (const juce::AudioBuffer<float>& source, double rate, int64 start, int64 end)
    : buffer (source),
      sampleRate (std::isfinite (rate) && rate > 0.0 ? rate : 44100.0),
      regionStart (juce::jlimit<int64> (0, source.getNumSamples(), start)),
      regionEnd (juce::jlimit<int64> (0, source.getNumSamples(), end)),
      numChannels (std::max (0, source.getNumChannels()))
{
    // channelRms stays empty here, and scoreChannel() then returns its default metrics, the worst
    // value of 1 throughout.
    if (regionStart >= regionEnd || numChannels == 0)
        return;

    channelRms.resize ((size_t) numChannels);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        double sum = 0.0;

        for (auto i = regionStart; i < regionEnd; ++i)
        {
            const double v = finiteOrZero (x[i]);
            sum += v * v;
        }

        channelRms[(size_t) c] = std::sqrt (sum / (double) (regionEnd - regionStart));
    }
}

Analyzer::Limits Analyzer::limitsFor (double rate, int64 regionLength)
{
    // At 44100 Hz the window is 265 frames, the shortest loop 882 and the longest 352800, or the
    // region less one window if that is smaller. A short region can push maxLength below
    // minLength, even below zero, so the caller has to check before searching.
    Limits limits;
    limits.window = juce::jlimit<int64> (8, 4096, std::llround (0.006 * rate));
    limits.minLength = std::max<int64> (std::llround (0.02 * rate), 2 * limits.window);
    limits.maxLength = std::min (std::max<int64> (std::llround (8.0 * rate), limits.minLength),
                                 regionLength - limits.window);
    return limits;
}

// The frames after the end are compared with those after the start, so they must exist.
bool Analyzer::fitsBuffer (int64 end, int64 window) const
{
    return end + window <= buffer.getNumSamples();
}

Analyzer::ChannelMetrics Analyzer::scoreChannel (int channel, int64 start, int64 end, int64 window) const
{
    if (! juce::isPositiveAndBelow (channel, numChannels) || channelRms.empty() || window < 1)
        return {};

    const float* x = buffer.getReadPointer (channel);
    const int64 frames = buffer.getNumSamples();
    const auto read = [x, frames] (int64 i) { return i >= 0 && i < frames ? finiteOrZero (x[i]) : 0.0; };

    const double r = channelRms[(size_t) channel];
    // The floor keeps the divisions below defined on a silent channel, where r is 0.
    const double eps = std::max (0.000001 * r, 1e-12);
    const double w = (double) window;

    double absDiff = 0.0, slopeDiff = 0.0, sumA = 0.0, sumB = 0.0, squaresA = 0.0, squaresB = 0.0;
    double previousA = 0.0, previousB = 0.0;

    for (int64 j = 0; j < window; ++j)
    {
        const double a = read (start + j), b = read (end + j);
        absDiff += std::abs (a - b);

        if (j > 0)
            slopeDiff += std::abs ((a - previousA) - (b - previousB));

        sumA += a;
        sumB += b;
        squaresA += a * a;
        squaresB += b * b;
        previousA = a;
        previousB = b;
    }

    ChannelMetrics m;
    // Differences are judged against the region's own level: with an RMS of 0.2, a steady offset
    // of 0.1 between the windows gives 0.1 / 0.4 = 0.25.
    m.amplitude = absDiff / w / std::max (eps, 2.0 * r);
    m.slope = slopeDiff / (double) std::max<int64> (window - 1, 1) / std::max (eps, 4.0 * r);

    const auto windowRms = [w] (double squares) { return std::isfinite (squares) ? std::sqrt (std::max (0.0, squares / w)) : 0.0; };
    const double rmsA = windowRms (squaresA), rmsB = windowRms (squaresB);

    // Shape: correlation of the two windows with their means removed.
    const double meanA = sumA / w, meanB = sumB / w;
    double va = 0.0, vb = 0.0, cross = 0.0;

    for (int64 j = 0; j < window; ++j)
    {
        const double a = read (start + j) - meanA, b = read (end + j) - meanB;
        va += a * a;
        vb += b * b;
        cross += a * b;
    }

    const double flat = w * eps * eps;

    // A flat window has no shape to correlate and would bring the divisor close to zero. Two flat
    // windows with the same mean match fully; the other flat cases get 0.5, as uncorrelated
    // windows do.
    if (va <= flat && vb <= flat)
        m.correlation = std::abs (meanA - meanB) <= eps ? 0.0 : 0.5;
    else if (va <= flat || vb <= flat)
        m.correlation = 0.5;
    else
    {
        // Identical shapes (rho 1) give 0, unrelated ones (rho 0) give 0.5 and inverted ones (rho
        // -1) give 1. Rounding can carry rho slightly past either limit, hence the two bounds.
        const double rho = cross / std::sqrt (va * vb);
        m.correlation = rho < -1.0 ? 1.0 : (1.0 - std::min (1.0, rho)) * 0.5;
    }

    // The ratio counts the same in both directions: one window twice as loud as the other gives ln
    // 2 / ln 4 = 0.5, and four times as loud gives 1.
    m.level = std::abs (std::log ((eps + rmsA) / (eps + rmsB))) / ln4;

    // Quietness against the region: a loop under 20 % of its level or a junction under 1.5 %.
    m.silence = 0.0;

    if (r > 10.0 * eps)
    {
        double squares = 0.0;

        for (int64 n = 0; n < loopProbes; ++n)
        {
            // The first probe falls on start and the last on end - 1. A loop at 10 % of the
            // region's level yields (0.2 - 0.1) / 0.2 = 0.5, which adds 0.65 x 0.5 = 0.325.
            const double v = read (start + n * (end - start - 1) / (loopProbes - 1));
            squares += v * v;
        }

        const double loopRms = std::isfinite (squares) ? std::sqrt (std::max (0.0, squares / loopProbes)) : 0.0;
        m.silence = 0.65 * juce::jlimit (0.0, 1.0, (0.2 - loopRms / r) / 0.2)
                    + 0.35 * juce::jlimit (0.0, 1.0, (0.015 - std::min (rmsA, rmsB) / r) / 0.015);
    }

    for (auto* value : { &m.amplitude, &m.slope, &m.correlation, &m.level, &m.silence })
        *value = unitMetric (*value);

    return m;
}

LoopCandidate Analyzer::score (int64 start, int64 end, int64 window) const
{
    LoopCandidate candidate;
    candidate.start = start;
    candidate.end = end;

    // A mean can hide one badly joining channel among good ones, so the worst channel enters the
    // score as a sixth term. The six weights add up to 1.25, which the final division takes out
    // again.
    double worst = 0.0;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto m = scoreChannel (c, start, end, window);
        worst = std::max (worst, channelScore (m));
        candidate.amplitudeError += m.amplitude;
        candidate.slopeError += m.slope;
        candidate.correlationError += m.correlation;
        candidate.levelError += m.level;
        candidate.silencePenalty += m.silence;
    }

    if (numChannels > 0)
        for (auto* mean : { &candidate.amplitudeError, &candidate.slopeError, &candidate.correlationError,
                            &candidate.levelError, &candidate.silencePenalty })
            *mean /= numChannels;

    candidate.worstChannelError = unitMetric (worst);
    candidate.score = unitMetric ((0.25 * candidate.amplitudeError + 0.2 * candidate.slopeError
                                   + 0.25 * candidate.correlationError + 0.15 * candidate.levelError
                                   + 0.15 * candidate.worstChannelError + 0.25 * candidate.silencePenalty)
                                  / 1.25);
    return candidate;
}

void Analyzer::insert (std::vector<LoopCandidate>& list, const LoopCandidate& candidate, int64 startTolerance,
                       int64 endTolerance)
{
    // Trimming waits until the duplicates are gone, so they cannot push a distinct candidate off
    // the list.
    list.push_back (candidate);
    std::sort (list.begin(), list.end(), candidateOrder);

    // Best first, each entry stays only when no better one kept is its near-duplicate. This also
    // settles pairs that an earlier, narrower tolerance let both in.
    size_t kept = 0;

    for (size_t i = 0; i < list.size(); ++i)
    {
        const bool duplicate = std::any_of (list.begin(), list.begin() + (std::ptrdiff_t) kept,
                                            [&] (const LoopCandidate& better)
                                            { return nearDuplicates (list[i], better, startTolerance, endTolerance); });

        if (! duplicate)
            list[kept++] = list[i];
    }

    list.resize (std::min (kept, maxCandidates));
}

Result Analyzer::run() const
{
    Result result;
    const int64 n = regionEnd - regionStart;

    if (n < 32 || numChannels == 0)
        return result;

    const auto limits = limitsFor (sampleRate, n);
    const auto window = limits.window, minLength = limits.minLength, maxLength = limits.maxLength;

    if (n <= 2 * window || maxLength <= minLength)
        return result;

    // The last start leaves room for just the shortest loop. For one second at 44100 Hz, span is
    // 43218 and startStep 686, while the lengths run from 882 to 43835 in 39 steps of about 10.5 %
    // each.
    const int64 span = std::max<int64> (1, n - minLength);
    const int64 startStep = std::max<int64> (1, span / (gridStarts - 1));
    const double logMin = std::log ((double) minLength);
    const double logStep = (std::log ((double) maxLength) - logMin) / (gridLengths - 1);

    // Grid: starts evenly over the region, lengths evenly in log space.
    std::vector<LoopCandidate> grid;
    int64 widestGap = 1;

    for (int i = 0; i < gridStarts; ++i)
    {
        const int64 start = regionStart + span * i / (gridStarts - 1);
        int64 previousLength = 0;

        for (int k = 0; k < gridLengths; ++k)
        {
            const int64 length = juce::jlimit (minLength, maxLength, std::llround (std::exp (logMin + k * logStep)));

            // Logarithmic lengths lie further apart as they grow. Tying the merging tolerance to
            // the widest gap so far keeps neighbours of one good pair from filling the shortlist.
            if (k > 0)
                widestGap = std::max (widestGap, length - previousLength);

            previousLength = length;

            if (start + length <= regionEnd && fitsBuffer (start + length, window))
                insert (grid, score (start, start + length, window), std::max<int64> (64, startStep / 2),
                        std::max<int64> (64, widestGap / 2));
        }
    }

    const int64 tolerance = std::max<int64> (64, std::llround (0.0015 * sampleRate));

    for (const auto& candidate : grid)
        insert (result.candidates, candidate, tolerance, tolerance);

    // Refinement: three passes of finer steps around the candidates kept so far.
    int64 sigma = std::max<int64> (1, startStep / 16);

    for (int pass = 0; pass < 3; ++pass)
    {
        const int64 nextSigma = std::max<int64> (1, sigma / 16);

        if (result.candidates.empty())
        {
            sigma = nextSigma;
            continue;
        }

        // insert() reorders and resizes result.candidates, so the loop walks a copy. Improvements
        // found in this pass become centres only in the next one.
        const auto snapshot = result.candidates;

        for (const auto& candidate : snapshot)
        {
            // A sixteenth of the grid's length spacing at this candidate: for 10000 frames and a
            // logStep of 0.1 it is 63, so eight steps reach 504 frames, about half way to the
            // neighbouring grid length.
            const int64 lengthStep = std::max<int64> (1, std::llround ((double) (candidate.end - candidate.start) * logStep * 0.0625));
            const int64 startStepHere = pass == 0 ? sigma : (pass == 1 ? nextSigma : 1);
            const int64 endStepHere = pass == 0 ? lengthStep : (pass == 1 ? std::max<int64> (1, lengthStep / 16) : 1);

            for (int a = -refinementReach; a <= refinementReach; ++a)
            {
                for (int b = -refinementReach; b <= refinementReach; ++b)
                {
                    const int64 start = candidate.start + a * startStepHere;
                    const int64 end = candidate.end + b * endStepHere;

                    if (start < regionStart || end > regionEnd || end - start < minLength || end - start > maxLength
                        || ! fitsBuffer (end, window))
                        continue;

                    insert (result.candidates, score (start, end, window), tolerance, tolerance);
                }
            }
        }

        sigma = nextSigma;
    }

    std::sort (result.candidates.begin(), result.candidates.end(), candidateOrder);

    if (result.candidates.size() > maxCandidates)
        result.candidates.resize (maxCandidates);

    return result;
}
} // namespace zuv::autoLoop

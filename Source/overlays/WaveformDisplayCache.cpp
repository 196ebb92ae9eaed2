/*
 * Turns a sample buffer into a drawn waveform whose cost depends on the pixel width far more than
 * on the sample's length. setSource builds the levels once per buffer, summarise answers a frame
 * range from them with raw samples at the edges, and drawPrecisionWaveform turns each pixel column
 * into such a range and strokes the results. The levels and the source pointer describe the same
 * frames, so both are replaced together, and a buffer must be set before a range of it can be
 * summarised.
 */
#include "overlays/WaveformDisplayCache.h"

#include <algorithm>
#include <cmath>
#include <tuple>

void WaveformDisplayCache::Peaks::add (float sample) noexcept
{
    min = std::min (min, sample);
    max = std::max (max, sample);
    sumSquares += (double) sample * (double) sample;
    ++count;
}

void WaveformDisplayCache::Peaks::merge (const Peaks& other) noexcept
{
    if (other.count == 0)
        return;

    min = std::min (min, other.min);
    max = std::max (max, other.max);
    sumSquares += other.sumSquares;
    count += other.count;
}

// The levels go before the source they describe.
WaveformDisplayCache::~WaveformDisplayCache()
{
    levels.clear();
    source.reset();
}

int WaveformDisplayCache::getNumChannels() const noexcept
{
    // Read from the levels, not the buffer, so a buffer without frames or channels gives 0
    // although it is still held as the source.
    return levels.empty() ? 0 : (levels.front()[1].empty() ? 1 : 2);
}

void WaveformDisplayCache::setSource (std::shared_ptr<const juce::AudioBuffer<float>> buffer)
{
    // Comparing pointers keeps a repeated paint cheap. The cache holds on to its buffer, so that
    // address cannot be reused and equal pointers do mean the same object.
    if (buffer == source)
        return;

    source = std::move (buffer);
    levels.clear();

    if (source == nullptr || source->getNumSamples() <= 0 || source->getNumChannels() <= 0)
        return;

    const int numSamples = source->getNumSamples();
    const int channels = std::min (source->getNumChannels(), 2);
    // Rounded up, so the last block may be partial: 100 frames give (100 + 63) / 64 = 2 blocks,
    // the second holding 36 frames.
    const size_t blocks = (size_t) ((numSamples + blockSize - 1) / blockSize);

    auto& first = levels.emplace_back();

    for (int c = 0; c < channels; ++c)
    {
        auto& peaks = first[(size_t) c];
        peaks.resize (blocks);
        const float* samples = source->getReadPointer (c);

        for (int f = 0; f < numSamples; ++f)
            peaks[(size_t) (f / blockSize)].add (samples[f]);
    }

    // Each pass halves the entry count, rounding up: 7 blocks give levels of 7, 4, 2 and 1
    // entries. The new level is filled in a local and appended last, because growing the vector
    // would invalidate the reference to the level below.
    while (levels.back()[0].size() > 1)
    {
        Level next;

        for (int c = 0; c < channels; ++c)
        {
            const auto& below = levels.back()[(size_t) c];
            auto& merged = next[(size_t) c];
            merged.resize ((below.size() + 1) / 2);

            for (size_t i = 0; i < below.size(); ++i)
                merged[i / 2].merge (below[i]);
        }

        levels.push_back (std::move (next));
    }
}

WaveformDisplayCache::Peaks WaveformDisplayCache::summarise (int channel, int start, int end) const
{
    Peaks summary;

    // getNumChannels is 0 while there are no levels, so passing this test also guarantees that the
    // lookups below have a level to index.
    if (source == nullptr || channel < 0 || channel >= getNumChannels())
        return summary;

    start = std::max (start, 0);
    end = std::min (end, source->getNumSamples());
    const float* samples = source->getReadPointer (channel);
    int position = start;

    for (; position < end && position % blockSize != 0; ++position)
        summary.add (samples[position]);

    const int lastLevel = (int) levels.size() - 1;
    // Rounded down, so a block that is only partly inside the range, or partly filled at the
    // buffer's end, is read as raw samples instead.
    const int blockEnd = end / blockSize;

    for (int q = position / blockSize; q < blockEnd;)
    {
        int k = lastLevel;

        // Level k covers 2^k blocks and can be used only where q is a multiple of that and the
        // entry ends by blockEnd. For frames 10..400, blockEnd is 6: block 1 comes from level 0,
        // blocks 2-3 and 4-5 from level 1, and frames 10..63 and 384..399 are raw.
        while (k > 0 && (q % (1 << k) != 0 || q + (1 << k) > blockEnd))
            --k;

        summary.merge (levels[(size_t) k][(size_t) channel][(size_t) (q >> k)]);
        q += 1 << k;
    }

    // The block loop advances q, not position, so this jumps past the merged blocks. The maximum
    // matters when the range ends inside its first block: position is then already at end and
    // nothing is counted twice.
    for (position = std::max (position, blockSize * blockEnd); position < end; ++position)
        summary.add (samples[position]);

    return summary;
}

namespace
{
const juce::Colour centreLineColour = juce::Colour (0xff31515d).withAlpha (0.72f);

struct LaneColours
{
    juce::Colour outline, envelope, rms;
};

const LaneColours laneColours[2] { { juce::Colour (0xff39bfff), juce::Colour (0xff69d5ff), juce::Colour (0xffbdefff) },
                                   { juce::Colour (0xff38a9d7), juce::Colour (0xff58bddf), juce::Colour (0xff9bddeb) } };
} // namespace

void drawPrecisionWaveform (juce::Graphics& g, juce::Rectangle<float> area, WaveformDisplayCache& cache,
                            std::shared_ptr<const juce::AudioBuffer<float>> buffer, float viewStart, float viewEnd,
                            float leftInset, float rightInset)
{
    cache.setSource (std::move (buffer));
    const int lanes = cache.getNumChannels();
    // With nothing summarised the area counts as one lane, which keeps the division valid and
    // centres the bare line.
    const float laneHeight = area.getHeight() / (float) std::max (1, lanes);
    const int columns = std::max (1, juce::roundToInt (area.getWidth() - leftInset - rightInset));
    const float left = area.getX() + leftInset, right = area.getX() + area.getWidth() - rightInset;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (juce::roundToInt (area.getX()), juce::roundToInt (area.getY()),
                        juce::roundToInt (area.getWidth()), juce::roundToInt (area.getHeight()));

    if (lanes == 0)
    {
        g.setColour (centreLineColour);
        g.drawLine (left, area.getY() + laneHeight * 0.5f, right, area.getY() + laneHeight * 0.5f, 1.0f);
        return;
    }

    const int n = cache.getSource()->getNumSamples();
    const float amplitude = (lanes == 1 ? 0.44f : 0.4f) * laneHeight;
    const double span = (double) viewEnd - (double) viewStart;

    for (int lane = 0; lane < lanes; ++lane)
    {
        const float y0 = area.getY() + ((float) lane + 0.5f) * laneHeight;
        g.setColour (centreLineColour);
        g.drawLine (left, y0, right, y0, 1.0f);

        juce::Path envelope, rmsBand, top, bottom;

        for (int i = 0; i < columns; ++i)
        {
            // Computed in double so that long samples keep frame precision. With 1024 frames, a
            // view of 0..0.5 and 128 columns, column 1 covers frames 4..8.
            const int start = juce::jlimit (0, n - 1, (int) std::floor (((double) i * span / columns + viewStart) * n));
            int end = (int) std::ceil (((double) (i + 1) * span / columns + viewStart) * n);
            // Every column gets at least one frame: start is at most n - 1, so start + 1 stays
            // inside the buffer. Zoomed in past one frame per pixel, neighbouring columns repeat a
            // frame instead of leaving gaps.
            end = end <= start ? start + 1 : std::min (end, n);

            const auto peaks = cache.summarise (lane, start, end);

            if (peaks.count == 0)
                continue;

            const auto rms = (float) std::sqrt (peaks.sumSquares / peaks.count);
            const float x = left + (float) i + 0.5f;
            const float yTop = y0 - juce::jlimit (-1.0f, 1.0f, peaks.max) * amplitude;
            const float yBottom = y0 - juce::jlimit (-1.0f, 1.0f, peaks.min) * amplitude;

            envelope.startNewSubPath (x, yTop);
            envelope.lineTo (x, yBottom);

            if (i == 0)
            {
                top.startNewSubPath (x, yTop);
                bottom.startNewSubPath (x, yBottom);
            }
            else
            {
                top.lineTo (x, yTop);
                bottom.lineTo (x, yBottom);
            }

            const float r = std::min (1.0f, rms);
            // The RMS band is symmetric about the centre line, so it is cut to the envelope. A
            // column with min 0.2, max 0.6 and RMS 0.4 gets a band from 0.2 to 0.4 only.
            const float bandTop = std::max (yTop, y0 - r * amplitude);
            const float bandBottom = std::min (yBottom, y0 + r * amplitude);

            if (bandBottom > bandTop)
            {
                rmsBand.startNewSubPath (x, bandTop);
                rmsBand.lineTo (x, bandBottom);
            }
        }

        const auto& colours = laneColours[lane];
        // Array order is paint order: a wide faint stroke, the envelope, the RMS band, then the
        // outlines on top. The tuples refer to the paths above without copying them.
        const std::tuple<const juce::Path&, juce::Colour, float, float> strokes[] {
            { envelope, colours.outline, 0.14f, 2.4f }, { envelope, colours.envelope, 0.58f, 1.0f },
            { rmsBand, colours.rms, 0.54f, 1.0f },      { top, colours.outline, 0.88f, 0.8f },
            { bottom, colours.outline, 0.88f, 0.8f },
        };

        for (const auto& [path, colour, alpha, thickness] : strokes)
        {
            g.setColour (colour.withAlpha (alpha));
            g.strokePath (path, juce::PathStrokeType (thickness));
        }
    }
}

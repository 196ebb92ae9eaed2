#include "overlays/WaveformDisplayCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Buffer = juce::AudioBuffer<float>;

// A fixture sample: a different mix of sines per channel, with a few values beyond full scale.
std::shared_ptr<const Buffer> makeSample (int channels, int frames, float spread = 1.0f)
{
    auto buffer = std::make_shared<Buffer> (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            buffer->setSample (c, f, spread * (0.7f * std::sin (0.0123f * (float) f * (float) (c + 1)) + 0.5f * std::sin (0.91f * (float) f + (float) c)));

    return buffer;
}

// The summary of frames [start, end) of a channel, scanned directly.
WaveformDisplayCache::Peaks scan (const Buffer& buffer, int channel, int start, int end)
{
    WaveformDisplayCache::Peaks peaks;

    for (int f = start; f < end; ++f)
    {
        const float t = buffer.getSample (channel, f);
        peaks.min = std::min (peaks.min, t);
        peaks.max = std::max (peaks.max, t);
        peaks.sumSquares += (double) t * t;
        ++peaks.count;
    }

    return peaks;
}

void expectSamePeaks (const WaveformDisplayCache::Peaks& actual, const WaveformDisplayCache::Peaks& expected)
{
    EXPECT_EQ (actual.count, expected.count);
    EXPECT_EQ (actual.min, expected.min);
    EXPECT_EQ (actual.max, expected.max);
    EXPECT_NEAR (actual.sumSquares, expected.sumSquares, 1.0e-9 * std::max (1.0, expected.sumSquares));
}

TEST (WaveformDisplayCache, EveryLevelOfThePyramidHoldsThePeaksOfTheFramesItCovers)
{
    struct Case { int channels, frames, levels; };
    const Case cases[] = {
        { 1, 1, 1 }, { 2, 64, 1 }, { 1, 65, 2 }, { 2, 1000, 5 }, { 4, 64 * 37 + 5, 7 }, { 1, 64 * 1024, 11 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, " + juce::String (c.frames) + " frames");
        const auto sample = makeSample (c.channels, c.frames);
        WaveformDisplayCache cache;
        cache.setSource (sample);

        const auto& levels = cache.getLevels();
        ASSERT_EQ ((int) levels.size(), c.levels);

        for (int k = 0; k < c.levels; ++k)
        {
            const int span = 64 << k;
            const size_t entries = (size_t) ((c.frames + span - 1) / span);

            for (int channel = 0; channel < 2; ++channel)
            {
                SCOPED_TRACE ("level " + juce::String (k) + ", channel " + juce::String (channel));
                const auto& peaks = levels[(size_t) k][(size_t) channel];

                if (channel >= c.channels)
                {
                    EXPECT_TRUE (peaks.empty());
                    continue;
                }

                ASSERT_EQ (peaks.size(), entries);

                for (size_t j = 0; j < entries; ++j)
                    expectSamePeaks (peaks[j], scan (*sample, channel, (int) j * span, std::min ((int) (j + 1) * span, c.frames)));
            }
        }
    }

    WaveformDisplayCache empty;
    EXPECT_TRUE (empty.getLevels().empty());
    EXPECT_EQ (empty.getSource(), nullptr);

    for (const auto& hollow : { std::make_shared<const Buffer> (2, 0), std::make_shared<const Buffer> (0, 100) })
    {
        empty.setSource (hollow);
        EXPECT_TRUE (empty.getLevels().empty());
        EXPECT_EQ (empty.getNumChannels(), 0);
    }
}

// Columns of any width, at several zoom levels, against a scan of every frame they cover.
TEST (WaveformDisplayCache, ColumnSummariesAtEveryZoomEqualADirectScan)
{
    const auto sample = makeSample (2, 1000000);
    WaveformDisplayCache cache;
    cache.setSource (sample);
    const int n = sample->getNumSamples();

    struct Case { double viewStart, viewEnd; int columns; };
    const Case cases[] = { { 0.0, 1.0, 500 }, { 0.0, 1.0, 494 }, { 0.25, 0.31, 1228 }, { 0.4, 0.4002, 300 }, { 0.9999, 1.0, 494 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.viewStart) + ".." + juce::String (c.viewEnd) + " over " + juce::String (c.columns));
        const double span = c.viewEnd - c.viewStart;

        for (int i = 0; i < c.columns; ++i)
        {
            const int start = juce::jlimit (0, n - 1, (int) std::floor ((i * span / c.columns + c.viewStart) * n));
            int end = (int) std::ceil (((i + 1) * span / c.columns + c.viewStart) * n);
            end = end <= start ? start + 1 : std::min (end, n);

            for (int channel = 0; channel < 2; ++channel)
                expectSamePeaks (cache.summarise (channel, start, end), scan (*sample, channel, start, end));
        }
    }
}

juce::Image draw (WaveformDisplayCache& cache, std::shared_ptr<const Buffer> buffer, float viewStart = 0.0f, float viewEnd = 1.0f)
{
    juce::Image image (juce::Image::ARGB, 240, 120, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    drawPrecisionWaveform (g, { 10.0f, 10.0f, 220.0f, 100.0f }, cache, std::move (buffer), viewStart, viewEnd, 12.0f, 14.0f);
    return image;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

TEST (WaveformDisplayCache, OnlyAnotherBufferObjectRebuildsAndAReplacedSampleIsNeverDrawnStale)
{
    const auto first = makeSample (2, 5000);
    WaveformDisplayCache cache;
    cache.setSource (first);
    const auto* levelsBefore = cache.getLevels().front()[0].data();

    cache.setSource (first);
    EXPECT_EQ (cache.getLevels().front()[0].data(), levelsBefore);

    // The same contents in another buffer object rebuild.
    const auto twin = std::make_shared<const Buffer> (*first);
    cache.setSource (twin);
    EXPECT_EQ (cache.getSource(), twin);

    // An edit replaces the sample by a new buffer: the shared cache draws it as a fresh one does.
    const auto edited = makeSample (1, 7000, 0.3f);
    draw (cache, first);
    const auto afterReplacement = draw (cache, edited);
    WaveformDisplayCache fresh;
    EXPECT_TRUE (sameImage (afterReplacement, draw (fresh, edited)));
    EXPECT_FALSE (sameImage (afterReplacement, draw (fresh, first)));

    cache.setSource (nullptr);
    EXPECT_TRUE (cache.getLevels().empty());
    EXPECT_EQ (cache.getSource(), nullptr);
}

// Area (10, 10, 220, 100) with insets 12 and 14: columns from x 22 to 216.
TEST (PrecisionWaveform, LanesScaleTheEnvelopeAndKeepTheRmsBandInsideIt)
{
    // Every 64 frames alternate 0.5 and -0.2: each column spans 0.5 .. -0.2 with RMS 0.381.
    auto makeSteady = [] (int channels)
    {
        auto buffer = std::make_shared<Buffer> (channels, 6400);
        buffer->clear();

        for (int f = 0; f < 6400; ++f)
            buffer->setSample (0, f, f % 2 == 0 ? 0.5f : -0.2f);

        for (int c = 2; c < channels; ++c)
            for (int f = 0; f < 6400; ++f)
                buffer->setSample (c, f, 0.9f);

        return std::shared_ptr<const Buffer> (buffer);
    };

    auto lit = [] (juce::Colour c) { return c.getBrightness() > 0.25f; };

    struct Probe { int y; bool lit; };
    struct Case { const char* what; int channels; std::vector<Probe> probes; };
    const Case cases[] = {
        // Mono: one lane, y0 60, A 44: the envelope runs 38 .. 68.8, the band inside it.
        { "mono", 1, { { 36, false }, { 40, true }, { 60, true }, { 67, true }, { 71, false } } },
        // Stereo: two lanes of 50, A 20: lane 0 (y0 35) runs 25 .. 39; lane 1 is silent.
        { "stereo", 2, { { 23, false }, { 26, true }, { 38, true }, { 41, false }, { 80, false }, { 90, false } } },
        // Channels beyond the second are not drawn: as stereo.
        { "four channels", 4, { { 23, false }, { 26, true }, { 38, true }, { 41, false }, { 80, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WaveformDisplayCache cache;
        const auto image = draw (cache, makeSteady (c.channels));

        for (const auto& probe : c.probes)
            EXPECT_EQ (lit (image.getPixelAt (120, probe.y)), probe.lit) << "y " << probe.y << ": " << image.getPixelAt (120, probe.y).toDisplayString (false);

        // The RMS band is paler than the envelope around it, and stays off the inset columns.
        const int bandY = c.channels == 1 ? 55 : 33;
        EXPECT_GT (image.getPixelAt (120, bandY).getBrightness(), image.getPixelAt (120, c.channels == 1 ? 40 : 26).getBrightness());
        EXPECT_FALSE (lit (image.getPixelAt (15, bandY)));
        EXPECT_FALSE (lit (image.getPixelAt (222, bandY)));
    }

    // Without a sample only the dim centre line is drawn, across the inset span.
    WaveformDisplayCache cache;
    const auto empty = draw (cache, nullptr);
    // y 60 lies on the boundary between rows 59 and 60: each takes half of the line.
    const auto line = juce::Colours::black.overlaidWith (juce::Colour (0xff31515d).withAlpha (0.36f));

    for (const int y : { 59, 60 })
        EXPECT_LE (std::abs (empty.getPixelAt (120, y).getGreen() - line.getGreen()), 3) << y;

    EXPECT_EQ (empty.getPixelAt (120, 40), juce::Colours::black);
    EXPECT_EQ (empty.getPixelAt (18, 60), juce::Colours::black);
}

// Loud samples clip at the lane's amplitude; a window narrower than one frame per column still
// gives each column one frame.
TEST (PrecisionWaveform, LoudSamplesClipAndNarrowWindowsShowOneFramePerColumn)
{
    auto buffer = std::make_shared<Buffer> (1, 1000);

    for (int f = 0; f < 1000; ++f)
        buffer->setSample (0, f, f % 2 == 0 ? 3.0f : -3.0f);

    // Mono, y0 60, A 44: the envelope stops at 16 and 104.
    WaveformDisplayCache cache;
    const auto full = draw (cache, buffer);

    for (const auto& [y, lit] : { std::pair { 18, true }, std::pair { 102, true }, std::pair { 13, false }, std::pair { 107, false } })
        EXPECT_EQ (full.getPixelAt (120, y).getBrightness() > 0.3f, lit) << y;

    // Frame 500 alone (3.0) in every column: the envelope collapses onto the top outline at y 16.
    const auto narrow = draw (cache, buffer, 0.5f, 0.5001f);

    for (const int x : { 30, 120, 210 })
    {
        EXPECT_GT (std::max (narrow.getPixelAt (x, 15).getBlue(), narrow.getPixelAt (x, 16).getBlue()), 60) << x;
        EXPECT_LT (narrow.getPixelAt (x, 20).getBrightness(), 0.05f) << x;
        EXPECT_LT (narrow.getPixelAt (x, 40).getBrightness(), 0.05f) << x;
    }
}
} // namespace

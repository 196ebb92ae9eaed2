/*
 * Compares zuvPeak's in-place and copying levelling with a reference worked out in plain scalar
 * loops. Each case fills a stereo buffer, plants its bad samples, derives the expected buffer from
 * what is still finite, and runs both variants on that same input. The results must agree sample
 * by sample, so a wrong peak, a skipped tail or a sample left non-finite fails the test.
 */
#include <gtest/gtest.h>

#include "presets/PeakNormalisation.h"

#include <cmath>
#include <limits>
#include <vector>

// A NaN or an infinity anywhere (the scans run in lanes of eight, so first, inside a lane, past
// one, and last) becomes 0, and the other samples are levelled by their own peak.
TEST (PeakNormalisation, SamplesThatAreNoNumbersBecomeSilenceAndTheRestIsLevelled)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float target = 0.70794576f;
    // Four lanes of eight and a rest of five, so the last frame, 36, lies in the incomplete lane.
    constexpr int frames = 37;

    struct Case
    {
        const char* what;
        std::vector<int> badFrames;
        float bad;
        bool silentOtherwise;
    };

    const Case cases[] = {
        { "NaN first", { 0 }, nan, false },
        { "NaN inside a lane", { 5 }, nan, false },
        { "infinity past the first lane", { 9 }, inf, false },
        { "minus infinity last", { frames - 1 }, -inf, false },
        { "several", { 1, 8, 17, 30 }, nan, false },
        { "NaN in silence", { 3 }, nan, true },
    };

    for (const auto& c : cases)
    {
        for (const bool inPlace : { false, true })
        {
            SCOPED_TRACE (juce::String (c.what) + (inPlace ? ", in place" : ", as a copy"));
            juce::AudioBuffer<float> audio (2, frames);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    audio.setSample (ch, i, c.silentOtherwise ? 0.0f : 0.4f * std::sin (0.3f * (float) (i + 1) * (float) (ch + 1)));

            // The bad samples go into the second channel alone. Both channels share one factor, so
            // the first one would show a peak spoilt by the second.
            for (const int i : c.badFrames)
                audio.setSample (1, i, c.bad);

            // Reference, from the finite samples alone.
            float peak = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    if (std::isfinite (audio.getSample (ch, i)))
                        peak = std::max (peak, std::abs (audio.getSample (ch, i)));

            // Silence has no peak to divide by and keeps the factor 1. A peak near 0.4 gives about
            // 0.708 / 0.4 = 1.77.
            const float factor = peak > 0.0f ? target / peak : 1.0f;
            juce::AudioBuffer<float> expected (audio);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    expected.setSample (ch, i, std::isfinite (audio.getSample (ch, i)) ? audio.getSample (ch, i) * factor : 0.0f);

            std::shared_ptr<juce::AudioBuffer<float>> result;

            if (inPlace)
            {
                result = std::make_shared<juce::AudioBuffer<float>> (audio);
                zuvPeak::normalizeInPlace (*result);
            }
            else
            {
                result = zuvPeak::normalizedCopy (audio);
                ASSERT_NE (result, nullptr) << "a copy with the bad samples removed";
            }

            // A NaN left in the result fails too, since no difference from a NaN counts as near.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    ASSERT_NEAR (result->getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << "channel " << ch << ", frame " << i;
        }
    }
}

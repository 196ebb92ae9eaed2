/*
 * Tests the sample-reading path: the eight-tap anti-aliasing kernel, the linear source reader with
 * its range limits and loop crossfade, and the CMI IIx stage that reads through a
 * SampleSourceReader. The audio is synthetic (ramps, sines, constants, seeded noise), so expected
 * values follow from formulas or from the buffers themselves. Where one job has two routes,
 * interior read against full kernel or stereo call against two mono calls, both get the same input
 * and their results are compared. CmiIixKarvo carries clock, held value and mix per channel from
 * call to call, so the order of calls within those tests matters.
 */
#include "engine/kernels/AntiAliasKernel.h"
#include "engine/character/CmiIixKarvo.h"
#include "engine/kernels/SampleSourceReader.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The callback runs channel by channel, with the frames of each in order, so one that keeps state,
// such as the seeded random fills below, produces the same buffer on every run. Values are
// computed in double and rounded to float only when stored.
juce::AudioBuffer<float> makeBuffer (int channels, int frames, const std::function<double (int channel, int frame)>& value)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < frames; ++n)
            buffer.setSample (ch, n, static_cast<float> (value (ch, n)));

    return buffer;
}

// The phase comes from the frame number rather than from a running sum, so it does not drift.
// Tests can evaluate the same formula at a fractional position and use it as the true value there.
juce::AudioBuffer<float> makeSine (int frames, double cyclesPerFrame)
{
    return makeBuffer (1, frames, [=] (int, int n) { return std::sin (2.0 * pi * cyclesPerFrame * n); });
}

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

// Frequency response of an 8-tap Blackman-windowed sinc at a fractional position, evaluated
// directly from its textbook definition (one sine and cosine per tap).
double windowedSincResponse (double cutoff, double frac, double cyclesPerFrame)
{
    std::complex<double> sum;
    double weightSum = 0.0;

    for (int k = -3; k <= 4; ++k)
    {
        const double d = k - frac;

        // At frac 0 the tap k = 4 lies at d = 4, where the window is 0.42 - 0.5 + 0.08 = 0, so
        // leaving it out loses nothing.
        if (std::abs (d) >= 4.0)
            continue;

        // At d = 0 the quotient would be 0 / 0; its limit is 2 * cutoff.
        const double sinc = d == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * d) / (pi * d);
        const double u = (d + 4.0) / 8.0;
        const double window = 0.42 - 0.5 * std::cos (2.0 * pi * u) + 0.08 * std::cos (4.0 * pi * u);
        // Each weight is turned by the phase of the frame it reads, so the sum is the filter's
        // complex gain at this frequency.
        sum += sinc * window * std::polar (1.0, 2.0 * pi * cyclesPerFrame * k);
        weightSum += sinc * window;
    }

    // Dividing by the weight sum gives a gain of 1 at frequency zero, whatever the cutoff. The
    // magnitude drops the phase, so what is compared with it must not depend on phase either.
    return std::abs (sum / weightSum);
}

// The CMI IIx 8-bit transform written out from its definition.
double referenceEightBit (double v)
{
    // For v = 1 this is 0.96 * 127 = 121.92, rounded to 122; for v = 2.5 the clamp holds it at
    // 127.
    const double q = std::round (std::clamp (0.96 * v, -1.0, 1.0) * 127.0);
    // At q = 0 the sine is sin(0.4), about 0.389418, which the subtracted constant cancels, so
    // silence stays silence.
    const double z = std::max (q / 127.0, -1.0) + (std::sin (0.071 * q + 0.4) - 0.38941833) * 0.055 / 127.0;
    return z - 0.001 * z * z * z;
}

// The end values are exclusive: with 200 frames the last one read is 199. The loop and crossfade
// fields keep their defaults, and tests that need a loop fill them in afterwards.
SourceReadBounds wholeBufferBounds (int frames)
{
    SourceReadBounds bounds;
    bounds.rangeStart = 0.0;
    bounds.rangeEnd = frames;
    bounds.kernelLow = 0;
    bounds.kernelHigh = frames;
    return bounds;
}
} // namespace

//==============================================================================
TEST (AntiAliasKernel, ReadsWholeFramesBitExactAtUnitRatio)
{
    // The fixed seed makes a failure repeatable.
    juce::Random random (1234);
    const auto buffer = makeBuffer (2, 256, [&] (int, int) { return random.nextDouble() * 2.0 - 1.0; });

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            const AntiAliasKernel kernel (buffer.getNumSamples(), n, 1.0, 0, buffer.getNumSamples());
            ASSERT_TRUE (kernel.isExact());
            // Compared with ASSERT_EQ rather than a tolerance: at ratio 1 a whole frame has to
            // come back as the stored float, without passing through the filter weights.
            ASSERT_EQ (kernel.read (buffer, ch), buffer.getSample (ch, n)) << "channel " << ch << " frame " << n;
        }
}

// Runs the fast two-channel read beside the full kernel at the same positions and ratios. Where
// the fast read returns true the two must agree to 1e-6; where it returns false the caller has to
// use the full kernel instead.
TEST (AntiAliasKernel, InteriorReadsMatchTheKernelAndLeaveEdgesToIt)
{
    juce::Random random (99);
    const auto buffer = makeBuffer (2, 512, [&] (int, int) { return random.nextDouble() * 2.0 - 1.0; });
    const float* channels[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };

    // Unit ratio, slowed down, and sped up by ratios between the table's cutoff rows.
    for (const double ratio : { 1.0, 0.37, 1.0001, 1.6180339, 2.5, 7.3 })
    {
        // Built once per ratio and reused for all 2000 positions, as it depends on the ratio
        // alone.
        const AntiAliasKernel::Slices slices (ratio);

        for (int k = 0; k < 2000; ++k)
        {
            // Every fourth position a whole frame: read as it is at unit ratio, without the
            // last tap otherwise.
            const double position = (k % 4 == 0 ? 10.0 + random.nextInt (480) : 10.0 + random.nextDouble() * 480.0);
            float left = 0.0f, right = 0.0f;
            // Positions run from 10 to below 490, so the taps stay between frames 7 and 494, well
            // inside 0 to 511, and the fast read has no ground to refuse.
            ASSERT_TRUE (AntiAliasKernel::readInterior (slices, channels[0], channels[1], position, AntiAliasKernel::InteriorRange (0, 511), left, right));

            const AntiAliasKernel kernel (512, position, ratio, 0, 512);
            EXPECT_NEAR (left, kernel.read (buffer, 0), 1.0e-6) << ratio << " " << position;
            EXPECT_NEAR (right, kernel.read (buffer, 1), 1.0e-6) << ratio << " " << position;
        }
    }

    // On a whole frame the kernel skips the tap four frames on, so a broken sample there
    // changes nothing.
    {
        auto spoiled = buffer;
        // Frame 204 is the tap four frames after position 200. Giving it a weight of zero would
        // not be enough, since 0 * NaN is still NaN; it has to be left out of the sum.
        spoiled.setSample (0, 204, std::numeric_limits<float>::quiet_NaN());
        float left = 0.0f, right = 0.0f;
        // The second channel pointer may be null, which reads the left channel alone.
        ASSERT_TRUE (AntiAliasKernel::readInterior (AntiAliasKernel::Slices (2.0), spoiled.getReadPointer (0), nullptr,
                                                    200.0, AntiAliasKernel::InteriorRange (0, 511), left, right));
        EXPECT_NEAR (left, AntiAliasKernel (512, 200.0, 2.0, 0, 512).read (spoiled, 0), 1.0e-6);
    }

    // Taps beyond the bounds, and NaN: the full kernel's cases.
    struct Case { double position, ratio; int low, last; };
    // At 2.5 the first tap would be frame -1, and at 102.5 with a low bound of 100 it would be
    // frame 99. The last entry checks that a NaN position is refused rather than turned into a
    // frame number.
    const Case refused[] = { { 2.5, 1.3, 0, 511 }, { 507.5, 1.3, 0, 511 }, { 102.5, 1.3, 100, 300 }, { 296.5, 1.3, 100, 300 },
                             { std::numeric_limits<double>::quiet_NaN(), 1.3, 0, 511 } };

    for (const auto& c : refused)
    {
        // The marker value 7 shows that a refused read leaves the output as it was, so a caller
        // can go on to the full kernel with nothing to undo.
        float left = 7.0f, right = 7.0f;
        EXPECT_FALSE (AntiAliasKernel::readInterior (AntiAliasKernel::Slices (c.ratio), channels[0], nullptr, c.position,
                                                     AntiAliasKernel::InteriorRange (c.low, c.last), left, right)) << c.position;
        EXPECT_EQ (left, 7.0f);
    }
}

// The eight taps run from three frames before the whole part of the position to four after it,
// each limited to lowFrame .. highFrame - 1 and to the buffer. At 1.2 they would be -2 to 5, and
// the first two become frame 0. The position is limited too: 70.25 with bounds 50 to 60 becomes
// frame 59, a whole frame, so only seven taps count.
TEST (AntiAliasKernel, PlacesTapsWithinItsBounds)
{
    struct Case
    {
        std::string name;
        double position;
        double ratio;
        int lowFrame;
        int highFrame;
        bool exact;
        std::array<int, 8> taps;
        int usedTaps;  // taps 0 .. usedTaps − 1 contribute
    };

    // clang-format off
    const Case cases[] = {
        { "whole frame at ratio 1",           100.0, 1.0,       0,  512, true,  {},                                    0 },
        { "whole frame off ratio 1",          100.0, 1.0000001, 0,  512, false, { 97, 98, 99, 100, 101, 102, 103, 104 }, 7 },
        { "half frame",                       100.5, 1.0,       0,  512, false, { 97, 98, 99, 100, 101, 102, 103, 104 }, 8 },
        { "near the buffer start",            1.2,   1.0,       0,  512, false, { 0, 0, 0, 1, 2, 3, 4, 5 },            8 },
        { "near the buffer end",              510.5, 1.0,       0,  512, false, { 507, 508, 509, 510, 511, 511, 511, 511 }, 8 },
        { "slice bounds",                     52.5,  2.0,       50, 60,  false, { 50, 50, 51, 52, 53, 54, 55, 56 },    8 },
        { "position beyond the slice end",    70.25, 2.0,       50, 60,  false, { 56, 57, 58, 59, 59, 59, 59, 59 },    7 },
        { "high bound beyond the length",     100.5, 1.0,       -8, 900, false, { 97, 98, 99, 100, 101, 102, 103, 104 }, 8 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const AntiAliasKernel kernel (512, c.position, c.ratio, c.lowFrame, c.highFrame);
        ASSERT_TRUE (kernel.isValid());
        EXPECT_EQ (kernel.isExact(), c.exact);

        // An exact kernel reads one frame directly, so its taps have no meaning and the table
        // leaves them empty.
        if (c.exact)
            continue;

        for (int j = 0; j < AntiAliasKernel::numTaps; ++j)
        {
            EXPECT_EQ (kernel.getTap (j), c.taps[(size_t) j]) << "tap " << j;
            EXPECT_EQ (kernel.isTapUsed (j), j < c.usedTaps) << "tap " << j;
        }
    }
}

TEST (AntiAliasKernel, ReadsSilenceWithoutBoundsOrChannel)
{
    // A constant that is not zero: a result of 0 can then only come from the kernel declining to
    // read, not from the audio.
    const auto buffer = makeBuffer (1, 64, [] (int, int) { return 0.5; });

    struct Case { std::string name; int length; double position; int lowFrame; int highFrame; int channel; };
    const Case cases[] = {
        { "low bound at the high bound", 64, 10.5, 30, 30, 0 },
        { "low bound above the high bound", 64, 10.5, 40, 20, 0 },
        { "empty sample", 0, 0.0, 0, 0, 0 },
        { "NaN position", 64, notANumber, 0, 64, 0 },
        { "infinite position", 64, infinity, 0, 64, 0 },
        { "missing channel", 64, 10.5, 0, 64, 1 },
        { "negative channel", 64, 10.5, 0, 64, -1 },
        { "bounds beyond the buffer", 200, 150.5, 100, 200, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AntiAliasKernel (c.length, c.position, 1.0, c.lowFrame, c.highFrame).read (buffer, c.channel), 0.0f) << c.name;

    // A buffer shorter than the stated length repeats its last frame.
    EXPECT_FLOAT_EQ (AntiAliasKernel (200, 62.5, 1.0, 0, 200).read (buffer, 0), 0.5f);
}

// The cutoff is 0.48 divided by the size of the ratio, with 0.48 as its ceiling and 0.08 as its
// floor. Ratio -4 gives 0.12 like +4, because direction plays no part, and ratio 10 would give
// 0.048 and is raised to 0.08. NaN falls back to the ceiling and infinity to the floor.
TEST (AntiAliasKernel, CutoffFallsWithSpeed)
{
    struct Case { double ratio; double cutoff; };
    const Case cases[] = { { 0.5, 0.48 }, { 1.0, 0.48 }, { 2.0, 0.24 }, { 4.0, 0.12 }, { -4.0, 0.12 },
                           { 10.0, 0.08 }, { notANumber, 0.48 }, { infinity, 0.08 } };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (AntiAliasKernel::cutoffForRatio (c.ratio), c.cutoff) << "ratio " << c.ratio;
}

TEST (AntiAliasKernel, InterpolatesASlowSineWithinMinus80Db)
{
    constexpr double frequency = 0.01;
    const auto buffer = makeSine (8192, frequency);

    for (const double step : { 0.7371, 1.37 })
    {
        double worst = 0.0;

        // Starting and stopping eight frames from the ends keeps the taps inside the buffer, so
        // repeated edge frames do not add to the error.
        for (double p = 8.0; p < buffer.getNumSamples() - 8; p += step)
        {
            const AntiAliasKernel kernel (buffer.getNumSamples(), p, step, 0, buffer.getNumSamples());
            worst = std::max (worst, std::abs (kernel.read (buffer, 0) - std::sin (2.0 * pi * frequency * p)));
        }

        // -80 dB is an absolute error of 1e-4 on a sine of amplitude 1.
        EXPECT_LT (toDb (worst), -80.0) << "step " << step;
    }
}

TEST (AntiAliasKernel, AttenuationFollowsTheWindowedSincResponse)
{
    struct Case { double ratio; double cyclesPerFrame; };
    const Case cases[] = { { 1.0, 0.25 }, { 1.0, 0.4 }, { 2.0, 0.15 }, { 2.0, 0.3 }, { 4.0, 0.1 }, { 4.0, 0.2 } };
    constexpr int frames = 4096;
    // At 0.15 cycles per frame, 2000 frames hold exactly 300 cycles. With a part cycle left over,
    // the sine and cosine sums would leak into each other and bias the gain.
    constexpr int measured = 2000;  // a whole number of cycles at every test frequency

    for (const auto& c : cases)
    {
        const auto buffer = makeSine (frames, c.cyclesPerFrame);
        const double cutoff = 0.48 / std::max (c.ratio, 1.0);

        for (const double frac : { 0.25, 0.5 })
        {
            // The kernel at a fixed fraction is a fixed filter: project its output onto the
            // input's sine and cosine to get its gain.
            double inPhase = 0.0;
            double quadrature = 0.0;

            for (int n = 0; n < measured; ++n)
            {
                // The fraction stays fixed while n moves by whole frames, so each read uses the
                // same set of weights. The offset of 16 keeps the taps clear of the buffer's
                // start.
                const double p = 16 + n + frac;
                const double y = AntiAliasKernel (frames, p, c.ratio, 0, frames).read (buffer, 0);
                inPhase += y * std::sin (2.0 * pi * c.cyclesPerFrame * p);
                quadrature += y * std::cos (2.0 * pi * c.cyclesPerFrame * p);
            }

            // A unit sine summed against itself over whole cycles gives measured / 2, hence the
            // factor 2 / measured. The hypotenuse of both sums gives the gain whatever phase shift
            // the filter adds.
            const double gain = 2.0 / measured * std::hypot (inPhase, quadrature);
            const double expected = windowedSincResponse (cutoff, frac, c.cyclesPerFrame);
            EXPECT_NEAR (toDb (gain), toDb (expected), 0.1)
                << "ratio " << c.ratio << " at " << c.cyclesPerFrame << " cycles/frame, fraction " << frac;
        }
    }
}

//==============================================================================
TEST (SampleSourceReader, InterpolatesLinearlyWithinTheRange)
{
    // On a ramp, linear interpolation is exact: the reference is the ramp itself.
    constexpr int frames = 200;
    const auto ramp = [] (double p) { return 0.01 * p - 1.0; };
    // The second channel is the first one negated, so reading the wrong channel shows up as a
    // wrong sign.
    const auto buffer = makeBuffer (2, frames, [&] (int ch, int n) { return ch == 0 ? ramp (n) : -ramp (n); });

    struct Case
    {
        std::string name;
        double position;
        double s, e;
        int low, high;
        int channel;
        double expected;  // before the output gain
    };

    // clang-format off
    const Case cases[] = {
        { "between frames",                     12.25, 10, 20, 0,   frames, 0, ramp (12.25) },
        { "second channel",                     12.25, 10, 20, 0,   frames, 1, -ramp (12.25) },
        { "range end",                          20.0,  10, 20, 0,   frames, 0, ramp (19.0) },
        { "beyond the range end",               25.5,  10, 20, 0,   frames, 0, ramp (19.0) },
        { "fractional range end",               25.5,  10, 20.5, 0, frames, 0, ramp (19.5) },
        { "before the range start",             3.0,   10, 20, 0,   frames, 0, ramp (10.0) },
        { "slice bounds limit the frames",      17.5,  10, 20, 10,  15,     0, ramp (14.0) },
        { "kernel bounds beyond the buffer",    250.0, 0, 300, -5,  300,    0, ramp (199.0) },
        { "NaN position",                       notANumber,   10, 20, 0,   frames, 0, 0.0 },
        { "infinite position",                  infinity,   10, 20, 0,   frames, 0, 0.0 },
        { "empty kernel bounds",                12.0,  10, 20, 15,  15,     0, 0.0 },
        { "missing channel",                    12.0,  10, 20, 0,   frames, 2, 0.0 },
        { "NaN range",                          12.0,  notANumber, 20, 0,  frames, 0, 0.0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SourceReadBounds bounds;
        bounds.rangeStart = c.s;
        bounds.rangeEnd = c.e;
        bounds.kernelLow = c.low;
        bounds.kernelHigh = c.high;
        EXPECT_NEAR (readSourceSample (buffer, c.channel, c.position, bounds), c.expected * 0.70794576, 1e-6) << c.name;
    }

    // A whole frame is that frame times the gain, to the bit.
    auto bounds = wholeBufferBounds (frames);
    bounds.rangeEnd = 20.0;
    // Position 30 is held at frame 19. The gain is a float literal here so that the product rounds
    // exactly as a float multiplication does.
    EXPECT_EQ (readSourceSample (buffer, 0, 30.0, bounds), buffer.getSample (0, 19) * 0.70794576f);
}

// The fade can be no longer than the audio between the range start and the loop start, because the
// partner position is read from there. With a loop from 40 to 2000 and a request of 128, only 40
// frames remain. Less than one whole frame before the loop, an empty loop or a loop point that is
// not finite gives length 0, which means no fade.
TEST (SampleSourceReader, LoopCrossfadeUsesOnlyTheAudioBeforeTheLoopStart)
{
    struct Case { std::string name; double s, ls, le, x; double length; };
    const Case cases[] = {
        { "full crossfade", 0, 1000, 2000, 128, 128 },
        { "short pre-loop shortens it", 0, 40, 2000, 128, 40 },
        { "pre-loop counted from the range start", 30, 70, 2000, 128, 40 },
        { "loop at the range start", 0, 0, 2000, 128, 0 },
        { "less than a frame before the loop", 100, 100.5, 2000, 128, 0 },
        { "no crossfade requested", 0, 1000, 2000, 0, 0 },
        { "empty loop", 0, 1000, 1000, 128, 0 },
        { "non-finite loop", 0, notANumber, 2000, 128, 0 },
    };

    for (const auto& c : cases)
    {
        const auto fade = LoopCrossfade::make (c.s, c.ls, c.le, c.x);
        EXPECT_DOUBLE_EQ (fade.length, c.length) << c.name;

        if (c.length > 0)
        {
            // The fade covers loopEnd - length up to, but not including, loopEnd. For the first
            // case that is 1872 to 2000, with partners 872 to 1000, so the blend arrives at the
            // loop start just as the position wraps to it.
            EXPECT_FALSE (fade.covers (c.le - c.length - 0.01)) << c.name;
            EXPECT_TRUE (fade.covers (c.le - c.length)) << c.name;
            EXPECT_FALSE (fade.covers (c.le)) << c.name;
            EXPECT_DOUBLE_EQ (fade.partnerPosition (c.le - 1.0), c.ls - 1.0) << c.name;
        }
    }

    // Halfway through a shortened fade on a ramp: the even blend of a position and its partner
    // one loop length earlier.
    const auto buffer = makeBuffer (1, 3000, [] (int, int n) { return n / 3000.0; });
    SourceReadBounds bounds = wholeBufferBounds (3000);
    bounds.loopStart = 40.0;
    bounds.loopEnd = 2000.0;
    bounds.crossfadeLength = 128.0;
    // The request of 128 shrinks to 40, so the fade runs from 1960 to 2000 and 1980 is its
    // midpoint. The partner is 1980 - 1960 = 20.
    const double position = 1980.0;
    const double expected = 0.5 * (position / 3000.0) + 0.5 * ((position - 1960.0) / 3000.0);
    EXPECT_NEAR (readSourceSample (buffer, 0, position, bounds), expected * 0.70794576, 1e-6);
}

TEST (SampleSourceReader, PerfectLoopWrapsWithoutAStep)
{
    // A sine with a whole number of cycles in the loop, read at a non-integer speed through
    // several wraps, as the voice moves through a forward loop.
    constexpr double frequency = 0.005;
    constexpr double speed = 1.3;
    const auto buffer = makeSine (4000, frequency);
    // The largest difference between two points of a unit sine that lie speed frames apart, about
    // 0.041 here. A wrap that caused a click would exceed it.
    const double ownStep = 2.0 * std::sin (pi * frequency * speed);

    struct Case { std::string name; double loopStart, loopEnd; };
    // Each loop is 1000 frames long and so holds exactly 5 cycles. A position and its partner
    // therefore have the same value, and the crossfade should change nothing that can be measured.
    const Case cases[] = { { "full crossfade", 1000, 2000 }, { "shortened crossfade", 40, 1040 }, { "loop at the range start", 0, 1000 } };

    for (const auto& c : cases)
    {
        SourceReadBounds bounds = wholeBufferBounds (buffer.getNumSamples());
        bounds.loopStart = c.loopStart;
        bounds.loopEnd = c.loopEnd;
        const double loopLength = c.loopEnd - c.loopStart;
        bounds.crossfadeLength = std::min (0.5 * loopLength, 128.0);

        double position = c.loopStart + 0.37;
        double previous = 0.0;
        double largestStep = 0.0;
        double largestError = 0.0;
        int wraps = 0;

        for (int i = 0; i < 5000; ++i)
        {
            if (position >= c.loopEnd)
            {
                // The overshoot past the end is carried into the next pass, so the phase runs on.
                // At 1.3 frames per call, 5000 calls cover 6500 frames, or 6 wraps.
                position = c.loopStart + std::fmod (position - c.loopEnd, loopLength);
                ++wraps;
            }

            // The output gain is divided out so that the result compares directly with a unit
            // sine.
            const double y = readSourceSample (buffer, 0, position, bounds) / 0.70794576;
            largestError = std::max (largestError, std::abs (y - std::sin (2.0 * pi * frequency * position)));

            // The first sample has no predecessor, and comparing it with the initial 0 would
            // measure a step that does not exist.
            if (i > 0)
                largestStep = std::max (largestStep, std::abs (y - previous));

            previous = y;
            position += speed;
        }

        EXPECT_GE (wraps, 5) << c.name;
        EXPECT_LE (largestStep, 1.01 * ownStep) << c.name;
        // Linear interpolation of this sine is off by at most (2 * pi * 0.005)^2 / 8, about
        // 1.2e-4, so the limit leaves little room for other errors.
        EXPECT_LT (largestError, 2e-4) << c.name;
    }
}

//==============================================================================
namespace
{
// Members are initialised in the order of declaration, so buffer has to stay above reader, which
// is constructed from it.
struct CmiFixture
{
    CmiIixKarvo engine;
    juce::AudioBuffer<float> buffer = makeBuffer (1, 4096, [] (int, int n) { return -1.0 + 2.0 * n / 4096.0; });
    SampleSourceReader reader { buffer, 0, wholeBufferBounds (4096) };

    CmiFixture()
    {
        engine.sampleRate = 44100.0;
        engine.mixTarget = 1.0f;
        engine.mixCoefficient = 1.0f;
    }

    // The plain source is fixed at 0.25. The channel argument selects the engine's state only; the
    // audio comes from channel 0 of the buffer in either case.
    float process (double position, double voiceRate = 44100.0, double sourceRate = 44100.0, double ratio = 1.0, int channel = 0)
    {
        return processCmiIixSource (engine, reader, 0.25f, channel, position, ratio, sourceRate, voiceRate);
    }
};
} // namespace

// A clockHz of 0 derives the clock from the root key: 14080 Hz at note 69, halved for each octave
// down, and held between 1760 and 56320 Hz. It is then multiplied by ratio * voiceRate /
// sourceRate, with the voice rate raised to at least 22050. The result stops at 8 times the voice
// rate, 352800 Hz at 44100, which is also what a source rate of 0 gives.
TEST (CmiIixSource, ClockFollowsRootKeyAndTransposition)
{
    struct Case { std::string name; double clockHz; int rootNote; double voiceRate, sourceRate, ratio; double effectiveClock; };
    const Case cases[] = {
        { "root 69", 0.0, 69, 44100, 44100, 1.0, 14080.0 },
        { "root 57", 0.0, 57, 44100, 44100, 1.0, 7040.0 },
        { "root 0 at the lower limit", 0.0, 0, 44100, 44100, 1.0, 1760.0 },
        { "root 127 at the upper limit", 0.0, 127, 44100, 44100, 1.0, 56320.0 },
        { "set clock", 20000.0, 69, 44100, 44100, 1.0, 20000.0 },
        { "octave up", 0.0, 69, 44100, 44100, 2.0, 28160.0 },
        { "half-rate source", 0.0, 69, 44100, 22050, 1.0, 28160.0 },
        { "slow voice rate floored", 0.0, 69, 8000, 44100, 1.0, 14080.0 * 22050.0 / 44100.0 },
        { "clock limited to 8 x the rate", 0.0, 127, 44100, 44100, 100.0, 8.0 * 44100.0 },
        { "no source rate", 0.0, 69, 44100, 0.0, 1.0, 8.0 * 44100.0 },
    };

    for (const auto& c : cases)
    {
        CmiFixture f;
        f.engine.clockHz = c.clockHz;
        f.engine.rootNote = c.rootNote;
        const float out = f.process (100.0, c.voiceRate, c.sourceRate, c.ratio);
        EXPECT_NEAR (f.engine.effectiveClockHz, c.effectiveClock, 1e-6 * c.effectiveClock) << c.name;
        EXPECT_TRUE (std::isfinite (out)) << c.name;
    }
}

TEST (CmiIixSource, HoldsOneValuePerClockTick)
{
    // Four source frames per tick; ticks follow the position with one sample's lag, and a jump
    // restarts the clock at the new position.
    CmiFixture f;
    // 44100 / 11025 gives the four source frames per tick.
    f.engine.clockHz = 11025.0;
    const auto transformedFrame = [&] (int frame) { return referenceEightBit (f.buffer.getSample (0, frame) * 0.70794576); };

    for (int n = 0; n < 64; ++n)
    {
        f.process (n);
        // The lag shows at the tick borders: position 4 still holds tick 0, since (4 - 1) / 4 is 0
        // in integers, and tick 1 with frame 4 appears at position 5.
        const int tick = std::max (n - 1, 0) / 4;
        ASSERT_NEAR (f.engine.channels[0].heldValue, transformedFrame (4 * tick), 1e-6) << "sample " << n;
        ASSERT_EQ (f.engine.channels[0].lastTick, tick);
    }

    f.process (1000.0);
    // After the jump the held value is that of frame 1000 at once, without the lag of a sample.
    EXPECT_NEAR (f.engine.channels[0].heldValue, transformedFrame (1000), 1e-6);

    // The second channel keeps its own clock.
    f.process (2000.0, 44100.0, 44100.0, 1.0, 1);
    EXPECT_NEAR (f.engine.channels[1].heldValue, transformedFrame (2000), 1e-6);
    // Still 1000 / 4, so the call for channel 1 has not moved the clock of channel 0.
    EXPECT_EQ (f.engine.channels[0].lastTick, 250);
}

// Starts fully on the CMI sound and fades towards the plain 0.25. The distance to it may not grow
// from call to call, apart from rounding.
TEST (CmiIixSource, FadesToThePlainSourceAndPassesItThrough)
{
    CmiFixture f;
    f.engine.channels[0].mix = 1.0f;
    f.engine.mixTarget = 0.0f;
    f.engine.mixCoefficient = 0.5f;

    float previousDistance = 1.0e9f;
    int calls = 0;

    for (; calls < 100 && f.engine.channels[0].mix > 0.0f; ++calls)
    {
        const float out = f.process (100.0 + calls);
        const float distance = std::abs (out - 0.25f);
        EXPECT_LE (distance, previousDistance + 1e-6f);
        previousDistance = distance;
    }

    // Halving alone would leave about 8e-31 after 100 calls, still above zero. The mix has to
    // reach exactly 0 for the stage to return the plain source unchanged.
    ASSERT_LT (calls, 100);
    EXPECT_EQ (f.process (300.0), 0.25f);
    // With the mix at zero the clock state is dropped, so a later fade-in starts afresh instead of
    // sounding an old held value.
    EXPECT_FALSE (f.engine.channels[0].positionValid);
    EXPECT_FALSE (f.engine.channels[0].haveHeld);
    EXPECT_EQ (processCmiIixSource (f.engine, f.reader, std::numeric_limits<float>::quiet_NaN(), 0, 1.0, 1.0, 44100.0, 44100.0), 0.0f);
}

TEST (CmiIixSource, EightBitTransform)
{
    // 0.0052 becomes 0.63 steps and rounds up to 1, while 2.5 and -7 lie beyond full scale and
    // test the clamp on both sides.
    for (const float v : { 0.0f, 1.0f, -1.0f, 0.3f, -0.55f, 0.0052f, 2.5f, -7.0f })
        EXPECT_NEAR (cmiIixEightBitTransform (v), referenceEightBit (v), 1e-6) << v;

    EXPECT_NEAR (cmiIixEightBitTransform (0.0f), 0.0, 1e-5);
    EXPECT_NEAR (cmiIixEightBitTransform (1.0f), 0.96, 0.001);
    EXPECT_EQ (cmiIixEightBitTransform (std::numeric_limits<float>::infinity()), 0.0f);
}

TEST (CmiIixSource, OtherRevisionsAreSilent)
{
    CmiFixture f;
    f.engine.engineRevision = 2;
    // The result is 0 and not the plain 0.25: an engine revision of 2 gives silence, not a bypass.
    EXPECT_EQ (f.process (100.0), 0.0f);
}

namespace
{
// Every field of the engine the source stage reads or writes, compared bit for bit (the
// clock it keeps is a cache of the controls and is left out).
testing::AssertionResult sameCmiState (const CmiIixKarvo& a, const CmiIixKarvo& b)
{
    // Comparing bytes treats two equal NaNs as the same and tells -0 from +0, neither of which ==
    // would do. It is applied to single fields because a whole struct could differ in its padding.
    const auto same = [] (auto x, auto y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    bool equal = same (a.effectiveClockHz, b.effectiveClockHz) && same (a.outputCoefficient, b.outputCoefficient)
              && same (a.coefficientClockHz, b.coefficientClockHz) && same (a.coefficientRate, b.coefficientRate)
              && same (a.targetCoefficient, b.targetCoefficient);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& x = a.channels[ch];
        const auto& y = b.channels[ch];
        equal = equal && same (a.outputState[ch], b.outputState[ch]) && same (x.lastPosition, y.lastPosition)
             && x.lastTick == y.lastTick && same (x.heldValue, y.heldValue) && same (x.mix, y.mix)
             && x.positionValid == y.positionValid && x.haveHeld == y.haveHeld;
    }

    return equal ? testing::AssertionSuccess() : testing::AssertionFailure() << "engine states differ";
}
} // namespace

// Both channels of a frame in one call give what the two one-channel calls give, bit for bit,
// the engine's state included: channels of different audio, reads in and out of the loop's
// crossfade and at the range's edges, loop jumps, a pitch that glides and jumps, a glide of the
// mix, a clock taken from the root key, channels whose clocks stand at different ticks, and the
// odd non-finite source or position.
TEST (CmiIixSource, StereoCallGivesWhatEachChannelGivesAlone)
{
    const auto buffer = makeBuffer (2, 6000, [] (int ch, int n) { return ch == 0 ? std::sin (0.013 * n) : 0.8 * std::cos (0.0071 * n * n / 6000.0); });
    SourceReadBounds bounds = wholeBufferBounds (6000);
    bounds.rangeStart = 10.0;
    bounds.rangeEnd = 5990.0;
    bounds.loopStart = 2000.0;
    bounds.loopEnd = 5000.0;
    bounds.crossfadeLength = 400.0;
    const SampleSourceReader left (buffer, 0, bounds), right (buffer, 1, bounds);

    struct Case { std::string name; double clockHz; int rootNote; float mixFrom; float tolerance; double voiceRate; };
    const Case cases[] = {
        { "set clock", 14080.0, 69, 1.0f, 0.0f, 48000.0 },
        { "clock from the root key, mix gliding in", 0.0, 81, 0.0f, 0.01f, 44100.0 },
        { "slow clock, host rate floored", 3000.0, 60, 0.5f, -0.02f, 8000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CmiIixKarvo single, stereo;

        for (auto* engine : { &single, &stereo })
        {
            engine->prepare (c.voiceRate);
            // The controls are written after prepare, so nothing it sets can replace them.
            engine->clockHz = c.clockHz;
            engine->rootNote = c.rootNote;
            engine->mixTarget = 1.0f;
            engine->toleranceGain = 1.0f + c.tolerance;
            engine->toleranceOffset = 0.1f * c.tolerance;

            for (auto& channel : engine->channels)
                channel.mix = c.mixFrom;

            // The left channel plays alone for a while (a mono output): on the first stereo
            // frame its clock still stands a tick behind the right one's, which starts afresh.
            for (int n = 0; n < 5; ++n)
                processCmiIixSource (*engine, left, 0.3f, 0, 1890.0 + 2.0 * n, 1.0, 44100.0, c.voiceRate);
        }

        double position = 1900.0;
        double heard = 0.0;

        for (int n = 0; n < 6000; ++n)
        {
            SCOPED_TRACE (n);
            // The ratio glides from 1 to about 1.5, then jumps to 0.37 and later to 3.1, so the
            // effective clock changes both gradually and at once.
            const double ratio = n < 2000 ? 1.0 + n / 4000.0 : (n < 4000 ? 0.37 : 3.1);
            position += ratio;

            if (position >= 5000.0)
                position -= 3000.0;   // the loop's wrap: a jump for the clock

            // 5995 lies beyond the range end of 5990, so this frame tests the limit at the edge as
            // well as a jump of the clock.
            const double readPosition = n == 4444 ? notANumber : (n == 5000 ? 5995.0 : position);
            const float x0 = n == 1234 ? std::numeric_limits<float>::quiet_NaN() : (float) std::sin (0.02 * n);
            const float x1 = n == 2345 ? std::numeric_limits<float>::infinity() : (float) std::cos (0.03 * n);

            const float expected0 = processCmiIixSource (single, left, x0, 0, readPosition, ratio, 44100.0, c.voiceRate);
            const float expected1 = processCmiIixSource (single, right, x1, 1, readPosition, ratio, 44100.0, c.voiceRate);

            // The stereo call takes the plain sources in y0 and y1 and overwrites them with the
            // results, so x0 and x1 are kept for the mono calls.
            float y0 = x0, y1 = x1;
            ASSERT_TRUE (processCmiIixSourceStereo (stereo, left, right, y0, y1, readPosition, ratio, 44100.0, c.voiceRate));
            ASSERT_EQ (std::memcmp (&y0, &expected0, sizeof y0), 0) << y0 << " instead of " << expected0;
            ASSERT_EQ (std::memcmp (&y1, &expected1, sizeof y1), 0) << y1 << " instead of " << expected1;
            // Checked on each frame, because a difference in state may reach the output only many
            // frames later.
            ASSERT_TRUE (sameCmiState (stereo, single));
            // Sums how far the right output lies from its plain source. If both routes merely
            // returned their input they would still agree with each other, and this sum would stay
            // near zero.
            heard += std::abs (y1 - std::cos (0.03 * n));
        }

        // The stage was heard, not passed over.
        EXPECT_GT (heard, 100.0);
    }
}

// Where either channel would not run the whole stage the stereo call leaves the frame to the
// one-channel calls and changes nothing.
TEST (CmiIixSource, StereoCallLeavesOtherRevisionsAndAFadedMixAlone)
{
    const auto buffer = makeSine (4096, 0.01);
    const SampleSourceReader reader (buffer, 0, wholeBufferBounds (4096));

    for (const bool otherRevision : { true, false })
    {
        CmiIixKarvo engine;
        engine.prepare (48000.0);
        engine.engineRevision = otherRevision ? 2 : 1;
        // The second case has the right revision, but its mix is on the way from 0.5 to 0. A
        // target of zero is enough for the stereo call to decline, even though both channels are
        // still partly audible.
        engine.mixTarget = otherRevision ? 1.0f : 0.0f;
        engine.channels[0].mix = engine.channels[1].mix = 0.5f;
        const CmiIixKarvo before = engine;

        float l = 0.25f, r = -0.5f;
        EXPECT_FALSE (processCmiIixSourceStereo (engine, reader, reader, l, r, 100.0, 1.0, 44100.0, 48000.0));
        EXPECT_EQ (l, 0.25f);
        EXPECT_EQ (r, -0.5f);
        EXPECT_TRUE (sameCmiState (engine, before));
    }
}

//==============================================================================
TEST (SampleSourceReader, ReadersAllocateNothing)
{
    const auto buffer = makeSine (4096, 0.01);
    CmiIixKarvo engine;
    engine.mixTarget = 1.0f;
    engine.mixCoefficient = 0.1f;
    SourceReadBounds bounds = wholeBufferBounds (4096);
    bounds.loopStart = 1000.0;
    bounds.loopEnd = 2000.0;
    bounds.crossfadeLength = 128.0;
    float sink = 0.0f;

    // Created after the buffer and the engine, so that memory they take while being set up is not
    // counted.
    AllocationCounter counter;

    // The positions pass through the crossfade, 1872 to 2000, and on beyond the loop end. No test
    // assertions stand inside the loop, as they could allocate memory themselves.
    for (double p = 1500.0; p < 2500.0; p += 1.37)
    {
        const AntiAliasKernel kernel (4096, p, 1.37, 0, 4096);
        const SampleSourceReader reader (buffer, 0, bounds);
        // Each result feeds into sink, which is checked at the end, so the reads cannot be
        // optimised away and a NaN from any of them would show.
        sink += kernel.read (buffer, 0) + reader (p) + readSourceSample (buffer, 0, p, bounds);
        sink += processCmiIixSource (engine, reader, sink, 0, p, 1.37, 44100.0, 48000.0);

        float l = sink, r = 0.5f;
        processCmiIixSourceStereo (engine, reader, reader, l, r, p, 1.37, 44100.0, 48000.0);
        sink += l + r;
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sink));
}

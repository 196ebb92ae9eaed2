/*
 * Compares the engine's output with a plain reference model by float bit pattern, so even a
 * different order of arithmetic fails. A reader turns a position into a source value, and the
 * model picks the tick, converts and holds its value, smooths it and blends it with the dry
 * signal. Both sides carry state from sample to sample, so they must receive the same sequence of
 * prepare, setParameters and render calls. Further tests sweep the conversion alone, hold combined
 * reads to single reads, hold grouped engines to engines running alone, and count allocations in
 * the paired render.
 */
#include "engine/character/E2PlaybackEngine.h"
#include "engine/character/KarvoShaping.h"
#include "engine/kernels/SampleSourceReader.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

// The E2 source path is written for speed (no library floor or round, cached per-clock values,
// a three-tap read, both channels in one call). These tests hold it to the straightforward
// formulation below, bit for bit.
namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();

// Comparing bits tells 0.0f from -0.0f and lets a NaN match an identical NaN, neither of which a
// float comparison does.
uint32_t bitsOf (float v) { return std::bit_cast<uint32_t> (v); }

// The reader written plainly: clamp into the range, clamp into the kernel bounds, interpolate,
// blend toward the partner inside the loop crossfade.
class PlainReader
{
public:
    // Each early return leaves samples null, and the call operator answers that with silence. This
    // covers a missing channel, a non-finite range and an empty kernel interval.
    PlainReader (const juce::AudioBuffer<float>& buffer, int channel, const SourceReadBounds& bounds)
    {
        if (channel < 0 || channel >= buffer.getNumChannels() || ! std::isfinite (bounds.rangeStart)
            || ! std::isfinite (bounds.rangeEnd))
            return;

        // The kernel interval excludes its high end, while last is the final readable frame: 400
        // and 5600 give frames 400 to 5599. Bounds of 5 and 3 give low 5 and last 2, which the
        // next check rejects.
        low = std::max (bounds.kernelLow, 0);
        last = std::min (bounds.kernelHigh, buffer.getNumSamples()) - 1;

        if (low > last)
            return;

        samples = buffer.getReadPointer (channel);
        rangeStart = bounds.rangeStart;
        // The range end is exclusive too, so a range up to 5800 holds position 5799 for anything
        // beyond it.
        rangeLast = bounds.rangeEnd - 1.0;
        crossfade = LoopCrossfade::make (bounds.rangeStart, bounds.loopStart, bounds.loopEnd, bounds.crossfadeLength);
    }

    // Positions outside the range hold its first or last value instead of fading to silence. A NaN
    // or infinite position must leave here, because interpolate casts to int.
    float operator() (double position) const
    {
        if (samples == nullptr || ! std::isfinite (position))
            return 0.0f;

        // The range clamp comes before the crossfade test, so the blend is decided on the position
        // that is really read. With a range start of -300, position -50 passes unchanged here and
        // interpolate then holds it at frame 0.
        const double c = position < rangeStart ? rangeStart : std::min (position, rangeLast);
        double value = interpolate (c);

        // The partner position gets its own clamp because it can lie outside the range even when c
        // does not. A weight of 0 keeps the original value and a weight of 1 takes the partner's
        // alone.
        if (crossfade.covers (c))
        {
            const double w = crossfade.weightAt (c);
            const double partner = crossfade.partnerPosition (c);
            const double p2 = partner < rangeStart ? rangeStart : std::min (partner, rangeLast);
            value = value * (1.0 - w) + interpolate (p2) * w;
        }

        // The gain is applied in double after the blend, so the result is rounded to float just
        // once. Moving the cast would change the last bits.
        return (float) (value * sourceReadGain);
    }

private:
    double interpolate (double position) const
    {
        // Since low is at least 0, t is never negative and the int cast equals a floor. Position
        // 10.25 gives frame 10 plus a quarter of the step to frame 11.
        const double t = position < low ? (double) low : std::min (position, (double) last);
        const int j = (int) t;
        // On the last frame the neighbour is the frame itself, so the read stays inside the buffer
        // and the slope becomes 0.
        const int next = std::min (j + 1, last);
        return samples[j] + ((double) samples[next] - samples[j]) * (t - j);
    }

    const float* samples = nullptr;
    double rangeStart = 0.0, rangeLast = 0.0;
    int low = 0, last = -1;
    LoopCrossfade crossfade;
};

// The E2 source written plainly: every value made where it is used, library floor and round.
struct PlainE2
{
    int engineRevision = 1;
    bool enabled = true;
    float inputGain = 1.0f, compandingAmount = 1.0f, quantizationAmount = 1.0f, dacCharacter = 0.25f;
    float aliasAmount = 0.65f, outputGain = 1.0f, amount = 1.0f, mixCoefficient = 0.0f, dacCoefficient = 1.0f;
    int reconstructionMode = 2;
    // Mix, tick tracking, held value and filter memory are kept per channel. The DAC coefficient
    // is common to both because it depends only on the clock and the sample rate.
    E2ChannelState channels[2];
    // A clock of -1 matches no real one, as the speed is clamped to at least 0.001, so the first
    // render computes the coefficient.
    double sampleRate = 44100.0, lastClockHz = -1.0;

    // Clears both channels and starts the mix at its target, so playback begins without a fade.
    // The target comes from the controls in force at this moment; a later setParameters leaves the
    // mix alone and render glides to the new value.
    void prepare (double rate)
    {
        sampleRate = karvo::floorRate (rate);
        // A one-pole glide with a time constant of 5 ms. At 44100 Hz that is 220.5 samples and a
        // coefficient of about 0.00453, which covers some 63 percent of a change in 5 ms.
        mixCoefficient = (float) (1.0 - std::exp (-1.0 / (0.005 * sampleRate)));

        for (auto& state : channels)
        {
            state = {};
            state.mix = enabled ? amount : 0.0f;
        }

        // The coefficient also depends on the sample rate, so it must be computed again even if
        // the clock stays the same.
        lastClockHz = -1.0;
    }

    // Takes over new controls between samples. Tracking, mix and filter memory carry on, so a
    // change of controls does not restart the sound.
    void setParameters (const KarvoParameters& p)
    {
        using karvo::clampOr;
        const auto newInputGain = clampOr (p.e2.inputGain, 0.25f, 4.0f, 1.0f);
        const auto newCompanding = clampOr (p.e2.compandingAmount, 0.0f, 1.0f, 1.0f);
        const auto newQuantization = clampOr (p.e2.quantizationAmount, 0.0f, 1.0f, 1.0f);
        const auto newAlias = clampOr (p.e2.aliasAmount, 0.0f, 1.0f, 0.65f);

        // Only the controls that shape a held tick value drop the cache. DAC character, output
        // gain and reconstruction mode act after the held value and need no new conversion. The
        // clamped values are compared, so two settings beyond the same limit count as no change.
        if (newInputGain != inputGain || newCompanding != compandingAmount || newQuantization != quantizationAmount
            || newAlias != aliasAmount)
            for (auto& state : channels)
                state.cacheValid = false;

        engineRevision = p.engineRevision;
        enabled = p.e2.enabled;
        inputGain = newInputGain;
        compandingAmount = newCompanding;
        quantizationAmount = newQuantization;
        dacCharacter = clampOr (p.e2.dacCharacter, 0.0f, 1.0f, 0.25f);
        aliasAmount = newAlias;
        outputGain = clampOr (p.e2.outputGain, 0.25f, 4.0f, 1.0f);
        reconstructionMode = p.e2.reconstructionMode;
        amount = karvo::amountOf (p.amount);
    }

    // Converts one source value: gain, soft knee, companded and linear quantisation, then two
    // blends. It reads controls but no channel state, which is why it can be swept on its own.
    float convert (float s) const
    {
        // The lookup tables are taken as they are and not rebuilt here, so the comparison covers
        // the arithmetic around them, not their contents.
        const auto& tables = E2CompandingTables::shared();
        // The division by 1.25 is undone by the last multiplication. With a quantization amount of
        // 0 and an input below the knee, the result is the gained input apart from rounding.
        auto v = s * inputGain / 1.25f;

        // The curve leaves 0.9 with slope 1, so there is no kink, and it cannot exceed 1. A value
        // of 1.0 becomes 0.9 + 0.1 * tanh (1), about 0.976, and infinity becomes 1. A NaN fails
        // the comparison and passes on to the next check.
        if (std::abs (v) > 0.9f)
            v = std::copysign (0.9f + 0.1f * std::tanh ((std::abs (v) - 0.9f) * 10.0f), v);

        // A NaN has to stop here, because casting it to int for the table index below would be
        // undefined.
        if (std::isnan (v))
            return 0.0f;

        // The magnitude maps to 0 to 8192. Capping i at 8191 keeps i + 1 inside the table: a
        // magnitude of 1 gives i = 8191 with a fraction of 1, which lands on the last entry.
        const auto m = std::min (std::abs (v), 1.0f) * 8192.0f;
        const auto i = (size_t) std::min ((int) m, 8191);
        const auto companded = tables.compressor[i] + (tables.compressor[i + 1] - tables.compressor[i]) * (m - (float) i);
        // std::round takes halves away from zero, so 63.5 gives code 64. A replacement that rounds
        // halves to even could differ on other halves, such as 62.5.
        const auto code = std::clamp ((int) std::round (companded), 0, 127);
        // Only the magnitude went through the tables, so the sign is put back from v, including
        // that of negative zero.
        const auto expanded = std::copysign (tables.expander[(size_t) code], v);
        const auto linear = karvo::quantise (v, 127.0f);
        // A companding amount of 0 leaves the evenly spaced steps and 1 leaves the companded ones.
        // The quantization amount then blends that result against the unquantised v.
        const auto q = linear + (expanded - linear) * compandingAmount;
        return (v + (q - v) * quantizationAmount) * 1.25f;
    }

    // Returns the converted value of one tick, reading the source only when the tick differs from
    // the held one. The key is the tick number alone, so whatever alters a tick's value has to
    // clear cacheValid, as setParameters and a position jump do.
    template <typename Reader>
    float fetchTick (E2ChannelState& state, int64_t tick, double step, const Reader& read)
    {
        if (state.cacheValid && state.cachedTick == tick)
            return state.cachedValue;

        const double position = (double) tick * step;
        auto s = read (position);
        // The side reads sit half a tick away and weigh a each, the centre 1 - 2a, so the weights
        // sum to 1. An alias amount of 0.65 gives 0.0875, 0.825 and 0.0875; 0 gives 0.25, 0.5 and
        // 0.25.
        const auto a = (1.0f - aliasAmount) * 0.25f;
        // With an alias amount of 1 the side reads are skipped, not multiplied by 0. An infinite
        // or NaN neighbour times 0 would otherwise turn the value into NaN.
        if (a > 0.0f)
            s = s * (1.0f - 2.0f * a) + (read (position - 0.5 * step) + read (position + 0.5 * step)) * a;

        state.cachedValue = convert (s);
        state.cachedTick = tick;
        state.cacheValid = true;
        return state.cachedValue;
    }

    // Produces one output sample: glide the mix, turn the source position into ticks, walk from
    // the last tick position to the new one, then shape and blend. Each call advances the
    // channel's state, so it must run exactly once per channel and sample.
    template <typename Reader>
    float render (int channel, float dry, double sourcePosition, double transposition, double sourceRate, const Reader& read)
    {
        // Another revision gives silence, not the dry signal, and leaves before any state is
        // touched. Mix and tracking therefore stay frozen until revision 1 returns.
        if (engineRevision != 1)
            return 0.0f;

        auto& state = channels[channel > 0 ? 1 : 0];
        const auto target = enabled ? amount : 0.0f;
        state.mix += (target - state.mix) * mixCoefficient;

        // Dry passes through only once the fade-out has finished. From a full mix at 44100 Hz,
        // falling below 0.000001 takes about 3050 samples, or 69 ms. Forgetting position and cache
        // here stops a later return from sweeping across everything that moved in the meantime.
        if (target == 0.0f && state.mix < 0.000001f)
        {
            state.mix = 0.0f;
            state.positionValid = false;
            state.cacheValid = false;
            return dry;
        }

        // A rate of at least 1 keeps step above zero, so the division into ticks below cannot
        // divide by zero.
        const double zoneRate = std::isfinite (sourceRate) ? std::max (sourceRate, 1.0) : 1.0;
        // The sign is dropped because direction shows in how the position moves from call to call.
        // A transposition of 300 counts as 128, and a non-finite one as 1.
        const double speed = std::isfinite (transposition) ? std::clamp (std::abs (transposition), 0.001, 128.0) : 1.0;
        // One tick spans step source frames. At 44100 Hz that is about 1.592 frames, so source
        // position 1000 lies at tick 628.12.
        const double step = zoneRate / 27700.0;
        const double clock = 27700.0 * speed;
        double ticks = sourcePosition / step;
        if (! std::isfinite (ticks))
            ticks = 0.0;

        // A move larger than eight samples' worth of ticks, or four ticks if that is more, counts
        // as a jump. At speed 1 and 48000 Hz the limit is about 4.6 ticks, while a loop wrap of
        // 3500 frames is about 2198. Tracking then starts afresh at the new position, so the
        // sub-steps do not run through the gap.
        if (! state.positionValid || std::abs (ticks - state.lastTickPosition) > std::max (8.0 * clock / sampleRate, 4.0))
        {
            state.lastTickPosition = ticks;
            state.positionValid = true;
            state.cacheValid = false;
        }

        if (clock != lastClockHz)
        {
            // The divisor is four times the sample rate because the filter runs on four sub-steps
            // per sample. At speed 1 and 48000 Hz, 0.7 * 27700 = 19390 is the smaller limit and
            // the coefficient is about 0.47. The limit of 1.6 times the sample rate takes over
            // near speed 4.
            dacCoefficient = (float) (1.0 - std::exp (-6.283185307179586 * std::min (1.6 * sampleRate, 0.7 * clock)
                                                      / (4.0 * sampleRate)));
            lastClockHz = clock;
        }

        // Only mode 2 filters between samples and needs the path in four steps. The other modes
        // look at the new position alone.
        const int subSteps = reconstructionMode == 2 ? 4 : 1;
        float v = 0.0f;

        for (int k = 1; k <= subSteps; ++k)
        {
            // The sub-steps divide the way since the last sample evenly. From tick position 10 to
            // 12 they visit 10.5, 11, 11.5 and 12, so ticks 10, 11, 11 and 12, and the repeated 11
            // comes from the cache.
            const double r = state.lastTickPosition + (ticks - state.lastTickPosition) * k / subSteps;
            // Floor and not truncation, since tick positions can be negative: -0.5 belongs to tick
            // -1, and truncating would make tick 0 twice as long.
            const auto tick = (int64_t) std::floor (r);
            v = fetchTick (state, tick, step, read);

            if (reconstructionMode == 1)
            {
                // This fetch replaces the held tick with the following one. When the position next
                // crosses into that tick, its first fetch is already there.
                const auto next = fetchTick (state, tick + 1, step, read);
                v += (next - v) * (float) (r - (double) tick);
            }
            else if (reconstructionMode == 2)
            {
                // Two one-pole filters in series. The second uses the first one's new value from
                // the same sub-step, so swapping these lines would add a delay and change the
                // bits.
                state.dac1 += (v - state.dac1) * dacCoefficient;
                state.dac2 += (state.dac1 - state.dac2) * dacCoefficient;
                v = state.dac2;
            }
        }

        // Stored only after the loop, since every sub-step measures from the previous sample's
        // position.
        state.lastTickPosition = ticks;
        // The clamp bounds only the cubic term, which is at most 0.0015 * 8 = 0.012 before the
        // output gain. The signal v itself is not limited here.
        const auto c = std::clamp (v, -2.0f, 2.0f);
        auto y = (v - 0.0015f * dacCharacter * c * c * c) * outputGain;
        if (! std::isfinite (y))
            y = 0.0f;

        // A full mix is the DAC's output alone.
        return state.mix == 1.0f ? y : dry + (y - dry) * state.mix;
    }
};

// Loud reaches up to 6, far past the converter's knee. With nonFiniteLeft the right channel stays
// ordinary, so a bad value leaking between channels shows up.
enum class Signal { noise, loud, silence, nonFiniteLeft };

// loop: a forward loop with a crossfade inside the range; kernel: the same with reads limited to
// narrower kernel bounds; belowZero: a range and loop that start before the buffer (reads there
// stop at frame 0, tick positions go negative).
enum class Bounds { loop, kernel, belowZero };

// One row of the run table. The rows are filled by position, so a field added or moved here has to
// be matched in each of them.
struct PlaybackRun
{
    const char* name;
    Signal signal;
    // The zone then has a single channel, and both outputs read channel 0.
    bool monoZone;
    double hostRate;
    double speed;        // transposition around which the pitch moves
    double vibrato;      // relative depth of a slow pitch wobble
    double direction;    // +1 forward, -1 backward
    Bounds bounds;
    bool churn;          // parameter, rate and position upsets along the way
    // The controls at the start; with churn they are replaced along the way.
    E2Controls controls;
};

// Leaves enabled at its default, so callers that want the engine off set it afterwards.
E2Controls controlsWith (float inputGain, float companding, float quantization, float dacCharacter, float alias,
                         float outputGain, int reconstructionMode)
{
    E2Controls c;
    c.inputGain = inputGain;
    c.compandingAmount = companding;
    c.quantizationAmount = quantization;
    c.dacCharacter = dacCharacter;
    c.aliasAmount = alias;
    c.outputGain = outputGain;
    c.reconstructionMode = reconstructionMode;
    return c;
}

// The fixed seed gives the same zone on every call, and channel 0 is filled first, so a mono zone
// equals the left channel of a stereo one with the same signal and length.
juce::AudioBuffer<float> makeZone (Signal signal, int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < frames; ++n)
        {
            // For nonFiniteLeft every 97th frame is replaced, alternating by parity: frame 0 is
            // NaN, 97 is negative infinity, 194 is NaN again.
            float v = uniform (random);
            if (signal == Signal::loud)
                v *= 6.0f;
            else if (signal == Signal::silence)
                v = 0.0f;
            else if (signal == Signal::nonFiniteLeft && ch == 0 && n % 97 == 0)
                v = n % 2 == 0 ? nanF : -infF;

            buffer.setSample (ch, n, v);
        }

    return buffer;
}

// Plays one run through the plain formulation (two one-channel calls per sample) and through the
// engine three ways: render per channel, renderPair with a reader per channel, and renderPair
// with one reader for a mono zone. Every output must have the plain one's bits. width: the
// registers in which renderPair converts several new ticks of one sample at once.
void playAndCompare (const PlaybackRun& run, LaneWidth width)
{
    constexpr int frames = 6000;
    constexpr int samples = 30000;
    const int zoneChannels = run.monoZone ? 1 : 2;
    const auto zone = makeZone (run.signal, zoneChannels, frames);

    // In order: range start and end, kernel low and high, loop start and end, crossfade length.
    // The loop from 1500 to 5000 is 3500 frames long.
    SourceReadBounds bounds { 200.0, 5800.0, 0, frames, 1500.0, 5000.0, 128.0 };
    if (run.bounds == Bounds::kernel)
    {
        bounds.kernelLow = 400;
        bounds.kernelHigh = 5600;
    }
    else if (run.bounds == Bounds::belowZero)
    {
        bounds.rangeStart = -300.0;
        bounds.loopStart = -200.0;
    }

    KarvoParameters parameters;
    parameters.mode = 7;
    parameters.e2 = run.controls;

    PlainE2 plain;
    // Separate instances, because each call advances an engine's state; one instance serving both
    // forms would move twice per sample.
    E2Karvo single, paired;
    plain.prepare (run.hostRate);
    plain.setParameters (parameters);

    // The order of prepare and setParameters must be the plain model's, since prepare takes the
    // starting mix from the controls it finds.
    for (auto* engine : { &single, &paired })
    {
        engine->prepare (run.hostRate);
        engine->setParameters (parameters);
        engine->setLaneWidth (width);
    }

    std::mt19937 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    double position = run.direction > 0.0 ? 1000.0 : 4900.0;
    double sourceRate = 44100.0;

    // Moves the source position as a voice would: transposition 1.5 from 44100 to 48000 Hz adds
    // about 1.378 frames per sample. An infinite transposition is left out, or the position would
    // never become finite again. One wrap is enough as long as a single step is shorter than the
    // loop.
    const auto advance = [&] (double transposition)
    {
        if (std::isfinite (transposition))
            position += run.direction * transposition * sourceRate / run.hostRate;

        // Loop wraps: the tick tracking sees a jump.
        if (position >= bounds.loopEnd)
            position -= bounds.loopEnd - bounds.loopStart;
        else if (position < bounds.loopStart)
            position += bounds.loopEnd - bounds.loopStart;
    };

    for (int i = 0; i < samples; ++i)
    {
        // One wobble lasts about 4833 samples, so a run goes through roughly six of them.
        double transposition = run.speed * (1.0 + run.vibrato * std::sin (i * 0.0013));
        // An upset to readPosition lasts one sample, because position itself moves on undisturbed.
        // A new sourceRate or new controls stay in force.
        double readPosition = position;
        bool onlyLeft = false;

        if (run.churn)
        {
            // One draw picks at most one upset per sample. The first band, 0.002 wide, changes the
            // controls about 60 times in 30000 samples.
            const double dice = unit (random);

            if (dice < 0.002)
            {
                // New controls, sometimes silencing or disabling the engine for a while.
                parameters.e2 = controlsWith ((float) (0.1 + 5.0 * unit (random)), (float) unit (random),
                                              (float) (1.2 * unit (random)), (float) unit (random),
                                              (float) (1.3 * unit (random) - 0.1), (float) (5.0 * unit (random)),
                                              (int) (3.0 * unit (random)));
                parameters.e2.enabled = unit (random) > 0.2;
                parameters.amount = unit (random) > 0.2 ? (float) unit (random) : 0.0f;
                // Another revision silences all sides and freezes their state, so the following
                // change back also tests that they resume alike.
                parameters.engineRevision = unit (random) > 0.05 ? 1 : 2;
                plain.setParameters (parameters);
                single.setParameters (parameters);
                paired.setParameters (parameters);
            }
            else if (dice < 0.004)
                sourceRate = 8000.0 + 90000.0 * unit (random);
            else if (dice < 0.005)
                readPosition = unit (random) > 0.5 ? std::numeric_limits<double>::quiet_NaN() : -1.0e12;
            else if (dice < 0.006)
                transposition = unit (random) > 0.5 ? std::numeric_limits<double>::infinity() : 1.0e-6;
            else if (dice < 0.007)
                readPosition = 7000.0 * unit (random) - 500.0; // anywhere, also outside the range
            else if (dice < 0.008)
                onlyLeft = true; // the channels' tick tracking drifts apart
        }

        // The two channels differ in phase and are rarely zero, so a lost or swapped dry signal
        // changes the output bits.
        const float dry[2] = { (float) (0.3 * std::sin (i * 0.01)), (float) (0.3 * std::cos (i * 0.013)) };
        float expected[2], one[2];

        if (onlyLeft)
        {
            const SampleSourceReader reader (zone, 0, bounds);
            const auto y = plain.render (0, dry[0], readPosition, transposition, sourceRate, PlainReader (zone, 0, bounds));
            ASSERT_EQ (bitsOf (E2PlaybackEngine::render (single, 0, dry[0], readPosition, transposition, sourceRate, reader)),
                       bitsOf (y)) << run.name << ": render, sample " << i;
            // The paired engine takes the single-channel call here, so render and renderPair have
            // to work on the same channel state. The next renderPair then finds two different last
            // tick positions.
            ASSERT_EQ (bitsOf (E2PlaybackEngine::render (paired, 0, dry[0], readPosition, transposition, sourceRate, reader)),
                       bitsOf (y)) << run.name << ": render beside renderPair, sample " << i;
            // The continue skips the advance at the end of the loop, so it has to happen here.
            advance (transposition);
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const int source = run.monoZone ? 0 : ch;
            expected[ch] = plain.render (ch, dry[ch], readPosition, transposition, sourceRate, PlainReader (zone, source, bounds));
            const SampleSourceReader reader (zone, source, bounds);
            one[ch] = E2PlaybackEngine::render (single, ch, dry[ch], readPosition, transposition, sourceRate, reader);
        }

        const SampleSourceReader left (zone, 0, bounds);
        const SampleSourceReader right (zone, run.monoZone ? 0 : 1, bounds);
        // For a mono zone the very same reader object goes in twice, which is the one-reader case.
        // A second reader on channel 0 would not be recognisable as the same object.
        const auto both = run.monoZone
                            ? E2PlaybackEngine::renderPair (paired, dry[0], dry[1], readPosition, transposition, sourceRate, left, left)
                            : E2PlaybackEngine::renderPair (paired, dry[0], dry[1], readPosition, transposition, sourceRate, left, right);

        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (bitsOf (one[ch]), bitsOf (expected[ch])) << run.name << ": render, sample " << i << ", channel " << ch;
            ASSERT_EQ (bitsOf (both[(size_t) ch]), bitsOf (expected[ch])) << run.name << ": renderPair, sample " << i << ", channel " << ch;
        }

        advance (transposition);
    }
}

TEST (E2SourceStage, MatchesThePlainFormulationBitForBit)
{
    const E2Controls defaults;
    const PlaybackRun runs[] = {
        { "defaults, noise at pitch", Signal::noise, false, 48000.0, 1.0, 0.0, 1.0, Bounds::loop, false, defaults },
        { "vibrato around a fifth up", Signal::noise, false, 48000.0, 1.5, 0.02, 1.0, Bounds::loop, false, defaults },
        { "loud input through the knee", Signal::loud, false, 44100.0, 1.0, 0.01, 1.0, Bounds::loop, false,
          controlsWith (4.0f, 1.0f, 1.0f, 1.0f, 0.65f, 4.0f, 2) },
        { "silence", Signal::silence, false, 48000.0, 0.8, 0.0, 1.0, Bounds::loop, false, defaults },
        { "non-finite samples on the left only", Signal::nonFiniteLeft, false, 48000.0, 1.2, 0.0, 1.0, Bounds::loop, false, defaults },
        { "fast, backward, kernel bounds", Signal::noise, false, 96000.0, 7.0, 0.5, -1.0, Bounds::kernel, false, defaults },
        { "very slow", Signal::noise, false, 22050.0, 0.0005, 0.0, 1.0, Bounds::loop, false, defaults },
        { "beyond the top transposition", Signal::noise, false, 48000.0, 300.0, 0.0, 1.0, Bounds::loop, false, defaults },
        { "no band limit, linear reconstruction", Signal::noise, false, 48000.0, 0.9, 0.1, 1.0, Bounds::loop, false,
          controlsWith (1.0f, 0.3f, 0.7f, 0.5f, 1.0f, 1.0f, 1) },
        { "full band limit, held ticks", Signal::loud, false, 48000.0, 1.1, 0.1, -1.0, Bounds::belowZero, false,
          controlsWith (2.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0) },
        { "mono zone, one reader for both", Signal::noise, true, 48000.0, 1.0, 0.05, 1.0, Bounds::loop, false, defaults },
        { "upsets along the way", Signal::loud, false, 48000.0, 1.3, 0.3, 1.0, Bounds::kernel, true, defaults },
        { "upsets along the way, mono zone", Signal::nonFiniteLeft, true, 44100.0, 0.7, 0.3, -1.0, Bounds::belowZero, true, defaults },
        { "backward through the buffer's start", Signal::noise, false, 48000.0, 1.0, 0.1, -1.0, Bounds::belowZero, false, defaults },
        // Fast enough that two to four sub-steps of a sample convert new ticks, which then convert
        // together; near the crossfade, the range's edges and the knee they fall back.
        { "fast, new ticks on every sub-step", Signal::noise, false, 48000.0, 12.0, 0.4, 1.0, Bounds::loop, false, defaults },
        { "fast, two or three new ticks a sample", Signal::noise, false, 44100.0, 3.0, 0.5, 1.0, Bounds::kernel, false, defaults },
        { "fast through the knee", Signal::loud, false, 48000.0, 9.0, 0.2, 1.0, Bounds::loop, false,
          controlsWith (3.0f, 0.6f, 0.9f, 0.7f, 0.3f, 2.0f, 2) },
        { "fast, mono zone", Signal::noise, true, 48000.0, 10.0, 0.3, 1.0, Bounds::loop, false, defaults },
        { "fast, backward through the buffer's start", Signal::nonFiniteLeft, false, 96000.0, 8.0, 0.2, -1.0,
          Bounds::belowZero, false, defaults },
        { "fast with upsets along the way", Signal::loud, false, 48000.0, 6.0, 0.6, 1.0, Bounds::kernel, true, defaults },
    };

    for (const auto width : { LaneWidth::widest, LaneWidth::sse })
        for (const auto& run : runs)
        {
            SCOPED_TRACE (width == LaneWidth::sse ? "SSE" : "widest lanes");
            playAndCompare (run, width);
            // An ASSERT returns only from the function it stands in, so without this check the
            // remaining runs would go on after a failure.
            if (HasFatalFailure())
                return;
        }
}

TEST (E2SourceStage, ConversionMatchesThePlainFormulationBitForBit)
{
    // Dense sweeps over the converter's input, its rounding boundaries and odd values, for
    // several control settings.
    const float settings[][3] = { { 1.0f, 1.0f, 1.0f }, { 0.25f, 0.5f, 0.3f }, { 4.0f, 0.0f, 1.0f }, { 1.7f, 1.0f, 0.0f } };

    // Each setting is input gain, companding amount and quantization amount. Between them they
    // include linear steps alone, companded steps alone, a blend of both, and no quantisation at
    // all.
    for (const auto& setting : settings)
    {
        KarvoParameters parameters;
        parameters.e2.inputGain = setting[0];
        parameters.e2.compandingAmount = setting[1];
        parameters.e2.quantizationAmount = setting[2];
        // No prepare is needed, as the conversion depends on the controls and not on the sample
        // rate or any channel state.
        PlainE2 plain;
        E2Karvo e2;
        plain.setParameters (parameters);
        e2.setParameters (parameters);

        // The two-lane form too, with another value beside it in either lane.
        const auto check = [&] (float s)
        {
            const auto expected = bitsOf (plain.convert (s));
            ASSERT_EQ (bitsOf (e2.convert (s)), expected) << s;
            ASSERT_EQ (bitsOf (e2.convertPair (s, 0.5f * s)[0]), expected) << s;
            ASSERT_EQ (bitsOf (e2.convertPair (0.5f * s, s)[1]), expected) << s;
        };

        // Every 1009th float from 0 to 8, both signs.
        for (uint32_t bits = 0; bits < std::bit_cast<uint32_t> (8.0f); bits += 1009)
        {
            // Positive floats sort in the order of their bit patterns, so an even stride over the
            // bits covers each power of two equally densely, small values included. This makes
            // about 1.08 million values for each sign.
            const auto s = std::bit_cast<float> (bits);
            check (s);
            check (-s);
            if (HasFatalFailure())
                return;
        }

        // A few floats either side of every rounding boundary of the plain 8-bit steps and of
        // every expander level, as the converter sees them (after the input gain).
        for (int k = 0; k <= 127; ++k)
            for (const float boundary : { (k + 0.5f) / 127.0f, E2PlaybackEngine::tables().expander[(size_t) k] })
            {
                // The two walk apart, one towards 0 and one towards 2, starting on the boundary
                // itself, so each side covers the boundary and three neighbours.
                float below = boundary, above = boundary;

                for (int ulp = 0; ulp < 4; ++ulp)
                {
                    // Undoes the converter's scaling so that the value lands on the boundary
                    // inside it. With gain 4, the boundary 0.5 / 127 = 0.003937 needs an input of
                    // about 0.00123.
                    check (below * 1.25f / setting[0]);
                    check (-above * 1.25f / setting[0]);
                    below = std::nextafter (below, 0.0f);
                    above = std::nextafter (above, 2.0f);
                }
            }

        // Signs of zero, denormals and overflow-sized inputs. NaN of either sign has to come out
        // as positive zero, and the infinities at the knee's limit.
        for (const float s : { 0.0f, -0.0f, 1.0e-40f, -1.0e-40f, nanF, -nanF, infF, -infF, 1.0e30f, -1.0e30f })
            check (s);

        if (HasFatalFailure())
            return;
    }
}

TEST (E2SourceStage, ThreeTapReadsEqualSingleReads)
{
    juce::AudioBuffer<float> zone (2, 3000);
    for (int n = 0; n < 3000; ++n)
    {
        zone.setSample (0, n, (float) std::sin (n * 0.37) * 0.8f);
        zone.setSample (1, n, (float) std::cos (n * 0.113) * 0.6f);
    }

    const SourceReadBounds boundsList[] = {
        { 100.0, 2900.0, 0, 3000, 1200.0, 2500.0, 128.0 },   // crossfade at the loop end
        { 100.0, 2900.0, 300, 2700, 0.0, 0.0, 0.0 },         // kernel bounds inside the range
        { 0.0, 3000.0, 0, 3000, 0.0, 0.0, 0.0 },             // the whole buffer
        { 0.0, 3000.0, 0, 2000, 0.0, 0.0, 0.0 },             // kernel high below the range end
        { 0.0, 3000.0, 5, 3, 0.0, 0.0, 0.0 },                // empty kernel: silence
    };

    // The quad read may decline, and its results are then not compared. This count keeps the test
    // from passing without having exercised it.
    int quadReads = 0;

    // The paired read takes each channel's own bounds, the same for both or not.
    for (size_t first = 0; first < std::size (boundsList); ++first)
        for (const size_t second : { first, (first + 1) % std::size (boundsList) })
        {
            const SampleSourceReader left (zone, 0, boundsList[first]), right (zone, 1, boundsList[second]);

            for (double position = -20.0; position < 3020.0; position += 0.173)
                for (const double half : { 0.0, 0.4, 0.796, 3.5 })
                {
                    // The distance 0.796 is half a tick at 44100 Hz, 0 makes all three taps
                    // coincide, and 3.5 puts them several frames apart, so they can fall on
                    // different sides of a bound.
                    float before, at, after;
                    left.readAround (position, half, before, at, after);
                    ASSERT_EQ (bitsOf (before), bitsOf (left (position - half))) << position;
                    ASSERT_EQ (bitsOf (at), bitsOf (left (position))) << position;
                    ASSERT_EQ (bitsOf (after), bitsOf (left (position + half))) << position;

                    SampleSourceReader::PairLanes pairBefore, pairAt, pairAfter;
                    left.readAroundPair (right, position, half, pairBefore, pairAt, pairAfter);

                    // In the pair form the lane is the channel: 0 for the left reader and 1 for
                    // the right.
                    for (const auto& [reader, lane] : { std::pair { &left, 0 }, std::pair { &right, 1 } })
                    {
                        ASSERT_EQ (bitsOf (pairBefore[lane]), bitsOf ((*reader) (position - half))) << position << ", lane " << lane;
                        ASSERT_EQ (bitsOf (pairAt[lane]), bitsOf ((*reader) (position))) << position << ", lane " << lane;
                        ASSERT_EQ (bitsOf (pairAfter[lane]), bitsOf ((*reader) (position + half))) << position << ", lane " << lane;
                    }

                    // Four positions at once, spread forward or backward: where the quad read
                    // reads, each lane has the single reads' bits.
                    for (const double spread : { 0.0, 1.7, -2.9, 41.3 })
                    {
                        // The extra 0.01 on the third position breaks the even spacing, so a quad
                        // read that derived positions from one common distance would fail. A
                        // spread of 41.3 stretches the four over about 124 frames.
                        const double positions[4] = { position, position + spread, position + 2.0 * spread + 0.01,
                                                      position + 3.0 * spread };
                        SampleSourceReader::PairLanes quadBefore[2], quadAt[2], quadAfter[2];

                        if (! left.readAroundPairQuad (right, positions, half, quadBefore, quadAt, quadAfter))
                            continue;

                        ++quadReads;

                        for (int k = 0; k < 4; ++k)
                            for (const auto& [reader, r] : { std::pair { &left, 0 }, std::pair { &right, 1 } })
                            {
                                // Here the first index is the reader and the second the position,
                                // unlike the pair form, where the lane picks the reader.
                                const double p = positions[k];
                                ASSERT_EQ (bitsOf (quadBefore[r][k]), bitsOf ((*reader) (p - half))) << p << ", reader " << r;
                                ASSERT_EQ (bitsOf (quadAt[r][k]), bitsOf ((*reader) (p))) << p << ", reader " << r;
                                ASSERT_EQ (bitsOf (quadAfter[r][k]), bitsOf ((*reader) (p + half))) << p << ", reader " << r;
                            }
                    }
                }
        }

    EXPECT_GT (quadReads, 10000);
}

// Engines of different speeds, directions, controls and zones run in a group that ends and starts
// again at random samples, with samples each engine renders alone in between (as a voice's
// silent frame does) and new controls while no group runs. Every grouped output must have the
// bits of renderPair on an engine of its own.
template <int numEngines>
void playGroupAndCompare (LaneWidth width, uint32_t seed)
{
    constexpr int frames = 6000;
    constexpr int samples = 12000;
    const auto stereo = makeZone (Signal::noise, 2, frames);
    const auto loud = makeZone (Signal::loud, 2, frames);
    const auto mono = makeZone (Signal::nonFiniteLeft, 1, frames);

    SourceReadBounds loopBounds { 200.0, 5800.0, 0, frames, 1500.0, 5000.0, 128.0 };
    SourceReadBounds kernelBounds = loopBounds;
    kernelBounds.kernelLow = 400;
    kernelBounds.kernelHigh = 5600;
    SourceReadBounds belowZero = loopBounds;
    belowZero.rangeStart = -300.0;
    belowZero.loopStart = -200.0;

    std::mt19937 random (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    struct Voice
    {
        // Both engines get the same controls and inputs. The first renders each sample by itself
        // as the reference, while the second moves in and out of the group.
        E2Karvo alone, grouped;
        KarvoParameters parameters;
        std::optional<SampleSourceReader> left, right;
        // Points into this same Voice, so a Voice must not move once it is set up.
        const SampleSourceReader* rightReader = nullptr;   // the left one for a mono zone
        SourceReadBounds bounds;
        double position = 0.0, speed = 1.0, vibrato = 0.0, direction = 1.0, sourceRate = 44100.0;
    };

    // Sized once and never grown, which keeps the reader pointers inside the voices valid.
    std::vector<Voice> voices (numEngines);
    // One speed per engine, so numEngines may be at most 8. A group of four uses just the first
    // four, up to 1.9.
    const double speeds[] = { 0.03, 0.6, 1.0, 1.9, 3.0, 7.5, 14.0, 40.0 };

    for (int e = 0; e < numEngines; ++e)
    {
        auto& voice = voices[(size_t) e];
        // With eight engines, 3 and 7 get the mono zone, 1 and 4 the loud one and the rest stereo
        // noise. The bounds below follow another pattern, so zones and bounds mix within a group.
        const auto& zone = e % 4 == 3 ? mono : e % 3 == 1 ? loud : stereo;
        voice.bounds = e % 3 == 0 ? loopBounds : e % 3 == 1 ? kernelBounds : belowZero;
        voice.left.emplace (zone, 0, voice.bounds);
        voice.right.emplace (zone, zone.getNumChannels() > 1 ? 1 : 0, voice.bounds);
        voice.rightReader = zone.getNumChannels() > 1 ? &*voice.right : &*voice.left;
        voice.speed = speeds[e];
        voice.vibrato = e % 2 == 0 ? 0.3 : 0.0;
        // Engine 5 exists only in the group of eight, so that is where directions differ.
        voice.direction = e == 5 ? -1.0 : 1.0;
        voice.position = 1000.0 + 400.0 * e;
        voice.sourceRate = e % 2 == 0 ? 48000.0 : 44100.0;
        voice.parameters.mode = 7;
        voice.parameters.e2 = e == 1 ? controlsWith (3.0f, 0.6f, 0.9f, 0.7f, 0.3f, 2.0f, 2) : E2Controls {};

        for (auto* engine : { &voice.alone, &voice.grouped })
        {
            engine->prepare (48000.0);
            engine->setParameters (voice.parameters);
            engine->setLaneWidth (width);
        }
    }

    std::optional<typename E2Karvo::Group<numEngines>> group;
    // Counts samples to the next point at which a group is ended. The first comes after 20 to 219
    // samples, later ones after 1 to 400, and it also counts down while no group runs.
    int groupEnds = 20 + (int) (200 * unit (random));
    int groupedSamples = 0;

    for (int i = 0; i < samples; ++i)
    {
        if (--groupEnds <= 0)
        {
            // The group must be gone before controls change, since the code below calls
            // setParameters on the engines it was using. Those engines may also render alone on
            // this very sample, continuing from where the group left them.
            group.reset();
            groupEnds = 1 + (int) (400 * unit (random));

            // While no group runs: sometimes new controls, sometimes silencing one engine.
            if (unit (random) < 0.15)
            {
                auto& voice = voices[(size_t) (unit (random) * numEngines)];
                voice.parameters.e2 = controlsWith ((float) (0.1 + 5.0 * unit (random)), (float) unit (random),
                                                    (float) (1.2 * unit (random)), (float) unit (random),
                                                    (float) unit (random), (float) (5.0 * unit (random)), 2);
                voice.parameters.amount = unit (random) > 0.3 ? (float) unit (random) : 0.0f;
                voice.alone.setParameters (voice.parameters);
                voice.grouped.setParameters (voice.parameters);
            }
            else if (unit (random) < 0.3)
            {
                // A silenced engine (which keeps the group from starting) comes back.
                for (auto& voice : voices)
                {
                    // Without this, silenced engines would pile up until no group could start and
                    // the count at the end would fail.
                    if (voice.parameters.amount == 0.0f)
                    {
                        voice.parameters.amount = 1.0f;
                        voice.alone.setParameters (voice.parameters);
                        voice.grouped.setParameters (voice.parameters);
                    }
                }
            }
        }

        // While no group runs, about one sample in twenty is deliberately rendered alone. A
        // running group goes on until the countdown ends it.
        const bool inGroup = group.has_value() || unit (random) > 0.05;
        typename E2Karvo::Group<numEngines>::Inputs inputs;
        std::array<float, 2> expected[numEngines];

        for (int e = 0; e < numEngines; ++e)
        {
            auto& voice = voices[(size_t) e];
            double transposition = voice.speed * (1.0 + voice.vibrato * std::sin (i * 0.0013 * (e + 1)));
            double readPosition = voice.position;
            // One draw per engine and sample, so usually a single engine of the group is upset
            // while its neighbours go on. The position 1.0e17 lies beyond 5e16 ticks, where a
            // double no longer holds fractions of a tick, yet the tick number still fits into 64
            // bits.
            const double dice = unit (random);

            if (dice < 0.001)
                readPosition = unit (random) > 0.5 ? std::numeric_limits<double>::quiet_NaN() : -1.0e12;
            else if (dice < 0.002)
                transposition = unit (random) > 0.5 ? std::numeric_limits<double>::infinity() : 1.0e-6;
            else if (dice < 0.004)
                readPosition = 7000.0 * unit (random) - 500.0;   // a jump, also outside the range
            else if (dice < 0.005)
                readPosition = 1.0e17;

            const float dryLeft = (float) (0.3 * std::sin (i * 0.01 + e)), dryRight = (float) (0.3 * std::cos (i * 0.013 + e));
            expected[e] = E2PlaybackEngine::renderPair (voice.alone, dryLeft, dryRight, readPosition, transposition,
                                                        voice.sourceRate, *voice.left, *voice.rightReader);

            inputs.sourcePositions[e] = readPosition;
            inputs.transpositions[e] = transposition;
            // Dry inputs and outputs are interleaved by engine: engine 3 uses entries 6 and 7.
            inputs.dry[2 * e] = dryLeft;
            inputs.dry[2 * e + 1] = dryRight;

            if (std::isfinite (transposition))
                voice.position += voice.direction * transposition * voice.sourceRate / 48000.0;

            if (voice.position >= voice.bounds.loopEnd)
                voice.position -= voice.bounds.loopEnd - voice.bounds.loopStart;
            else if (voice.position < voice.bounds.loopStart)
                voice.position += voice.bounds.loopEnd - voice.bounds.loopStart;
        }

        if (inGroup && ! group)
        {
            E2Karvo* engines[numEngines];
            const SampleSourceReader* lefts[numEngines];
            const SampleSourceReader* rights[numEngines];
            double rates[numEngines];
            bool all = true;

            for (int e = 0; e < numEngines; ++e)
            {
                // The group is given the source rate once, when it is built, while positions and
                // transpositions arrive with each sample. A voice's rate therefore stays fixed
                // throughout this test.
                auto& voice = voices[(size_t) e];
                engines[e] = &voice.grouped;
                lefts[e] = &*voice.left;
                rights[e] = voice.rightReader;
                rates[e] = voice.sourceRate;
                // A single engine that cannot render in step keeps the whole group from starting.
                // All of them then render alone and the start is tried again on a later sample.
                all = all && voice.grouped.rendersPairsInStep();
            }

            if (all)
                group.emplace (engines, lefts, rights, rates);
        }

        std::array<float, 2> got[numEngines];

        if (group)
        {
            float output[2 * numEngines];
            group->render (inputs, output);
            // More than half of the 12000 samples must count here, or the comparison would have
            // tested mostly separate rendering.
            ++groupedSamples;

            for (int e = 0; e < numEngines; ++e)
                got[e] = { output[2 * e], output[2 * e + 1] };
        }
        else
        {
            for (int e = 0; e < numEngines; ++e)
            {
                // Uses the engine the group uses, not the reference, so its state has to carry
                // over between grouped and separate samples.
                auto& voice = voices[(size_t) e];
                got[e] = E2PlaybackEngine::renderPair (voice.grouped, inputs.dry[2 * e], inputs.dry[2 * e + 1],
                                                       inputs.sourcePositions[e], inputs.transpositions[e],
                                                       voice.sourceRate, *voice.left, *voice.rightReader);
            }
        }

        for (int e = 0; e < numEngines; ++e)
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ (bitsOf (got[e][ch]), bitsOf (expected[e][ch]))
                    << numEngines << " engines, engine " << e << ", sample " << i << ", channel " << ch
                    << (group ? ", grouped" : ", alone");
    }

    // Most samples ran in a group.
    EXPECT_GT (groupedSamples, samples / 2);
}

TEST (E2SourceStage, GroupsGiveWhatEachEngineGivesAlone)
{
    // Both group sizes run with each width and seed; the seed changes when groups start and end
    // and which upsets occur.
    for (const auto width : { LaneWidth::widest, LaneWidth::sse })
        for (const uint32_t seed : { 3u, 17u })
        {
            SCOPED_TRACE (width == LaneWidth::sse ? "SSE" : "widest lanes");
            playGroupAndCompare<4> (width, seed);
            playGroupAndCompare<8> (width, seed);
            if (HasFatalFailure())
                return;
        }
}

TEST (E2SourceStage, PairedRenderAllocatesNothing)
{
    juce::AudioBuffer<float> zone (2, 4096);
    zone.clear();
    const SourceReadBounds bounds { 0.0, 4096.0, 0, 4096, 1000.0, 3000.0, 128.0 };
    E2Karvo e2;
    e2.prepare (48000.0);
    e2.setParameters (KarvoParameters {});

    // Created after the zone and the engine, so their set-up allocations stay out of the count.
    AllocationCounter counter;
    float sum = 0.0f;

    for (int i = 0; i < 2000; ++i)
    {
        // The readers are built anew for each sample inside the counted stretch, so their
        // construction must not allocate either.
        const SampleSourceReader left (zone, 0, bounds), right (zone, 1, bounds);
        const auto y = E2PlaybackEngine::renderPair (e2, 0.1f, 0.2f, 1000.0 + i * 0.9, 1.0, 44100.0, left, right);
        // Summing uses each result, and the final check on the sum shows that none of them was NaN
        // or infinite.
        sum += y[0] + y[1];
    }

    EXPECT_EQ (counter.getCount(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace

#include "engine/character/Fz1Karvo.h"

#include "engine/character/KarvoShaping.h"

namespace
{
// Distance kept from the exact stability edge, so the slowest mode still falls by 60 dB within
// about 2000 samples instead of ringing almost forever.
constexpr float stabilityMargin = 0.005f;

// Positive root of f^2 + b f = c.
float positiveRoot (float b, float c) noexcept { return 0.5f * (std::sqrt (b * b + 4.0f * c) - b); }
} // namespace

void Fz1Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateControls();
    reset();
}

void Fz1Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        svfLow[h] = svfBand[h] = cascadeLow[h] = cascadeBand[h] = cascadeWeight[h] = 0.0f;
}

void Fz1Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateControls();
}

void Fz1Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void Fz1Karvo::updateControls() noexcept
{
    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
}

float Fz1Karvo::processSample (float x, int channel)
{
    const auto d = karvo::driveOf (parameters.driveDb);
    auto y = x;

    if (d > 0.0f)
        y = x + (d / 12.0f) * (karvo::shape (x, 0.55f, d) - x);

    if (parameters.fz1DcfEnabled)
        y = processStage (y, channel, controlCutoff, controlResonance);

    if (parameters.authentic)
        y = karvo::quantise (y, 32767.0f);

    y = karvo::clip (y + 0.025f * y * std::abs (y));
    return karvo::mix (x, y, karvo::amountOf (parameters.amount));
}

// Linearised around silence, one step of the two-pole path has the characteristic polynomial
// z^2 - (1.992 - 1.35 k f - f^2) z + (0.992 - 1.35 k f); its root at -1 leaves the unit circle
// when f^2 + 2.7 k f reaches 3.984. With any resonance above about 0.1 the 1.85 clamp alone lets
// high cutoffs cross that edge and the filter rings on by itself.
float Fz1Karvo::twoPoleCoefficientLimit (float k) noexcept
{
    return positiveRoot (2.7f * k, 3.984f - stabilityMargin);
}

// The two steps of the cascade per sample give p(1) = f^2 (1 + beta) with
// beta = 0.992 + f (r m - 1.35 k) - f^2, so a root crosses +1 (the filter latches) once
// f^2 + (1.35 k - r m) f reaches 1.992; the other stability conditions hold below that.
float Fz1Karvo::cascadeCoefficientLimit (float k, float resonance, float bleed) noexcept
{
    return positiveRoot (1.35f * k - resonance * bleed, 1.992f - stabilityMargin);
}

float Fz1Karvo::processStage (float x, int channel, float cutoffHz, float resonance) noexcept
{
    const auto h = channelSlot (channel);

    const auto w0 = cutoffHz / (float) (0.5 * sampleRate);
    auto f = w0 < 0.0001f ? 0.00031415926f : 2.0f * std::sin (std::min (w0, 0.98f) * 3.1415927f * 0.5f);
    f = std::clamp (f, 0.001f, 1.85f);

    const auto k = std::clamp (resonance * 0.92f, 0.0f, 0.92f);
    const auto blend = karvo::clampOr (parameters.fz1PoleBlend, 0.0f, 1.0f, 0.5f);
    const auto m = 0.2f + 0.14f * blend;

    const auto ramp = std::clamp ((resonance - 0.75f) * 10.0f, 0.0f, 1.0f);
    const auto w = (3.0f - 2.0f * ramp) * ramp * ramp;

    // Entering the blend region, the idle path takes over the active one's state so the
    // crossfade starts without a jump.
    if (w > 0.0f && w < 1.0f)
    {
        if (cascadeWeight[h] <= 0.0f)
        {
            cascadeLow[h] = svfLow[h];
            cascadeBand[h] = svfBand[h];
        }
        else if (cascadeWeight[h] >= 1.0f)
        {
            svfLow[h] = cascadeLow[h];
            svfBand[h] = cascadeBand[h];
        }
    }
    cascadeWeight[h] = w;

    float twoPole = 0.0f;
    if (w < 1.0f)
    {
        const auto fs = std::min (f, twoPoleCoefficientLimit (k));
        const auto band = svfBand[h];
        const auto t = std::tanh (x - 1.35f * k * band);
        const auto low = fs * band + svfLow[h];
        const auto bandNext = (t - low) * fs + 0.992f * band;
        twoPole = resonance * bandNext * m + low;
        svfLow[h] = low;
        svfBand[h] = bandNext;
    }

    float cascade = 0.0f;
    if (w > 0.0f)
    {
        const auto fc = std::min (f, cascadeCoefficientLimit (k, resonance, m));
        const auto band = cascadeBand[h];
        const auto t1 = std::tanh (x - 1.35f * k * band);
        const auto low1 = fc * band + cascadeLow[h];
        const auto band1 = (t1 - low1) * fc + 0.992f * band;
        const auto o1 = resonance * band1 * m + low1;
        const auto t2 = std::tanh (o1 - 1.35f * k * band1);
        const auto low2 = fc * band1 + low1;
        const auto band2 = (t2 - low2) * fc + 0.992f * band1;
        cascade = resonance * band2 * m + low2;
        cascadeLow[h] = low2;
        cascadeBand[h] = band2;
    }

    return std::clamp (cascade * w + twoPole * (1.0f - w), -1.5f, 1.5f);
}

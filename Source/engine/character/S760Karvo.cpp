#include "engine/character/S760Karvo.h"

#include "engine/character/KarvoShaping.h"

void S760Karvo::prepare (double newSampleRate)
{
    sampleRate = karvo::floorRate (newSampleRate);
    updateControls();
    reset();
}

void S760Karvo::reset()
{
    for (int h = 0; h < 2; ++h)
        stage1[h] = stage2[h] = stage3[h] = stage4[h] = 0.0f;
}

void S760Karvo::setParameters (const KarvoParameters& p)
{
    parameters = p;
    updateControls();
}

void S760Karvo::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    updateControls();
}

void S760Karvo::updateControls() noexcept
{
    controlCutoff = karvo::clampCutoff (parameters.cutoffHz, sampleRate);
    controlResonance = karvo::clampOr (parameters.resonance, 0.0f, 1.0f, 0.0f);
    cutoffCoefficient = karvo::onePole (controlCutoff, sampleRate);
}

// The stages of one channel, or of both in lanes 0 and 1 (Value is float or a lane vector): each
// lane takes exactly the scalar operations. t is the tanh of the feedback's input.
template <typename Value>
[[gnu::always_inline]] inline Value S760Karvo::runStages (Value t, Value& s1, Value& s2, Value& s3, Value& s4) const noexcept
{
    const auto c = cutoffCoefficient;
    s1 += (t - s1) * c;
    s2 += (s1 - s2) * c;
    s3 += (s2 - s3) * c;
    s4 += (s3 - s4) * c;
    return s4 + (s3 - s4) * controlResonance * 0.18f;
}

inline float S760Karvo::finish (float x, float z, float d) const noexcept
{
    if (d > 0.0f)
        z += std::min (1.0f, d / 12.0f) * (karvo::shape (z, 0.3f, d) - z);

    return karvo::mix (x, karvo::clip (z), karvo::amountOf (parameters.amount));
}

float S760Karvo::processSample (float x, int channel)
{
    const auto h = channelSlot (channel);
    const auto t = std::tanh (x - 0.54f * controlResonance * stage4[h]);
    const auto z = runStages (t, stage1[h], stage2[h], stage3[h], stage4[h]);
    return finish (x, z, karvo::driveOf (parameters.driveDb));
}

void S760Karvo::processStereo (float& left, float& right) noexcept
{
    // Lanes 0 and 1; 2 and 3 stay 0.
    typedef float Lanes __attribute__ ((vector_size (16)));
    const auto load = [] (const float (&channels)[2]) { return Lanes { channels[0], channels[1], 0.0f, 0.0f }; };
    const auto store = [] (float (&channels)[2], Lanes v) { channels[0] = v[0]; channels[1] = v[1]; };

    Lanes s1 = load (stage1), s2 = load (stage2), s3 = load (stage3), s4 = load (stage4);
    const Lanes u = Lanes { left, right, 0.0f, 0.0f } - 0.54f * controlResonance * s4;
    const Lanes z = runStages (Lanes { std::tanh (u[0]), std::tanh (u[1]), 0.0f, 0.0f }, s1, s2, s3, s4);
    store (stage1, s1);
    store (stage2, s2);
    store (stage3, s3);
    store (stage4, s4);

    const auto d = karvo::driveOf (parameters.driveDb);
    left = finish (left, z[0], d);
    right = finish (right, z[1], d);
}

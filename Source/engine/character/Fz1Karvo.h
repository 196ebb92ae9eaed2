#pragma once

#include "engine/character/KarvoEngine.h"

#include <emmintrin.h>

// Mode 3: drive, optional resonant DCF (a state-variable filter that turns into a two-step
// cascade at high resonance), optional 16-bit quantisation and a gentle output curve.
class Fz1Karvo final : public KarvoEngine
{
public:
    void prepare (double sampleRate) override;
    void reset() override;
    void setParameters (const KarvoParameters& p) override;
    void setFilterControls (float cutoffHz, float resonance) override;
    void setDriveDb (float driveDb) override;
    float processSample (float x, int channel) override;

    // Both channels of a frame: the same as processSample (left, 0) and then (right, 1), with the
    // two channels' filter chains side by side.
    void processStereo (float& left, float& right) noexcept;

    // Several engines' frames, both channels each: the same as processStereo on each engine in
    // turn. Two engines whose DCFs run alike at this frame (the same sub-step count, fade and
    // paths) share four lanes, and every such pair's chains of dependent steps run side by side.
    static void processStereoGroup (Fz1Karvo* const* engines, float* left, float* right, int numEngines) noexcept;

    float processStage (float x, int channel, float cutoffHz, float resonance) noexcept;

    // Highest angle per step of the DCF, 2 asin (sqrt 2 / 4) (about 0.115 of the rate, where
    // the frequency coefficient reaches 1 / sqrt 2). Above it the cascade reaches its resonance
    // only with a first step that gains, which the tanh stages can turn into an oscillation
    // that sustains itself; above a sixth of the rate the two-pole path cannot even stay flat
    // at resonance 0. Higher cutoffs run the stages in as many sub-steps per sample as keep
    // each step below it (up to five, at 0.98 of Nyquist).
    static constexpr float maxStepAngle = 0.7227342f;

    // Highest angle the controls reach: karvo::clampCutoff stops at 0.45 of the rate. Only the
    // counts whose limits lie below it need the fade into the next count.
    static constexpr float highestControlAngle = 0.9f * 3.1415927f;

    // Decay of every resonance beyond its Q, per second, so low cutoffs stop ringing in time.
    static constexpr float floorDecayPerSecond = 30.0f;

private:
    // One sub-step count's coefficients.
    struct Steps
    {
        int count = 1;
        float f = 0.0f;
        float twoPoleFeedback = 0.0f;
        float g = 0.0f, cascadeFeedback = 0.0f;
    };

    // What the stage derives from its controls, the rate and the pole blend.
    struct Design
    {
        float cutoffHz = 0.0f, resonance = 0.0f;
        float m = 0.0f, w = 0.0f;
        Steps steps;
        // Over the last tenth below a count's limit the next count fades in (weight above 0), so
        // a sweep passes from one count to the next without a step in its response.
        Steps more;
        float moreWeight = 0.0f;
    };

    // The paths' states of the filter at one sub-step count. Counts of either parity keep their
    // own, so two neighbouring counts can run side by side through a fade.
    struct Bank
    {
        float svfLow[2] {};
        float svfBand[2] {};
        float cascadeLow[2] {};
        float cascadeBand[2] {};
        float cascadeWeight[2] {};
        bool ran[2] {};   // at the channel's last sample
    };

    // Engines paired in four lanes: { first left, first right, second left, second right }.
    struct LanePair
    {
        Fz1Karvo* engines[2];
        float* stages[2];   // each engine's channels, in and out of its stage
        __m128 input, output;
    };

    static constexpr int maxLanePairs = 4;

    static void copyChannel (const Bank& from, Bank& to, int h) noexcept;
    void updateControls() noexcept;
    float driven (float x) const noexcept;
    float finished (float x, float y) const noexcept;
    [[gnu::always_inline]] void finishStereo (float& left, float& right, const float* y) const noexcept;
    template <int channels, int firstSlot = 0>
    void runStages (float* x, float cutoffHz, float resonance) noexcept;
    template <int channels, int firstSlot>
    void beginStages (float cutoffHz, float resonance) noexcept;
    template <int channels, int firstSlot>
    void endStages (float* x) noexcept;
    [[gnu::always_inline]] int laneShape() const noexcept;
    static void runLanePairs (LanePair* pairs, int numPairs) noexcept;
    template <int numPairs>
    static void runPathLanes (LanePair* pairs, bool more) noexcept;
    template <int numPairs>
    [[gnu::target ("avx")]] static void runPathLanesAvx (LanePair* pairs, bool more) noexcept;
    template <int numPairs, bool avx>
    [[gnu::always_inline]] static void runPathLanesIn (LanePair* pairs, bool more) noexcept;
    void handOverPaths (Bank& bank, int h) noexcept;
    template <int channels, int firstSlot>
    void runPaths (Bank& bank, const Steps& steps, const float* x, float* y) noexcept;
    Design makeDesign (float cutoffHz, float resonance) const noexcept;
    Steps makeSteps (int count, float angle, float inverseQ, float resonance, float m, float w) const noexcept;

    KarvoParameters parameters;
    float drive = 0.0f;       // of parameters.driveDb, clamped
    float wetAmount = 1.0f;   // of parameters.amount, clamped
    Bank banks[2];   // by the count's parity
    double sampleRate = 44100.0;
    float controlCutoff = 18000.0f;
    float controlResonance = 0.0f;
    Design design;
    bool designValid = false;
    bool stereoSettled = false;   // the last call ran both channels with this design
};

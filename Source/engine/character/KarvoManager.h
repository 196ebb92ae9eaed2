#pragma once

#include "core/ParameterChoices.h"
#include "engine/character/Asr10Karvo.h"
#include "engine/character/CmiIixKarvo.h"
#include "engine/character/E2Karvo.h"
#include "engine/character/E3AnalogKarvo.h"
#include "engine/character/Fz1Karvo.h"
#include "engine/character/KarvoDss1.h"
#include "engine/character/KarvoParameters.h"
#include "engine/character/ModernKarvo.h"
#include "engine/character/S1000Karvo.h"
#include "engine/character/S760Karvo.h"
#include "engine/character/S950Karvo.h"

#include <array>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

// Holds a voice's ten character engines and runs the one of the current character mode, with a
// 30 ms linear crossfade when the mode changes.
//
// Per block: setParameters. Per sample frame: setDriveDb, then setFilterControls. Per output
// channel of that frame: processWithSource (the crossfade advances once per call), and after
// the voice filter processOutputStage. The voice computes the E2 and CMI sources only while
// needsE2Source() / needsCmiSource() say so; otherwise it may pass its plain sample for them.
class KarvoManager
{
public:
    static constexpr int numModes = choiceCount<CharacterMode>;
    static constexpr int s950Mode = indexOf (CharacterMode::s950);
    static constexpr int s1000Mode = indexOf (CharacterMode::s1000);
    static constexpr int fz1Mode = indexOf (CharacterMode::fz1);
    static constexpr int asr10Mode = indexOf (CharacterMode::asr10);
    static constexpr int s760Mode = indexOf (CharacterMode::s760);
    static constexpr int dss1Mode = indexOf (CharacterMode::dss1);
    static constexpr int e2Mode = indexOf (CharacterMode::eiiAnalog);
    static constexpr int e3Mode = indexOf (CharacterMode::eiiiAnalog);
    static constexpr int cmiMode = indexOf (CharacterMode::cmi);

    KarvoManager();

    void prepare (double sampleRate);
    void reset();
    void setParameters (const KarvoParameters& p);

    void setFilterControls (float cutoffHz, float resonance);
    void setDriveDb (float driveDb);

    float processWithSource (float x, float e2Source, float cmiSource, int channel)
    {
        if (passesThrough())
            return x;

        if (! isCrossfading())
            return engineOutput (currentMode, x, e2Source, cmiSource, channel);

        return processEngines (x, e2Source, cmiSource, channel);
    }

    // Both channels of a frame in one call where the current engine runs them side by side
    // (FZ-1, outside a crossfade): the same as processWithSource on each. False, and nothing
    // done, for every other engine.
    bool processStereo (float& left, float& right) noexcept
    {
        auto* engine = stereoFz1();

        if (engine == nullptr)
            return false;

        engine->processStereo (left, right);
        return true;
    }

    // True where processStereoFrame serves: outside a crossfade the S950, S1000, ASR-10, S760,
    // DSS-1 and EIII engines take both channels of a frame in one call. Stays so over a block, as
    // the mode changes only between blocks.
    bool runsStereoFrames() const noexcept
    {
        return (currentMode == s950Mode || currentMode == s1000Mode || currentMode == asr10Mode || currentMode == s760Mode
                || currentMode == dss1Mode || currentMode == e3Mode)
            && ! isCrossfading();
    }

    // Both channels of a frame where runsStereoFrames(): the same as processWithSource on each.
    void processStereoFrame (float& left, float& right) noexcept
    {
        if (currentMode == e3Mode)
            e3Analog.processStereo (left, right);
        else if (currentMode == s760Mode)
            s760.processStereo (left, right);
        else if (currentMode == asr10Mode)
            asr10.processStereo (left, right);
        else if (currentMode == dss1Mode)
            dss1.processStereo (left, right);
        else if (currentMode == s950Mode)
            s950.processStereo (left, right);
        else
            s1000.processStereo (left, right);
    }

    // The engine processStereo runs (FZ-1, outside a crossfade), for a caller that runs several
    // voices' engines together; null where it runs none.
    Fz1Karvo* stereoFz1() noexcept { return currentMode == fz1Mode && ! isCrossfading() ? &fz1 : nullptr; }

    // True where processWithSource gives every channel its E2 source unchanged (EII, outside a
    // crossfade): the voice may take both channels' E2 sources as they are.
    bool passesE2Source() const noexcept { return currentMode == e2Mode && ! isCrossfading(); }

    float processOutputStage (float y, int channel);

    // processOutputStage of both channels in place, the left one first, with the same results.
    // In the header so that the voice's per-frame call takes it in line.
    void processOutputStageStereo (float& left, float& right) noexcept;

    // The common case, MODERN without drive: every channel's sample passes unchanged and no
    // engine state moves.
    bool passesThrough() const noexcept { return currentMode == 0 && modern.isBypassed() && ! isCrossfading(); }

    KarvoEngine& engineFor (int mode) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const KarvoParameters& getParameters() const noexcept { return parameters; }
    int getCurrentMode() const noexcept { return currentMode; }
    int getPreviousMode() const noexcept { return previousMode; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    int getCrossfadePosition() const noexcept { return crossfadePosition; }
    bool isCrossfading() const noexcept { return previousMode != currentMode && crossfadePosition < crossfadeLength; }

    // True while the mode is current or is the one fading out.
    bool isModeAudible (int mode) const noexcept { return mode == currentMode || (isCrossfading() && mode == previousMode); }
    bool needsE2Source() const noexcept { return isModeAudible (e2Mode); }
    bool needsCmiSource() const noexcept { return isModeAudible (cmiMode); }

    // False while nothing audible takes the voice's plain sample: the E2 engine alone, fully wet.
    bool needsPlainSource() const noexcept { return ! (currentMode == e2Mode && ! isCrossfading() && e2.isFullyWet()); }

    E2Karvo& getE2Karvo() noexcept { return e2; }
    const E2Karvo& getE2Karvo() const noexcept { return e2; }
    E3AnalogKarvo& getE3AnalogKarvo() noexcept { return e3Analog; }
    const E3AnalogKarvo& getE3AnalogKarvo() const noexcept { return e3Analog; }
    CmiIixKarvo& getCmiIixKarvo() noexcept { return cmiIix; }
    const CmiIixKarvo& getCmiIixKarvo() const noexcept { return cmiIix; }

private:
    float processEngines (float x, float e2Source, float cmiSource, int channel);

    // One engine's sample; the E2 and CMI engines give the sources the voice made for them.
    // Called per sample: every engine class is final, so each case is a direct call.
    float engineOutput (int mode, float x, float e2Source, float cmiSource, int channel)
    {
        switch (mode)
        {
            case 0:      return modern.processSample (x, channel);
            case 1:      return s950.processSample (x, channel);
            case 2:      return s1000.processSample (x, channel);
            case fz1Mode: return fz1.processSample (x, channel);
            case 4:      return asr10.processSample (x, channel);
            case 5:      return s760.processSample (x, channel);
            case 6:      return dss1.processSample (x, channel);
            case e2Mode: return e2Source;
            case e3Mode: return e3Analog.processSample (x, channel);
            default:     return cmiSource;   // modes are kept within 0..9
        }
    }

    ModernKarvo modern;
    S950Karvo s950;
    S1000Karvo s1000;
    Fz1Karvo fz1;
    Asr10Karvo asr10;
    S760Karvo s760;
    KarvoDss1 dss1;
    E2Karvo e2;
    E3AnalogKarvo e3Analog;
    CmiIixKarvo cmiIix;

    KarvoParameters parameters;
    int currentMode = 0;
    int previousMode = 0;
    int crossfadeLength = 1;
    int crossfadePosition = 1;
    double sampleRate = 44100.0;

    // Revision and drive each engine last had while it was current. An engine fading out keeps
    // them: the incoming mode's values would change its algorithm or level mid-fade (an E2 or
    // CMI engine handed the EIII revision 2 would fall silent).
    std::array<int, numModes> heldRevision;
    std::array<float, numModes> heldDriveDb;
};

inline void KarvoManager::processOutputStageStereo (float& left, float& right) noexcept
{
    if (currentMode != e3Mode)
        return;

#if defined (__SSE2__)
    if (std::isfinite (left) && std::isfinite (right)) [[likely]]
    {
        // Each lane the scalar operations in the scalar order.
        const __m128 y = _mm_setr_ps (left, right, 0.0f, 0.0f);
        const __m128 gain = _mm_setr_ps (e3Analog.getOutputGain (0), e3Analog.getOutputGain (1), 0.0f, 0.0f);
        const __m128 mix = _mm_setr_ps (e3Analog.getOutputMix (0), e3Analog.getOutputMix (1), 0.0f, 0.0f);
        const __m128 four = _mm_set1_ps (4.0f), minusFour = _mm_set1_ps (-4.0f);
        const bool first = e3Analog.getEngineRevision() == 1;
        __m128 out;

        if (first)
        {
            const __m128 c = _mm_mul_ps (_mm_min_ps (four, _mm_max_ps (minusFour, y)), gain);
            const __m128 cubed = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.002f), c), c), c);
            out = _mm_add_ps (y, _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (c, cubed), y), mix));
        }
        else
        {
            out = _mm_add_ps (y, _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_mul_ps (gain, y), y), mix), _mm_set1_ps (0.0015f)));
        }

        // A lane that is not finite gives 0; the second revision clamps the others.
        const __m128 finite = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), out), _mm_set1_ps (3.4028235e38f));

        if (! first)
            out = _mm_min_ps (four, _mm_max_ps (minusFour, out));

        out = _mm_and_ps (finite, out);
        left = _mm_cvtss_f32 (out);
        right = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, 1));
        return;
    }
#endif

    left = processOutputStage (left, 0);
    right = processOutputStage (right, 1);
}

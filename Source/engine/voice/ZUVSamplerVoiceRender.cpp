// Rendering of a voice, in chunks of up to 64 frames, each in two passes: the voice's course
// (position and loops, envelopes, modulation, fades), then the sound (sample reads, filter
// controls, character engine, filter, reduction and pan); a held loop through the plain filter runs
// both in one. Every frame gets exactly the values a frame-by-frame loop would give it; the passes
// only let the common cases skip work.

#include "engine/voice/ZUVSamplerVoice.h"

#include "engine/kernels/AntiAliasKernel.h"
#include "engine/kernels/RoundHalfAway.h"
#include "engine/character/E2PlaybackEngine.h"
#include "engine/kernels/SampleSourceReader.h"
#include "engine/filters/ZUVFilterCatalog.h"
#include "engine/voice/LfoWaveValue.h"
#include "engine/voice/ZUVSamplerSound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

using enum LfoDestination;

// x clamped into [low, high], the lower bound winning when the range is empty.
double clampLowFirst (double x, double low, double high)
{
    return x < low ? low : std::min (x, high);
}

// phase - floor (phase) for phase >= 1, without the library call in the usual case (a phase
// below 2, where subtracting 1 is exact).
double wrapBelowOne (double phase) noexcept
{
    return phase < 2.0 ? phase - 1.0 : phase - std::floor (phase);
}

// fmod (phase, 2π), without the library call for a phase in [0, 4π) (where subtracting 2π once
// is exact, as fmod is).
double wrapPhase (double phase) noexcept
{
    if (phase >= 0.0 && phase < twoPi)
        return phase;

    if (phase >= twoPi && phase < 2.0 * twoPi)
        return phase - twoPi;

    return std::fmod (phase, twoPi);
}

template <typename Channels>
void storeFrame (Channels& y, int frame, std::array<float, 2> values) noexcept
{
    y[0][(size_t) frame] = values[0];
    y[1][(size_t) frame] = values[1];
}

float finiteOr (float value, float fallback)
{
    return std::isfinite (value) ? value : fallback;
}

// A looping position's wrap (the forward loops, modes 1 and 4) or turn (ping-pong, mode 2) as it
// moves in `direction`; true when it turned. Any other mode leaves it alone.
[[gnu::always_inline]] inline bool wrapInLoop (int mode, double& position, int& direction, double ls, double le,
                                               double loopLength) noexcept
{
    if (mode == 1 || mode == 4)
    {
        if (position >= le)
            position = ls + std::fmod (position - le, loopLength);
    }
    else if (mode == 2)
    {
        if (direction > 0 && position >= le)
        {
            position = (le - 1.0) - std::fmod (position - le, loopLength);
            direction = -1;
            return true;
        }

        if (direction < 0 && position <= ls)
        {
            position = ls + 1.0 + std::fmod (ls - position, loopLength);
            direction = 1;
            return true;
        }
    }

    return false;
}

// Antiderivative of tanh, for the alias-suppressed drive.
double logCosh2 (double z)
{
    const double a = std::abs (z);
    return a + std::log1p (std::exp (-2.0 * a));
}

#if defined (__SSE2__)
// roundHalfAway (v * scale) * step in each lane.
[[gnu::always_inline]] inline __m128 quantiseLanes (__m128 v, __m128 scale, __m128 step) noexcept
{
    const __m128 signBit = _mm_set1_ps (-0.0f), limit = _mm_set1_ps (8388608.0f);
    v = _mm_mul_ps (v, scale);
    const __m128 inRange = _mm_cmplt_ps (_mm_andnot_ps (signBit, v), limit);   // false for NaN
    const __m128 u = _mm_and_ps (v, inRange);
    const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (u));
    const __m128 fraction = _mm_sub_ps (u, whole);
    const __m128 sum = _mm_add_ps (whole, _mm_cvtepi32_ps (_mm_cvttps_epi32 (_mm_add_ps (fraction, fraction))));
    // A sum that is not 0 has the sign of u already; a 0 takes it from u (so -0.3 gives -0). A
    // lane out of range rounds its 0 to +0, which v replaces.
    const __m128 rounded = _mm_or_ps (sum, _mm_and_ps (signBit, u));
    return _mm_mul_ps (_mm_or_ps (rounded, _mm_andnot_ps (inRange, v)), step);
}

// destination + v limited to ±4, a lane that is not finite counting as 0.
[[gnu::always_inline]] inline __m128 addLimitedLanes (__m128 destination, __m128 v) noexcept
{
    v = _mm_and_ps (v, _mm_cmpeq_ps (_mm_sub_ps (v, v), _mm_setzero_ps()));   // x - x is 0 only when finite
    return _mm_add_ps (destination, _mm_min_ps (_mm_max_ps (v, _mm_set1_ps (-4.0f)), _mm_set1_ps (4.0f)));
}
#endif

float addLimited (float destination, float value) noexcept
{
    return destination + (std::isfinite (value) ? juce::jlimit (-4.0f, 4.0f, value) : 0.0f);
}

// values[i] = roundHalfAway (values[i] * scale) * step, four at a time where SSE2 is there.
void quantise (float* values, int count, float scale, float step) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const __m128 scale4 = _mm_set1_ps (scale), step4 = _mm_set1_ps (step);

    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (values + i, quantiseLanes (_mm_loadu_ps (values + i), scale4, step4));
#endif

    for (; i < count; ++i)
        values[i] = roundHalfAway (values[i] * scale) * step;
}

// destination[i] += values[i] limited to ±4, a value that is not finite counting as 0; four at a
// time where SSE2 is there.
void addLimited (float* destination, const float* values, int count) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (destination + i, addLimitedLanes (_mm_loadu_ps (destination + i), _mm_loadu_ps (values + i)));
#endif

    for (; i < count; ++i)
        destination[i] = addLimited (destination[i], values[i]);
}

// quantise, then the level and a fixed gain, then addLimited: the same values in one pass.
[[gnu::always_inline]] inline void addQuantisedLevelled (float* destination, const float* values, const float* level,
                                                         float gain, int count, float scale, float step) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const __m128 scale4 = _mm_set1_ps (scale), step4 = _mm_set1_ps (step), gain4 = _mm_set1_ps (gain);

    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_mul_ps (_mm_mul_ps (gain4, quantiseLanes (_mm_loadu_ps (values + i), scale4, step4)),
                                     _mm_loadu_ps (level + i));
        _mm_storeu_ps (destination + i, addLimitedLanes (_mm_loadu_ps (destination + i), v));
    }
#endif

    for (; i < count; ++i)
        destination[i] = addLimited (destination[i], gain * (roundHalfAway (values[i] * scale) * step) * level[i]);
}

#if defined (__SSE2__)
[[gnu::target ("avx")]] void addQuantisedLevelledAvx (float* destination, const float* values, const float* level,
                                                      float gain, int count, float scale, float step) noexcept
{
    addQuantisedLevelled (destination, values, level, gain, count, scale, step);
}

void addQuantisedLevelledSse (float* destination, const float* values, const float* level, float gain, int count,
                              float scale, float step) noexcept
{
    addQuantisedLevelled (destination, values, level, gain, count, scale, step);
}
#endif

std::pair<float, float> panGains (float panPosition)
{
    const float angle = panPosition < -1.0f ? 0.0f : (std::min (panPosition, 1.0f) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    return { std::cos (angle), std::sin (angle) };
}
} // namespace

//==============================================================================
void ZUVSamplerVoice::setModulation (const VoiceModulation& modulation)
{
    lfoDestination = modulation.destinations;
    modWheel = juce::jlimit (0.0f, 1.0f, modulation.modWheel);
}

void ZUVSamplerVoice::setFilterControls (const FilterControls& controls)
{
    karvo.setFilterControls (controls.cutoffHz, controls.resonance);
    setFilter (controls.sampleRate, controls.cutoffHz, controls.resonance, indexOf (controls.type));
}

void ZUVSamplerVoice::setLfoOscillators (const LfoOscillators& oscillators)
{
    for (size_t n = 0; n < oscillators.size(); ++n)
    {
        const auto& lfo = oscillators[n];
        lfoRetrigger[n] = lfo.retrigger;
        lfoStartPhase[n] = lfo.startPhase;
        lfoWaveform[n] = lfo.wave;
        lfoIncrement[n] = lfo.increment;
        lfoDepth[n] = lfo.depth;

        // A retriggered LFO runs on from the phase its note start gave it.
        if (! lfo.retrigger)
            lfoPhase[n] = lfo.phase;
    }
}

void ZUVSamplerVoice::setPan (float newPan)
{
    panParameter = newPan < -1.0f ? -1.0f : std::min (newPan, 1.0f);
}

void ZUVSamplerVoice::setCharacter (float drive, int bitsChoice, float rate)
{
    characterDrive = juce::jlimit (0.0f, 99.0f, drive);
    bitDepth = bitsChoice < 1 ? 8 : (bitsChoice == 1 ? 12 : 16);
    characterRate = rate < 16000.0f ? 16000.0f : (rate > 44100.0f ? 44100.0f : rate);
}

float ZUVSamplerVoice::lfoValue (int lfo, int sampleIndex) const noexcept
{
    const auto n = (size_t) lfo;
    const double phi = lfoPhase[n] + (lfoRetrigger[n] ? 0.0 : (double) sampleIndex * lfoIncrement[n]);
    const double raw = lfoWaveValue (lfoWaveform[n], phi);

    float value = (float) raw * lfoDepth[n];

    if (lfoDestination[n] == velocityToDepth)
        value *= velocity;

    return value;
}

//==============================================================================
// What stays fixed over a block.
struct ZUVSamplerVoice::BlockValues
{
    const juce::AudioBuffer<float>* buffer = nullptr;
    double sourceRate = 44100.0;
    int frames = 0, sourceChannels = 0, outputChannels = 0;
    double length = 0.0, rate = 0.0, flooredRate = 0.0;

    // Playable range and loop, in frames.
    double s = 0.0, e = 0.0, ls = 0.0, le = 0.0, loopLength = 1.0;
    int mode = 0;
    LoopCrossfade crossfade;
    bool onceLike = false;
    double fadeEnd = 0.0, fadeSpan = 1.0, edge = 8.0, sliceEdge = 0.0;

    float amplitudeVelocity = 0.0f;
    int blockMode = 0;
    float quantiser = 1.0f, quantiserStep = 1.0f;
    double holdStep = 1.0;

    float panBase = 0.0f;
    bool panPerSample = false;
    bool pitchPerSample = false;
    double blockRatio = 1.0;
    double vibratoStep = 0.0;

    float velocityCutoff = 1.0f, eiiKeyFactor = 1.0f, fullKeyFactor = 1.0f, brightnessFactor = 1.0f;
    float settledCutoff = 0.0f;

    int kernelLow = 0, kernelHigh = 0;
    AntiAliasKernel::InteriorRange interior { 0, 0 };   // positions read without building a kernel
    const float* channelData[2] {};            // the source's channels; the second only when read
    AntiAliasKernel::Slices slices { 1.0 };    // for the block's pitch
    SourceReadBounds readBounds;
    const SampleSourceReader* readers[2] {};   // each rendered channel's source, for the E2 and CMI stages
    std::optional<SampleSourceReader> sourceReaders[2];

    bool filterRuns = false, readsFilterEnvelope = false, anyLfo = false;
    bool wantsE2 = false, wantsCmi = false;
    bool stereoEngine = false;   // the character engine takes both channels of a frame in one call
    bool fz1Stereo = false;      // runsFz1Stereo

    // What the character engines were last sent; the first frame of a block always sends.
    bool firstFrame = true;
    float sentDriveDb = 0.0f, sentCutoff = 0.0f, sentResonance = 0.0f;
    float askedCutoff = 0.0f, askedResonance = 0.0f;   // the filter controls last asked for
};

// The course of up to maxFrames frames, as the later passes need it.
struct ZUVSamplerVoice::FrameChunk
{
    static constexpr int maxFrames = 64;

    using Channels = std::array<std::array<float, maxFrames>, 2>;

    Channels source;                                       // source values, before the read gain
    Channels lfo;                                          // LFO values (0 for no destination)
    Channels panGain;
    std::array<float, maxFrames> filterEnvelope;          // 0..1, where the filter reads one
    std::array<float, maxFrames> level, fade, startRamp;
    std::array<double, maxFrames> readPosition, ratio;
    std::array<bool, maxFrames> crossfaded;               // within the loop crossfade
    std::array<double, maxFrames> partnerWeight, partnerPosition;
    std::array<bool, maxFrames> takeNewValue;
    std::array<bool, maxFrames> silent;                    // past the end: controls only, no sound
    bool anySilent = false;
    bool plainSourceHeard = true;                          // else the source values are left at 0

    // On a steady course every frame has these pan gains and no fade or start ramp (the arrays
    // above are then not filled).
    bool steadyGains = false;
    std::array<float, 2> steadyPanGain {};
};

// A chunk's sound on its way: the frames made so far and what the reduction needs of them.
struct ZUVSamplerVoice::ChunkSound
{
    FrameChunk::Channels y;
    std::array<float, FrameChunk::maxFrames> driveAmounts;
    int next = 0;             // the first frame soundFrames still has to make
    bool anyDrive = false;

    // The filter and drive controls, stepped frame by frame until they settle (see controlFrame).
    bool controlsCanSettle = false, controlsSettled = false;
    float driveAmount = 0.0f;
};

void ZUVSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    BlockValues b;

    if (beginBlock (b, output))
        renderChunks (b, output, startSample, numSamples);
}

// What stays fixed over the block; false when the voice has nothing to render (it may have
// been cleared).
bool ZUVSamplerVoice::beginBlock (BlockValues& b, const juce::AudioBuffer<float>& output)
{
    const bool holding = stopAtEnd && ! endReached;
    const auto* zone = playingZone;
    const juce::AudioBuffer<float>* buffer = zone != nullptr ? zone->sampleBuffer.get() : nullptr;

    if (buffer == nullptr)
    {
        clearVoice();
        return false;
    }

    const bool alive = rolandLayer ? (holding || tvaEnvelope.active) : (ampEnvelope.isActive() || holding);

    if (! alive && stopFadeCounter <= 0)
    {
        clearVoice();
        return false;
    }
    b.buffer = buffer;
    b.sourceRate = zone->sourceRate;
    b.frames = buffer->getNumSamples();
    b.sourceChannels = buffer->getNumChannels();
    b.outputChannels = std::min (2, output.getNumChannels());

    if (b.outputChannels < 1)
        return false;

    // A zone without audio can never advance its envelope: the voice would never end.
    if (b.frames < 1 || b.sourceChannels < 1)
    {
        clearVoice();
        return false;
    }

    b.length = b.frames;
    b.rate = getSampleRate();
    b.flooredRate = std::max (b.rate, 22050.0);

    // Playable range and loop, in frames.
    const double length = b.length;
    double s = slicePlayback ? sliceStartFrame : sampleRangeStart * length;
    double e = std::min (slicePlayback ? sliceEndFrame : sampleRangeEnd * length, length);

    if (e < s + 1.0)
        e = s + 1.0;

    const double ls = clampLowFirst (activeLoopStart * length, s, e - 1.0);
    const double le = clampLowFirst (activeLoopEnd * length, ls + 1.0, e);
    b.s = s;
    b.e = e;
    b.ls = ls;
    b.le = le;
    b.loopLength = std::max (le - ls, 1.0);

    // A Roland ping-pong loop without span cannot move: it plays as no loop.
    b.mode = activeMode;

    if (b.mode == 2 && rolandLayer && (le - 1.0) - ls <= 0.0)
        b.mode = 0;

    const int mode = b.mode;
    const bool loopCrossfades = mode == 1 || (mode == 4 && ! loopReleased);
    b.crossfade = LoopCrossfade::make (s, ls, le, loopCrossfades ? std::min (0.5 * b.loopLength, 128.0) : 0.0);

    // Nothing in a block releases the loop except the end that finishes the voice.
    b.onceLike = mode == 0 || mode == 5 || (mode == 4 && loopReleased);
    const bool spanToLoopEnd = mode == 1 || mode == 2 || (mode == 4 && ! loopReleased);
    b.fadeEnd = spanToLoopEnd ? le : e;
    b.fadeSpan = std::max (b.fadeEnd - s, 1.0);
    b.edge = juce::jlimit (8.0, 96.0, e - s);
    b.sliceEdge = std::min (0.5 * (e - s), 128.0);

    b.amplitudeVelocity = (velocityToAmplitude * velocity + 1.0f - velocityToAmplitude) * velocity;
    b.blockMode = karvo.getCurrentMode();
    b.quantiser = std::exp2 ((float) (bitDepth - 1));
    b.quantiserStep = 1.0f / b.quantiser;   // a power of two: multiplying is exact
    // At its top value the character rate means no rate reduction at any host rate.
    b.holdStep = characterRate >= 44100.0f ? 1.0 : characterRate / b.flooredRate;
    characterDriveSmoother.setTarget (characterDrive);

    b.panBase = velocityToPan * (velocity - 0.5f) + panParameter + zonePanValue;
    b.panPerSample = lfoDestination[0] == pan || lfoDestination[1] == pan;

    b.pitchPerSample = lfoDestination[0] == pitch || lfoDestination[1] == pitch
                    || modWheel > 0.0f || pressure > 0.0f || glideSamplesLeft > 0;
    b.blockRatio = std::exp2 (pitchBend / 12.0) * pitchRatio;
    b.vibratoStep = 10.0 * juce::MathConstants<double>::pi / b.flooredRate;

    b.velocityCutoff = std::exp2 ((velocity - 0.5f) * 5.0f * velocityToCutoff);
    const float keyOffset = (float) (noteNumber - rootNote);
    b.eiiKeyFactor = std::exp2 (eiiKeyTracking * keyOffset / 12.0f + eiiCutoffVariation);
    b.fullKeyFactor = std::exp2 (keyOffset / 12.0f);
    b.brightnessFactor = std::exp2 ((brightness - 0.5f) * 2.0f);
    // The cutoff a settled smoother gives (its target does not move during a block).
    b.settledCutoff = cutoffSmoother.logDomain ? std::exp (cutoffSmoother.target) : cutoffSmoother.target;

    const bool useKernelBounds = slicePlayback || rolandLayer;
    // Truncated within the buffer: a tone's frame numbers are not checked against its zone.
    b.kernelLow = useKernelBounds ? (int) std::clamp (s, 0.0, length) : 0;
    b.kernelHigh = useKernelBounds ? (int) std::clamp (e, 0.0, length) : b.frames;
    b.readBounds = { s, e, b.kernelLow, b.kernelHigh, ls, le, b.crossfade.length };
    // The frames a kernel may touch.
    b.interior = { std::max (b.kernelLow, 0), (b.kernelHigh >= 0 && b.kernelHigh < b.frames ? b.kernelHigh : b.frames) - 1 };
    b.channelData[0] = buffer->getReadPointer (0);
    b.channelData[1] = b.outputChannels > 1 && b.sourceChannels > 1 ? buffer->getReadPointer (1) : nullptr;

    if (! b.pitchPerSample)
        b.slices = AntiAliasKernel::Slices (b.blockRatio);

    // A mono zone feeds both channels through one reader, so the E2 stage converts each tick once.
    b.sourceReaders[0].emplace (*buffer, 0, b.readBounds);
    b.sourceReaders[1].emplace (*buffer, b.sourceChannels > 1 ? 1 : 0, b.readBounds);
    b.readers[0] = &*b.sourceReaders[0];
    b.readers[1] = &*b.sourceReaders[b.sourceChannels > 1 ? 1 : 0];

    b.filterRuns = biquads.getStageCount() > 0 || filterType >= indexOf (FilterType::s950); // the machines' own filters
    b.readsFilterEnvelope = b.filterRuns && filterEnvelopeEnabled;
    b.anyLfo = (lfoDestination[0] != none && lfoDestination[0] != velocityToDepth)
            || (lfoDestination[1] != none && lfoDestination[1] != velocityToDepth);
    b.wantsE2 = karvo.needsE2Source();
    b.wantsCmi = karvo.needsCmiSource();
    // Noise and the CMI tracking filter run between one channel's engine and the next.
    b.stereoEngine = b.outputChannels > 1 && karvo.runsStereoFrames() && ! (noiseLevel > 0.0f)
                  && filterType != zuvFilterTypes::cmiTracking;
    b.fz1Stereo = runsFz1Stereo (b);

    if (! std::isfinite (position))
        position = s;

    // Brought into the range only from behind. A position past the end it is moving toward has
    // just crossed it with the last step of the previous block and waits for this block's end,
    // wrap or turn test; clamping it would replay a frame and shift the loop's phase whenever a
    // block starts there. Every such test copes with any overshoot, and reads clamp on their own.
    position = direction < 0 ? std::min (position, e - 1.0) : std::max (position, s);
    return true;
}

void ZUVSamplerVoice::renderChunks (BlockValues& b, juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    FrameChunk chunk;
    ChunkSound sound;

    for (int done = 0; done < numSamples;)
    {
        const int wanted = std::min (FrameChunk::maxFrames, numSamples - done);
        bool voiceEnds = false;
#if defined (__SSE2__)
        const int count = runsSteadyPlain (b) ? steadyPlainChunk (b, chunk, sound, wanted, voiceEnds)
                                              : startChunk (b, chunk, sound, startSample + done, wanted, voiceEnds);
#else
        const int count = startChunk (b, chunk, sound, startSample + done, wanted, voiceEnds);
#endif
        soundFrames (b, chunk, sound, count);

        if (! finishChunk (b, chunk, sound, count, output, startSample + done, voiceEnds))
            return;

        done += wanted;
    }
}

// The voices, the same as rendering one after the other: chunk by chunk, each voice's output is
// added after the one before it, and their per-frame sound runs side by side, where their filters
// can share their chains of dependent steps.
void ZUVSamplerVoice::renderGroup (ZUVSamplerVoice* const* voices, int numVoices, juce::AudioBuffer<float>& output,
                                   int startSample, int numSamples)
{
    jassert (numVoices == 2 || numVoices == 4 || numVoices == maxGroup);
    std::array<BlockValues, maxGroup> b;
    bool allRender = true;
    bool renders[maxGroup] {};

    for (int v = 0; v < numVoices; ++v)
    {
        renders[v] = voices[v]->beginBlock (b[(size_t) v], output);
        allRender = allRender && renders[v];
    }

    if (! allRender)
    {
        for (int v = 0; v < numVoices; ++v)
            if (renders[v])
                voices[v]->renderChunks (b[(size_t) v], output, startSample, numSamples);

        return;
    }

    std::array<FrameChunk, maxGroup> c;
    std::array<ChunkSound, maxGroup> s;
    std::array<int, maxGroup> counts {};

    for (int done = 0; done < numSamples;)
    {
        const int wanted = std::min (FrameChunk::maxFrames, numSamples - done);
        bool ends[maxGroup] {}, goesOn[maxGroup] {};
        bool allGoOn = true;

        for (size_t v = 0; v < (size_t) numVoices; ++v)
            counts[v] = voices[v]->startChunk (b[v], c[v], s[v], startSample + done, wanted, ends[v], true);

        if (numVoices == maxGroup)
            soundFrameGroup<maxGroup> (voices, b.data(), c.data(), s.data(), counts.data());
        else if (numVoices == 4)
            soundFrameGroup<4> (voices, b.data(), c.data(), s.data(), counts.data());
        else
            soundFrameGroup<2> (voices, b.data(), c.data(), s.data(), counts.data());

        for (size_t v = 0; v < (size_t) numVoices; ++v)
        {
            goesOn[v] = voices[v]->finishChunk (b[v], c[v], s[v], counts[v], output, startSample + done, ends[v]);
            allGoOn = allGoOn && goesOn[v];
        }

        done += wanted;

        if (! allGoOn)
        {
            for (size_t v = 0; v < (size_t) numVoices; ++v)
                if (goesOn[v])
                    voices[v]->renderChunks (b[v], output, startSample + done, numSamples - done);

            return;
        }
    }
}

int ZUVSamplerVoice::startChunk (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int firstSample, int wanted,
                                 bool& voiceEnds, bool controlsFrameByFrame) noexcept
{
    const int count = advanceFrames (b, chunk, firstSample, wanted, voiceEnds);
    beginSound (b, chunk, sound, count, controlsFrameByFrame);

    // The frames beginSound left.
    if (! controlsFrameByFrame && runsCmiAlone (b))
        cmiFrames (b, chunk, sound, count);

    return count;
}

// Adds the chunk's frames to the output; false when the voice ended with them.
bool ZUVSamplerVoice::finishChunk (BlockValues& b, const FrameChunk& chunk, ChunkSound& sound, int count,
                                   juce::AudioBuffer<float>& output, int firstSample, bool voiceEnds)
{
    float* destination[2] = { output.getWritePointer (0, firstSample),
                              b.outputChannels > 1 ? output.getWritePointer (1, firstSample) : nullptr };
    finishSound (b, chunk, sound, count, destination);

    if (voiceEnds)
    {
        clearVoice();
        return false;
    }

    return true;
}

// The source value of one sounding frame, with the loop crossfade's blend.
inline std::array<float, 2> ZUVSamplerVoice::readFrame (const BlockValues& b, const FrameChunk& chunk, size_t J) noexcept
{
    // At a steady pitch the block's slices serve every frame.
    return b.pitchPerSample ? readFrameWith (b, chunk, J, AntiAliasKernel::Slices (chunk.ratio[J]))
                            : readFrameWith (b, chunk, J, b.slices);
}

inline std::array<float, 2> ZUVSamplerVoice::readFrameWith (const BlockValues& b, const FrameChunk& chunk, size_t J,
                                                            const AntiAliasKernel::Slices& slices) noexcept
{
    const double ratio = chunk.ratio[J];
    auto source = readSource (b, slices, chunk.readPosition[J], ratio);

    if (chunk.crossfaded[J])
    {
        const double w = chunk.partnerWeight[J];
        const auto other = readSource (b, slices, chunk.partnerPosition[J], ratio);

        for (size_t ch = 0; ch < (size_t) b.outputChannels; ++ch)
            source[ch] = (float) ((1.0 - w) * source[ch] + w * other[ch]);
    }

    return source;
}

// readFrame out of line and marked rare: loops that read the usual frames inline then keep their
// own values in registers rather than saving them around a call on every frame.
std::array<float, 2> ZUVSamplerVoice::readUnusualFrame (const BlockValues& b, const FrameChunk& chunk, size_t J) noexcept
{
    return readFrame (b, chunk, J);
}

#if defined (__SSE2__)
// The usual frame: a source at the block's pitch, outside the crossfade and away from the edges.
// What its read takes is copied out of the block's values, which the loops' stores could
// otherwise alias.
struct ZUVSamplerVoice::UsualFrameReader
{
    explicit UsualFrameReader (const BlockValues& b) noexcept
        : slices (b.slices), interior (b.interior), left (b.channelData[0]), right (b.channelData[1]),
          // A mono source is heard on both channels of a stereo output, and on the first alone.
          secondChannel (_mm_castsi128_ps (b.channelData[1] != nullptr || b.outputChannels > 1
                                               ? _mm_set1_epi32 (-1) : _mm_set_epi32 (0, 0, -1, -1))),
          usable (! b.pitchPerSample)
    {
    }

    // readFrame of frame J in lanes { left, left, right, right }; false, and nothing read, for a
    // frame that is not a usual one. stereoSource: whether right is there, for loops that choose
    // once.
    template <bool stereoSource>
    [[gnu::always_inline]] bool read (const FrameChunk& chunk, size_t J, __m128& lanes) const noexcept
    {
        return usable && ! chunk.crossfaded[J] && readAt<stereoSource> (chunk.readPosition[J], lanes);
    }

    // read of a frame outside the crossfade at a read position.
    template <bool stereoSource>
    [[gnu::always_inline]] bool readAt (double position, __m128& lanes) const noexcept
    {
        if (! interior.contains (position))
            return false;

        lanes = readInside<stereoSource> (position);
        return true;
    }

    // readAt at a position the interior range contains.
    template <bool stereoSource>
    [[gnu::always_inline]] __m128 readInside (double position) const noexcept
    {
        __m128 lanes;

        if constexpr (stereoSource)
        {
            lanes = AntiAliasKernel::readLanesInside (slices, left, right, position);
        }
        else
        {
            lanes = readMonoInside (position);
        }

        // finiteOr in lanes (x - x is 0 exactly for a finite x).
        return _mm_and_ps (lanes, _mm_cmpeq_ps (_mm_sub_ps (lanes, lanes), _mm_setzero_ps()));
    }

    // readInside's read of a mono source, out of line: whether the loops that inline readInside
    // inline it too would otherwise turn on the size of everything else in this file.
    [[gnu::noinline]] __m128 readMonoInside (double position) const noexcept
    {
        float value, unused;
        AntiAliasKernel::readInterior (slices, left, nullptr, position, interior, value, unused);
        return _mm_and_ps (_mm_set1_ps (value), secondChannel);
    }

    // readFrame of frame J in lanes { left, left, right, right }: a usual frame inline, any other
    // out of line.
    template <bool stereoSource>
    [[gnu::always_inline]] __m128 frame (const BlockValues& b, const FrameChunk& chunk, size_t J) const noexcept
    {
        __m128 lanes;

        if (read<stereoSource> (chunk, J, lanes))
            return lanes;

        return unusualFrame (b, chunk, J);
    }

    // readUnusualFrame in lanes { left, left, right, right }.
    static __m128 unusualFrame (const BlockValues& b, const FrameChunk& chunk, size_t J) noexcept
    {
        const auto source = readUnusualFrame (b, chunk, J);
        return _mm_set_ps (source[1], source[1], source[0], source[0]);
    }

    // loop (std::true_type()) for a stereo source, else loop (std::false_type()): a loop over the
    // frames chooses the layout once.
    template <typename Loop>
    [[gnu::always_inline]] void withSourceLayout (Loop&& loop) const
    {
        if (right != nullptr)
            loop (std::true_type());
        else
            loop (std::false_type());
    }

    const AntiAliasKernel::Slices slices;
    const AntiAliasKernel::InteriorRange interior;
    const float* const left;
    const float* const right;
    const __m128 secondChannel;
    const bool usable;
};
#endif

// The source values of the chunk's sounding frames first .. end - 1.
void ZUVSamplerVoice::readFrames (const BlockValues& b, FrameChunk& chunk, int first, int end) noexcept
{
    if (! chunk.plainSourceHeard)
    {
        for (auto& channel : chunk.source)
            std::fill (channel.begin() + first, channel.begin() + end, 0.0f);

        return;
    }

#if defined (__SSE2__)
    const UsualFrameReader usual (b);

    usual.withSourceLayout ([&] (auto stereoSource)
    {
        for (int j = first; j < end; ++j)
        {
            const auto J = (size_t) j;

            if (chunk.silent[J])
                continue;

            __m128 lanes;

            if (usual.read<stereoSource()> (chunk, J, lanes))
            {
                chunk.source[0][J] = _mm_cvtss_f32 (lanes);
                chunk.source[1][J] = _mm_cvtss_f32 (_mm_movehl_ps (lanes, lanes));
                continue;
            }

            const auto source = readUnusualFrame (b, chunk, J);
            chunk.source[0][J] = source[0];
            chunk.source[1][J] = source[1];
        }
    });
#else
    for (int j = first; j < end; ++j)
    {
        const auto J = (size_t) j;

        if (chunk.silent[J])
            continue;

        const auto source = readFrame (b, chunk, J);
        chunk.source[0][J] = source[0];
        chunk.source[1][J] = source[1];
    }
#endif
}

inline std::array<float, 2> ZUVSamplerVoice::readSource (const BlockValues& b, const AntiAliasKernel::Slices& slices,
                                                  double position, double ratio) noexcept
{
    std::array<float, 2> source {};

    if (! AntiAliasKernel::readInterior (slices, b.channelData[0], b.channelData[1], position, b.interior,
                                         source[0], source[1]))
        return readSourceNearEdges (b, position, ratio);

    source[0] = finiteOr (source[0], 0.0f);
    source[1] = b.channelData[1] != nullptr ? finiteOr (source[1], 0.0f) : (b.outputChannels > 1 ? source[0] : 0.0f);
    return source;
}

// Kept out of line: the whole kernel is only needed within a few frames of the range's edges.
std::array<float, 2> ZUVSamplerVoice::readSourceNearEdges (const BlockValues& b, double position, double ratio) noexcept
{
    std::array<float, 2> source {};
    const AntiAliasKernel kernel (b.frames, position, ratio, b.kernelLow, b.kernelHigh);
    source[0] = finiteOr (kernel.read (*b.buffer, 0), 0.0f);

    if (b.outputChannels > 1)
        source[1] = b.sourceChannels > 1 ? finiteOr (kernel.read (*b.buffer, 1), 0.0f) : source[0];

    return source;
}

// Retriggered LFO phases move on with every frame, modulating or not; frames steps in turn.
inline void ZUVSamplerVoice::stepRetriggeredLfos (int frames) noexcept
{
    for (size_t n = 0; n < 2; ++n)
        if (lfoRetrigger[n])
            for (int k = 0; k < frames; ++k)
                lfoPhase[n] = wrapPhase (lfoPhase[n] + lfoIncrement[n]);
}

// A held note that loops with nothing modulated, no fade running and no glide is the common
// case; its frames skip every test of what cannot happen to them.
bool ZUVSamplerVoice::isSteady (const BlockValues& b) const noexcept
{
    return ! rolandLayer && ! b.anyLfo && ! b.pitchPerSample && ! b.panPerSample && ! b.onceLike && b.mode != 3
        && startFadeCounter == 0 && stopFadeCounter == 0 && ! slicePlayback && ! endReached && glideSamplesLeft == 0
        && ! (fadeInFraction > 0.0f) && ! (fadeOutFraction > 0.0f);
}

int ZUVSamplerVoice::advanceFrames (const BlockValues& b, FrameChunk& chunk, int firstSample, int count,
                                    bool& voiceEnds) noexcept
{
    return isSteady (b) ? advanceFrames<true> (b, chunk, firstSample, count, voiceEnds)
                        : advanceFrames<false> (b, chunk, firstSample, count, voiceEnds);
}

#if defined (__SSE2__)
// A steady course through the plain cascade, with settled controls that drive nothing and no
// rate reduction: the most common chunk by far. Its course, reads and filter run in one loop.
bool ZUVSamplerVoice::runsSteadyPlain (const BlockValues& b) const noexcept
{
    return b.outputChannels > 1 && runsPlainCascade (b) && ! b.readsFilterEnvelope && b.holdStep >= 1.0 && isSteady (b)
        && controlsAreSettled (b.blockMode) && ! (characterDriveSmoother.getValue() / 99.0f > 0.0f);
}
#endif

// The sound of a frame is its source through the biquad cascade alone: no character engine
// (MODERN without drive passes it through), no noise, no source stage and no other filter.
bool ZUVSamplerVoice::runsPlainCascade (const BlockValues& b) const noexcept
{
    return karvo.passesThrough() && ! (noiseLevel > 0.0f) && ! b.wantsE2 && ! b.wantsCmi && b.blockMode != KarvoManager::e3Mode
        && filterType != zuvFilterTypes::eiiAnalog && filterType != zuvFilterTypes::eiiiAnalog
        && filterType != zuvFilterTypes::cmiTracking;
}

#if defined (__SSE2__)

bool ZUVSamplerVoice::runsWidestLanes() const noexcept
{
    return laneWidth == LaneWidth::widest && avxAvailable();
}

// What startChunk and soundFrames make of such a chunk (advanceFrames<true> and settleSound's
// plain cascade, with the same operations per frame), in one pass.
int ZUVSamplerVoice::steadyPlainChunk (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count,
                                       bool& voiceEnds) noexcept
{
    return runsWidestLanes() ? steadyPlainChunkAvx (b, chunk, sound, count, voiceEnds)
                             : steadyPlainChunkSse (b, chunk, sound, count, voiceEnds);
}

// The same code in AVX encodings, whose three-operand forms save most of the register copies.
[[gnu::target ("avx")]] int ZUVSamplerVoice::steadyPlainChunkAvx (BlockValues& b, FrameChunk& chunk, ChunkSound& sound,
                                                                  int count, bool& voiceEnds) noexcept
{
    return runSteadyPlainChunk (b, chunk, sound, count, voiceEnds);
}

int ZUVSamplerVoice::steadyPlainChunkSse (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count,
                                          bool& voiceEnds) noexcept
{
    return runSteadyPlainChunk (b, chunk, sound, count, voiceEnds);
}

inline int ZUVSamplerVoice::runSteadyPlainChunk (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count,
                                                 bool& voiceEnds) noexcept
{
    // The block's first frame sends its controls to the engines. They are settled, so stepping
    // them changes nothing, and nothing in the course feeds them: they can go first.
    if (b.firstFrame)
        applyFrameControls (b, chunk, 0);

    const int mode = b.mode;
    const double s = b.s, e = b.e, ls = b.ls, le = b.le, loopLength = b.loopLength;
    const double holdStep = b.holdStep, ratio = b.blockRatio;
    const float amplitudeVelocity = b.amplitudeVelocity, voiceLevel = level;
    const LoopCrossfade crossfade = b.crossfade;
    const bool heldAtFull = stopAtEnd && ! zoneAmpEnvelopeActive;
    const auto [leftGain, rightGain] = panGains (b.panBase);
    chunk.anySilent = false;
    chunk.steadyGains = true;
    chunk.steadyPanGain = { leftGain, rightGain };
    chunk.plainSourceHeard = true;
    sound.anyDrive = false;
    sound.driveAmount = 0.0f;

    const UsualFrameReader usual (b);

    // The envelope first: nothing else in the chunk feeds it, and it tells how many frames sound.
    // It can only end in its release, whose values stay above 0 up to the frame that ends it with
    // a 0; the frame after that finds it idle and ends the voice. Once idle it gives 0.
    int sounding = count;
    auto& levels = chunk.level;

    if (heldAtFull)
    {
        std::fill (levels.begin(), levels.begin() + count, 1.0f);
    }
    else if (! ampEnvelope.isActive())
    {
        sounding = 0;
    }
    else
    {
        std::fill (levels.begin(), levels.begin() + count, 1.0f);
        float* channels[] = { levels.data() };
        juce::AudioBuffer<float> amplitudes (channels, 1, count);
        ampEnvelope.applyEnvelopeToBuffer (amplitudes, 0, count);

        if (! ampEnvelope.isActive())
            sounding = std::min (count, (int) (std::find (levels.begin(), levels.begin() + count, 0.0f) - levels.begin()) + 1);
    }

    for (size_t n = 0; n < (size_t) sounding; ++n)
        levels[n] = levels[n] * amplitudeVelocity * voiceLevel;

    // Where the usual read needs no clamp, no crossfade and no edge: one test per frame.
    const double usualLow = std::max (s, usual.interior.low);
    const double usualHigh = std::min ({ e - 1.0, usual.interior.high, crossfade.length > 0.0 ? crossfade.fadeStart : e });

    double playPosition = position;
    int travel = direction;
    double step = travel * ratio;
    const __m128 gain = _mm_set1_ps (sourceReadGain);

    usual.withSourceLayout ([&] (auto stereoSource) __attribute__ ((always_inline))
    {
        biquads.processStereoLanes (sound.y[0].data(), sound.y[1].data(), sounding, [&] (int n) __attribute__ ((always_inline))
        {
            const auto J = (size_t) n;

            // A steady course loops forward or ping-pong (never a Roland layer).
            if (wrapInLoop (mode, playPosition, travel, ls, le, loopLength))
                step = travel * ratio;

            __m128 lanes;

            if (playPosition >= usualLow && playPosition < usualHigh)
            {
                lanes = usual.template readInside<stereoSource()> (playPosition);
            }
            else
            {
                const double readPosition = clampLowFirst (playPosition, s, e - 1.0);
                const bool crossfaded = crossfade.covers (playPosition);

                if (crossfaded || ! usual.template readAt<stereoSource()> (readPosition, lanes))
                {
                    chunk.readPosition[J] = readPosition;
                    chunk.ratio[J] = ratio;
                    chunk.crossfaded[J] = crossfaded;

                    if (crossfaded)
                    {
                        chunk.partnerWeight[J] = crossfade.weightAt (playPosition);
                        chunk.partnerPosition[J] = crossfade.partnerPosition (playPosition);
                    }

                    lanes = UsualFrameReader::unusualFrame (b, chunk, J);
                }
            }

            playPosition += step;
            return _mm_mul_ps (lanes, gain);
        });
    });

    position = playPosition;
    direction = travel;

    // Nothing in the loop reads these clocks: they move after it, the same steps in turn. A hold
    // step that leaves its clock as it is leaves it so for good.
    for (int k = 0; k < sounding; ++k)
    {
        const double phase = holdPhase + holdStep;
        const double next = phase >= 1.0 ? wrapBelowOne (phase) : phase;

        if (next == holdPhase)
            break;

        holdPhase = next;
    }

    for (int k = 0; k < sounding; ++k)
    {
        vibratoPhase += b.vibratoStep;

        if (vibratoPhase >= twoPi)
            vibratoPhase -= twoPi;
    }

    stepRetriggeredLfos (sounding);

    voiceEnds = sounding < count;
    sound.next = sounding;
    return sounding;
}
#endif

template <bool steady>
int ZUVSamplerVoice::advanceFrames (const BlockValues& b, FrameChunk& chunk, int firstSample, int count,
                                    bool& voiceEnds) noexcept
{
    // Compile-time false on the steady path, where what it guards cannot happen.
    constexpr bool general = ! steady;
    // The block's values in locals: the chunk's stores could otherwise alias them.
    const int mode = b.mode;
    const double s = b.s, e = b.e, ls = b.ls, le = b.le, loopLength = b.loopLength;
    const double holdStep = b.holdStep, blockRatio = b.blockRatio, vibratoStep = b.vibratoStep;
    const float amplitudeVelocity = b.amplitudeVelocity;
    const LoopCrossfade crossfade = b.crossfade;
    auto [leftGain, rightGain] = panGains (b.panBase);
    chunk.anySilent = false;
    chunk.steadyGains = steady;
    chunk.steadyPanGain = { leftGain, rightGain };

    // The course's running values stay in registers over the loop (stores into the chunk could
    // alias the voice's own) and go back into the voice however the loop ends.
    struct Course
    {
        ZUVSamplerVoice& voice;
        double playPosition, holdClock, vibratoAngle;
        int travel;

        ~Course()
        {
            voice.position = playPosition;
            voice.holdPhase = holdClock;
            voice.vibratoPhase = vibratoAngle;
            voice.direction = travel;
        }
    } course { *this, position, holdPhase, vibratoPhase, direction };

    auto& playPosition = course.playPosition;
    auto& holdClock = course.holdClock;
    auto& vibratoAngle = course.vibratoAngle;
    auto& direction = course.travel;   // the voice's direction, shadowed over the loop

    auto lfoSum = [&] (int j, LfoDestination destination)
    {
        return (lfoDestination[0] == destination ? chunk.lfo[0][(size_t) j] : 0.0f)
             + (lfoDestination[1] == destination ? chunk.lfo[1][(size_t) j] : 0.0f);
    };

    // Fixed over the loop (the sample's end changes them only as the voice ends), and kept in
    // registers: the chunk's flags could otherwise alias them.
    const bool heldAtFull = stopAtEnd && ! zoneAmpEnvelopeActive;   // no envelope of its own: full level to the end
    const bool readsFilterEnvelope = b.readsFilterEnvelope;

    for (int j = 0; j < count; ++j)
    {
        const auto J = (size_t) j;

        // 1. Position and loop.
        if (general && mode == 4 && loopReleased && ! jumpedToLoopEnd)
        {
            playPosition = le;
            direction = 1;
            jumpedToLoopEnd = true;
        }

        if (general && b.onceLike)
        {
            if (! endReached && playPosition >= e)
            {
                endReached = true;

                if (stopAtEnd)
                {
                    loopReleased = stopAtEnd = false;
                    voiceEnds = true;
                    return j;
                }

                releaseEnvelopes();
                releaseFilterEnvelopeIfRunning();
            }
        }
        else if (mode == 1 || mode == 4 || (mode == 2 && ! rolandLayer))
        {
            wrapInLoop (mode, playPosition, direction, ls, le, loopLength);
        }
        else if (general && mode == 2)
        {
            const double lo = ls, hi = le - 1.0, span = hi - lo;

            if (direction > 0 && playPosition > hi)
            {
                const double r = std::fmod (playPosition - hi, 2.0 * span);
                playPosition = r <= span ? hi - r : lo + (r - span);
                direction = r <= span ? -1 : 1;
            }
            else if (direction < 0 && playPosition < lo)
            {
                const double r = std::fmod (lo - playPosition, 2.0 * span);
                playPosition = r <= span ? lo + r : hi - (r - span);
                direction = r <= span ? 1 : -1;
            }
        }
        else if (general && mode == 3)
        {
            if (! endReached && playPosition <= s)
            {
                endReached = true;
                releaseEnvelopes();
            }
        }

        // 2. Liveness; a running stop fade always finishes.
        const bool envelopeAlive = general && rolandLayer ? tvaEnvelope.active : ampEnvelope.isActive();

        if (! envelopeAlive && ! heldAtFull && stopFadeCounter <= 0)
        {
            if constexpr (steady)
                stepRetriggeredLfos (j);

            voiceEnds = true;
            return j;
        }

        // 3. LFOs.
        // Without a destination nothing reads them.
        if (general && b.anyLfo)
            for (size_t n = 0; n < 2; ++n)
                chunk.lfo[n][J] = lfoDestination[n] != none && lfoDestination[n] != velocityToDepth
                                    ? lfoValue ((int) n, firstSample + j) : 0.0f;

        // 4. Envelopes: the Roland filter envelope, the filter envelope, the amplitude.
        const float tvf = general && rolandLayer ? tvfEnvelope.next() : 0.0f;

        if (readsFilterEnvelope)
            chunk.filterEnvelope[J] = juce::jlimit (0.0f, 1.0f, general && rolandLayer ? tvf : filterEnvelope.getNextSample());

        float amplitude;

        if (general && rolandLayer)
            amplitude = tvaEnvelope.next();
        else if (heldAtFull)
            amplitude = 1.0f;
        else
            amplitude = ampEnvelope.getNextSample();

        float sampleLevel = amplitude * amplitudeVelocity * level;
        const float amplitudeModulation = general ? 1.0f + lfoSum (j, volume) : 1.0f;

        // 5. Pitch.
        double ratio = blockRatio;

        if (general && b.pitchPerSample)
        {
            const double vibrato = std::sin (vibratoAngle) * juce::jlimit (0.0f, 1.0f, modWheel + 0.5f * pressure);
            ratio = std::exp2 ((vibrato + pitchBend + 12.0 * lfoSum (j, pitch)) / 12.0) * pitchRatio;
        }

        // 6. Pan.
        if (general && b.panPerSample)
            std::tie (leftGain, rightGain) = panGains (b.panBase + lfoSum (j, pan));

        // 7. Fades.
        float fade = 1.0f;

        if (general && fadeInFraction > 0.0f && playPosition < s + fadeInFraction * b.fadeSpan)
            fade = (float) juce::jlimit (0.0, 1.0, (playPosition - s) / (fadeInFraction * b.fadeSpan));

        if (general && fadeOutFraction > 0.0f && playPosition > b.fadeEnd - fadeOutFraction * b.fadeSpan)
            fade *= (float) juce::jlimit (0.0, 1.0, (b.fadeEnd - playPosition) / (fadeOutFraction * b.fadeSpan));

        if (general && (b.onceLike || mode == 3))
            fade *= (float) std::sqrt (juce::jlimit (0.0, 1.0, (e - playPosition) / b.edge)
                                       * juce::jlimit (0.0, 1.0, (playPosition - s + 1.0) / b.edge));

        if (general && stopFadeCounter > 0)
            fade *= stopFadeGain;

        // 8. Past the end: silence until the released envelope ends. A stop fade still counts
        // down here: the liveness test above spares it, so a fade frozen here would keep the
        // voice forever.
        chunk.silent[J] = general && endReached;
        chunk.anySilent |= general && endReached;

        if (general && endReached)
        {
            chunk.panGain[0][J] = chunk.panGain[1][J] = chunk.level[J] = chunk.fade[J] = chunk.startRamp[J] = 0.0f;

            if (stopFadeCounter > 0 && --stopFadeCounter == 0)
            {
                voiceEnds = true;
                return j + 1;
            }

            continue;
        }

        // 9. Rate reduction clock.
        const double phase = holdClock + holdStep;
        chunk.takeNewValue[J] = phase >= 1.0;
        holdClock = phase >= 1.0 ? wrapBelowOne (phase) : phase;

        // 10. Read position, and the loop crossfade's partner; the reads follow with the sound (beginSound).
        const double readPosition = general ? playPosition + lfoSum (j, sampleStart) * b.length * 0.25 : playPosition;
        chunk.readPosition[J] = clampLowFirst (readPosition, s, e - 1.0);
        chunk.ratio[J] = ratio;
        chunk.crossfaded[J] = crossfade.covers (playPosition);

        if (chunk.crossfaded[J])
        {
            chunk.partnerWeight[J] = crossfade.weightAt (playPosition);
            chunk.partnerPosition[J] = crossfade.partnerPosition (playPosition);
        }

        // 11. Gains.
        sampleLevel *= juce::jlimit (0.0f, 2.0f, amplitudeModulation);

        float startRamp = general && startFadeCounter > 0 ? 1.0f - (float) startFadeCounter / 64.0f : 1.0f;

        if (general && slicePlayback && sliceFade)
            startRamp *= (float) juce::jlimit (0.0, 1.0, std::min ((e - playPosition) / b.sliceEdge, (playPosition - s) / b.sliceEdge));

        chunk.level[J] = sampleLevel;

        if (general)
        {
            chunk.panGain[0][J] = leftGain;
            chunk.panGain[1][J] = rightGain;
            chunk.fade[J] = fade;
            chunk.startRamp[J] = startRamp;
        }

        // 12. Start and stop fades.
        if (general && startFadeCounter > 0)
            --startFadeCounter;

        if (general && stopFadeCounter > 0)
        {
            --stopFadeCounter;
            stopFadeGain = (float) stopFadeCounter / (float) std::max (1, stopFadeLength);

            if (stopFadeCounter == 0)
            {
                voiceEnds = true;
                return j + 1;
            }
        }

        // 13. Advance.
        playPosition += direction * ratio;

        if (general && glideSamplesLeft > 0)
        {
            pitchRatio += glideStep;

            if (--glideSamplesLeft == 0)
                pitchRatio = targetPitchRatio;
        }

        // The same value fmod gives: the phase stays below 2π and the step is far below it.
        vibratoAngle += vibratoStep;

        if (vibratoAngle >= twoPi)
            vibratoAngle -= twoPi;

        if constexpr (general)
            stepRetriggeredLfos (1);
    }

    // Nothing in the steady loop reads the retriggered LFOs' phases: they move after it.
    if constexpr (steady)
        stepRetriggeredLfos (count);

    return count;
}

// Steps the smoothers and sends the filter and drive controls of one frame; returns the
// character drive amount (MODERN only, else 0).
float ZUVSamplerVoice::applyFrameControls (BlockValues& b, const FrameChunk& chunk, size_t J) noexcept
{
    // A settled smoother returns the same value every step, so its exp is taken once.
    const float baseCutoff = cutoffSmoother.current == cutoffSmoother.target ? b.settledCutoff : cutoffSmoother.step();
    const float baseResonance = resonanceSmoother.step();
    const float driveDb = driveSmoother.step();

    // The engines only store these controls; they are sent again when they change (and on
    // each block's first frame, since the block's parameters overwrite them).
    if (b.firstFrame || driveDb != b.sentDriveDb)
    {
        karvo.setDriveDb (driveDb);
        b.sentDriveDb = driveDb;
    }

    // Character drive (MODERN only).
    const float driveAmount = b.blockMode == indexOf (CharacterMode::modern) ? characterDriveSmoother.step() / 99.0f : 0.0f;

    if (b.filterRuns)
    {
        float c = baseCutoff, q = baseResonance;

        for (size_t n = 0; n < 2; ++n)
        {
            if (lfoDestination[n] == resonance)
                q += 0.7f * chunk.lfo[n][J];
            else if (lfoDestination[n] == cutoff)
                c *= std::exp2 (3.0f * chunk.lfo[n][J]);
        }

        c *= b.velocityCutoff;

        if (filterType == zuvFilterTypes::eiiiAnalog)
            c *= b.fullKeyFactor;
        else if (filterType == zuvFilterTypes::eiiAnalog)
        {
            c *= b.eiiKeyFactor;
            q += (velocity - 0.5f) * 2.0f * eiiVelocityResonance;
        }

        if (b.readsFilterEnvelope)
        {
            const float env = chunk.filterEnvelope[J];
            const float base = std::max (c / 20.0f, 1.0f);

            if (zoneFilterEnvelopeActive)
            {
                const float depth = zoneFilterEnvelopeDepth;
                const float u = depth >= 0.0f ? 1.0f - env : env;
                c = 20.0f * std::pow (base, 1.0f - std::abs (depth) * u);
            }
            else if (filterType == zuvFilterTypes::eiiAnalog)
            {
                c *= std::exp2 ((env - 0.5f) * eiiEnvelopeAmount / 12.0f);
            }
            else
            {
                c = 20.0f * std::pow (base, 0.05f + 0.95f * env);
            }
        }

        c *= b.brightnessFactor;
        c = c < 20.0f ? 20.0f : std::min (c, 20000.0f);
        q = juce::jlimit (0.0f, 1.0f, q);

        // Asked the same as on the last frame, with settled tracking smoothers, the update
        // would change nothing (within a block nothing else marks the design dirty).
        const bool unchanged = ! b.firstFrame && c == b.askedCutoff && q == b.askedResonance
                            && (! isTrackingFilter() || (trackingCutoffSmoother.isSettled() && trackingResonanceSmoother.isSettled()));

        if (! unchanged)
        {
            updateFilterCoefficients (c, q);
            b.askedCutoff = c;
            b.askedResonance = q;

            if (b.firstFrame || appliedCutoff != b.sentCutoff || appliedResonance != b.sentResonance)
            {
                karvo.setFilterControls (appliedCutoff, appliedResonance);
                b.sentCutoff = appliedCutoff;
                b.sentResonance = appliedResonance;
            }
        }
    }

    b.firstFrame = false;
    return driveAmount;
}

// The tracking filters glide their controls through smoothers of their own.
bool ZUVSamplerVoice::isTrackingFilter() const noexcept
{
    return filterType >= zuvFilterTypes::eiiAnalog && filterType <= zuvFilterTypes::cmiTracking && filterRevision == 1;
}

// True when stepping again every smoother the frames step would change nothing.
bool ZUVSamplerVoice::controlsAreSettled (int blockMode) const noexcept
{
    const auto settled = [] (const OnePoleSmoother& smoother) { return smoother.isSettled(); };

    return settled (cutoffSmoother) && settled (resonanceSmoother) && settled (driveSmoother)
        && (blockMode != indexOf (CharacterMode::modern) || settled (characterDriveSmoother))
        && (! isTrackingFilter() || (settled (trackingCutoffSmoother) && settled (trackingResonanceSmoother)));
}

// The character engine, noise, filter and mode 8 output stage of one frame's channels.
std::array<float, 2> ZUVSamplerVoice::soundFrame (const BlockValues& b, const FrameChunk& chunk, size_t J) noexcept
{
    if (chunk.silent[J])
        return {};

    auto v = sourceFrame (b, chunk, J);
    filterFrame (b, v);
    finishFrame (b, v);
    return v;
}

// Both channels of the CMI tracking filter at the clock the source stage set last: the same as
// processCmiIixTrackingSample on each.
void ZUVSamplerVoice::processCmiIixTrackingStereo (float& left, float& right) noexcept
{
    if (filterRevision != 1)
    {
        left = right = 0.0f;
        return;
    }

    const double clock = karvo.getCmiIixKarvo().effectiveClockHz;
    processCmiTrackingStereo (cmiTracking[0], cmiTracking[1], left, right, cmiFilterRate, cmiSmoothingCoefficient,
                              std::isfinite (clock) && clock > 0.0 ? clock : 14080.0,
                              finiteOr (karvo.getParameters().cmiTrackingRatio, 0.5f));
}

// Whether sourceFrame gives this block's frames to the FZ-1 engine both channels at once.
inline bool ZUVSamplerVoice::runsFz1Stereo (const BlockValues& b) const noexcept
{
    return b.blockMode == KarvoManager::fz1Mode && b.outputChannels > 1 && ! b.wantsCmi && filterType != zuvFilterTypes::cmiTracking;
}

// The character engine and noise of a sounding frame (and the CMI tracking filter, which runs
// with its source stage).
// fz1Output: what the FZ-1 engine made of this frame, run beside other voices' engines.
inline std::array<float, 2> ZUVSamplerVoice::sourceFrame (const BlockValues& b, const FrameChunk& chunk, size_t J,
                                                          const std::array<float, 2>* fz1Output) noexcept
{
    const int outputChannels = b.outputChannels;
    const bool stereo = outputChannels > 1;
    const double readPosition = chunk.readPosition[J];
    const double ratio = chunk.ratio[J];

    if (b.stereoEngine)
    {
        float left = chunk.source[0][J] * sourceReadGain, right = chunk.source[1][J] * sourceReadGain;
        karvo.processStereoFrame (left, right);
        return { left, right };
    }

    std::array<float, 2> x {};
    x[0] = chunk.source[0][J] * sourceReadGain;

    if (stereo)
        x[1] = chunk.source[1][J] * sourceReadGain;

    // The E2 source stage of both channels in one call (the same as one channel after the other).
    std::array<float, 2> e2Source = x;

    if (b.wantsE2)
    {
        const double transposition = b.flooredRate * ratio / b.sourceRate;

        if (stereo)
            e2Source = E2PlaybackEngine::renderPair (karvo.getE2Karvo(), x[0], x[1], readPosition, transposition,
                                                     b.sourceRate, *b.readers[0], *b.readers[1]);
        else
            e2Source[0] = E2PlaybackEngine::render (karvo.getE2Karvo(), 0, x[0], readPosition, transposition,
                                                    b.sourceRate, *b.readers[0]);
    }

    // The FZ-1 engine takes both channels in one call, their chains side by side; the EII engine
    // alone gives its sources as they are.
    std::array<float, 2> engine {};
    bool bothChannels = false;

    if (fz1Output != nullptr)
    {
        engine = *fz1Output;
        bothChannels = true;
    }
    else if (b.fz1Stereo)
    {
        engine = x;
        bothChannels = karvo.processStereo (engine[0], engine[1]);
    }
    else if (b.wantsE2 && karvo.passesE2Source())
    {
        engine = e2Source;
        bothChannels = true;
    }

    // Both channels made at once, with nothing to add to them.
    if (bothChannels && stereo && ! b.wantsCmi && ! (noiseLevel > 0.0f) && filterType != zuvFilterTypes::cmiTracking)
        return engine;

    // The CMI source stage of both channels in one call; then the tracking filter, which follows
    // the clock that stage sets, can wait for both channels too.
    std::array<float, 2> cmiSources {};
    bool cmiBoth = false;

    if (stereo && b.wantsCmi)
    {
        float left = x[0], right = x[1];
        cmiBoth = processCmiIixSourceStereo (karvo.getCmiIixKarvo(), *b.readers[0], *b.readers[1], left, right,
                                             readPosition, ratio, b.sourceRate, b.rate);
        cmiSources = { left, right };
    }

    const bool trackingBoth = stereo && filterType == zuvFilterTypes::cmiTracking && (cmiBoth || ! b.wantsCmi);

    std::array<float, 2> v {};

    for (int ch = 0; ch < outputChannels; ++ch)
    {
        const size_t state = ch > 0 ? 1 : 0;
        const float cmiSource = cmiBoth ? cmiSources[state]
                              : b.wantsCmi ? processCmiIixSource (karvo.getCmiIixKarvo(), *b.readers[state], x[state], ch,
                                                                  readPosition, ratio, b.sourceRate, b.rate)
                                           : x[state];

        float value = bothChannels ? engine[state] : karvo.processWithSource (x[state], e2Source[state], cmiSource, ch);

        if (noiseLevel > 0.0f)
        {
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            const float noise = (float) ((double) noiseState * (1.0 / 2147483648.0) - 1.0);
            value += noiseLevel * noise * 0.35f;
        }

        // The tracking filter runs at once: this channel's source stage has just set its clock.
        if (filterType == zuvFilterTypes::cmiTracking && ! trackingBoth)
        {
            const double clock = karvo.getCmiIixKarvo().effectiveClockHz;
            value = processCmiIixTrackingSample (value, ch, std::isfinite (clock) && clock > 0.0 ? clock : 14080.0,
                                                 finiteOr (karvo.getParameters().cmiTrackingRatio, 0.5f));
        }

        v[state] = value;
    }

    if (trackingBoth)
        processCmiIixTrackingStereo (v[0], v[1]);

    return v;
}

inline void ZUVSamplerVoice::filterFrame (const BlockValues& b, std::array<float, 2>& v) noexcept
{
    const bool stereo = b.outputChannels > 1;

    // The other filters keep each channel's state apart, so both channels run in one call.
    switch (filterType)
    {
        case zuvFilterTypes::eiiAnalog:
            if (e2FilterBypass)
                break;

            if (stereo)
                processEiiAnalogStereo (v[0], v[1], appliedCutoff, appliedResonance);
            else
                v[0] = processEiiAnalogSample (v[0], 0, appliedCutoff, appliedResonance);
            break;

        case zuvFilterTypes::eiiiAnalog:
            if (stereo)
                processEiiiAnalogStereo (v[0], v[1], appliedCutoff, appliedResonance);
            else
                v[0] = processEiiiAnalogSample (v[0], 0, appliedCutoff, appliedResonance);
            break;

        case zuvFilterTypes::cmiTracking:
            break;

        default:
            if (stereo)
                biquads.processStereo (v[0], v[1]);
            else
                v[0] = biquads.processSample (v[0], 0);
            break;
    }
}

// The EIII output stage follows its engine's gain glide frame by frame.
inline void ZUVSamplerVoice::finishFrame (const BlockValues& b, std::array<float, 2>& v) noexcept
{
    if (b.blockMode == KarvoManager::e3Mode && b.outputChannels > 1)
        karvo.processOutputStageStereo (v[0], v[1]);
    else if (b.blockMode == KarvoManager::e3Mode)
        for (int ch = 0; ch < b.outputChannels; ++ch)
            v[ch > 0 ? 1 : 0] = karvo.processOutputStage (v[ch > 0 ? 1 : 0], ch);
}

bool ZUVSamplerVoice::gainsFromPairing() const noexcept
{
    return filterType == zuvFilterTypes::eiiAnalog || filterType == zuvFilterTypes::eiiiAnalog
        || (karvo.getCurrentMode() == KarvoManager::fz1Mode && karvo.getParameters().fz1DcfEnabled);
}

// The filter type a frame runs through the stereo EII or EIII filter, which two voices can run
// side by side; -1 for any other frame.
int ZUVSamplerVoice::pairableFilter (const BlockValues& b) const noexcept
{
    if (b.outputChannels < 2 || filterRevision != 1)
        return -1;

    if (filterType == zuvFilterTypes::eiiiAnalog || (filterType == zuvFilterTypes::eiiAnalog && ! e2FilterBypass))
        return filterType;

    return -1;
}

void ZUVSamplerVoice::soundFrames (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count) noexcept
{
    while (sound.next < count)
    {
        const bool stepsControls = ! sound.controlsSettled;

        if (stepsControls)
            controlFrame (b, chunk, sound);

        storeFrame (sound.y, sound.next, soundFrame (b, chunk, (size_t) sound.next));
        ++sound.next;

        if (stepsControls && sound.controlsSettled)
            settleSound (b, chunk, sound, count);
    }
}

// The CMI engine alone (the manager passes its source as it is) with its tracking filter, both
// channels, no noise: what soundFrame makes of it needs nothing but the two stages.
bool ZUVSamplerVoice::runsCmiAlone (const BlockValues& b) const noexcept
{
    return b.wantsCmi && b.outputChannels > 1 && ! (noiseLevel > 0.0f) && filterType == zuvFilterTypes::cmiTracking
        && b.blockMode == KarvoManager::cmiMode && karvo.getCurrentMode() == KarvoManager::cmiMode && ! karvo.isCrossfading();
}

// soundFrames of the frames beginSound left, where runsCmiAlone: both channels through both
// stages at once. Out of line, so the other paths' code stays as it is.
void ZUVSamplerVoice::cmiFrames (const BlockValues& b, const FrameChunk& chunk, ChunkSound& sound, int count) noexcept
{
    auto& engine = karvo.getCmiIixKarvo();

    // processCmiIixTrackingStereo's controls: only the clock can move within the chunk, and the
    // target cutoff is worked out again only when it does.
    const bool tracks = filterRevision == 1;
    const float trackingRatio = finiteOr (karvo.getParameters().cmiTrackingRatio, 0.5f);
    double targetClock = 0.0, target = 0.0;

    for (; sound.next < count; ++sound.next)
    {
        const auto J = (size_t) sound.next;

        if (chunk.silent[J])
        {
            storeFrame (sound.y, sound.next, {});
            continue;
        }

        float left = chunk.source[0][J] * sourceReadGain, right = chunk.source[1][J] * sourceReadGain;

        if (processCmiIixSourceStereo (engine, *b.readers[0], *b.readers[1], left, right, chunk.readPosition[J],
                                       chunk.ratio[J], b.sourceRate, b.rate))
        {
            const double clock = std::isfinite (engine.effectiveClockHz) && engine.effectiveClockHz > 0.0
                               ? engine.effectiveClockHz : 14080.0;

            if (clock != targetClock)
            {
                target = cmiTrackingTarget (cmiFilterRate, clock, trackingRatio);
                targetClock = clock;
            }

            if (tracks)
                processCmiTrackingStereoToward (cmiTracking[0], cmiTracking[1], left, right, cmiFilterRate,
                                                cmiSmoothingCoefficient, target);
            else
                left = right = 0.0f;

            storeFrame (sound.y, sound.next, { left, right });
        }
        else
        {
            storeFrame (sound.y, sound.next, soundFrame (b, chunk, J));
        }
    }
}

// Whether sourceFrame gives this block's frames as the E2 engine makes them, both channels at once
// with nothing added.
bool ZUVSamplerVoice::framesAreE2Output (const BlockValues& b) const noexcept
{
    return ! b.stereoEngine && b.wantsE2 && b.outputChannels > 1 && ! b.fz1Stereo && ! b.wantsCmi && karvo.passesE2Source()
        && ! (noiseLevel > 0.0f) && filterType != zuvFilterTypes::cmiTracking && b.readers[0] != nullptr && b.readers[1] != nullptr;
}

// sourceFrame of four or eight voices whose frames are their E2 engines' output, the engines run
// together; false, with nothing made, where an engine cannot join the group.
template <int numVoices>
inline bool ZUVSamplerVoice::e2SourceFrames (ZUVSamplerVoice* const* voices, const BlockValues* b, const FrameChunk* c,
                                             const ChunkSound* s, std::array<float, 2>* frames, E2Group<numVoices>& e2Group) noexcept
{
    if constexpr (numVoices >= 4)
    {
        using Group = E2Karvo::Group<numVoices>;

        if (! e2Group)
        {
            E2Karvo* engines[numVoices];
            const SampleSourceReader* lefts[numVoices];
            const SampleSourceReader* rights[numVoices];
            double sourceRates[numVoices];

            for (int v = 0; v < numVoices; ++v)
            {
                engines[v] = &voices[v]->karvo.getE2Karvo();
                lefts[v] = b[v].readers[0];
                rights[v] = b[v].readers[1];
                sourceRates[v] = b[v].sourceRate;

                if (! engines[v]->rendersPairsInStep())
                    return false;
            }

            e2Group.emplace (engines, lefts, rights, sourceRates);
        }

        typename Group::Inputs inputs;

        for (int v = 0; v < numVoices; ++v)
        {
            const auto J = (size_t) s[v].next;
            inputs.sourcePositions[v] = c[v].readPosition[J];
            inputs.transpositions[v] = b[v].flooredRate * c[v].ratio[J] / b[v].sourceRate;
            inputs.dry[2 * v] = c[v].source[0][J] * sourceReadGain;
            inputs.dry[2 * v + 1] = c[v].source[1][J] * sourceReadGain;
        }

        // Voice v's channels in entries 2v and 2v + 1, as frames holds them.
        float output[2 * numVoices];
        e2Group->render (inputs, output);
        std::memcpy (frames, output, sizeof (output));

        return true;
    }
    else
    {
        return false;
    }
}

// The voices' filters two at a time.
template <int numVoices>
inline void ZUVSamplerVoice::filterPairs (int filter, ZUVSamplerVoice* const* voices, std::array<float, 2>* frames) noexcept
{
    for (int v = 0; v + 1 < numVoices; v += 2)
    {
        auto& first = *voices[v];
        auto& second = *voices[v + 1];
        auto& v1 = frames[v];
        auto& v2 = frames[v + 1];

        if (filter == zuvFilterTypes::eiiiAnalog)
            EiiiAnalogFilter::processStereoPair (first.eiiiFilter, v1[0], v1[1], first.appliedCutoff, first.appliedResonance,
                                                 second.eiiiFilter, v2[0], v2[1], second.appliedCutoff, second.appliedResonance,
                                                 first.filterSampleRate);
        else
            EiiAnalogFilter::processStereoPair (first.eiiFilter, v1[0], v1[1], first.appliedCutoff,
                                                first.appliedResonance + first.eiiResonanceVariation,
                                                second.eiiFilter, v2[0], v2[1], second.appliedCutoff,
                                                second.appliedResonance + second.eiiResonanceVariation,
                                                first.filterSampleRate);
    }
}

// One frame of the voices' shared filter type: EII filters four or eight at once in a group that
// keeps their lanes from frame to frame, EIII filters four at once, a pair two at a time.
template <int numVoices>
inline void ZUVSamplerVoice::filterGroup (int filter, ZUVSamplerVoice* const* voices, std::array<float, 2>* frames,
                                          EiiGroup<numVoices>& eiiGroup) noexcept
{
    if constexpr (numVoices >= 4)
    {
        if (filter == zuvFilterTypes::eiiAnalog)
        {
            if (! eiiGroup)
            {
                EiiAnalogFilter* filters[numVoices];

                for (int v = 0; v < numVoices; ++v)
                    filters[v] = &voices[v]->eiiFilter;

                eiiGroup.emplace (filters);
            }

            // The frames side by side, voice v's channels in samples 2v and 2v + 1.
            static_assert (sizeof (std::array<float, 2>) == 2 * sizeof (float));
            float samples[2 * numVoices], cutoffs[numVoices], resonances[numVoices];
            std::memcpy (samples, frames, sizeof (samples));

            for (int v = 0; v < numVoices; ++v)
            {
                cutoffs[v] = voices[v]->appliedCutoff;
                resonances[v] = voices[v]->appliedResonance + voices[v]->eiiResonanceVariation;
            }

            eiiGroup->process (samples, cutoffs, resonances, voices[0]->filterSampleRate);
            std::memcpy (frames, samples, sizeof (samples));
            return;
        }
    }

    if constexpr (numVoices >= 4)
    {
        if (filter == zuvFilterTypes::eiiiAnalog)
        {
            for (int first = 0; first < numVoices; first += 4)
            {
                EiiiAnalogFilter* filters[4];
                float left[4], right[4], cutoffs[4], resonances[4];

                for (int v = 0; v < 4; ++v)
                {
                    auto& voice = *voices[first + v];
                    filters[v] = &voice.eiiiFilter;
                    left[v] = frames[first + v][0];
                    right[v] = frames[first + v][1];
                    cutoffs[v] = voice.appliedCutoff;
                    resonances[v] = voice.appliedResonance;
                }

                EiiiAnalogFilter::processStereoQuad (filters, left, right, cutoffs, resonances, voices[0]->filterSampleRate);

                for (int v = 0; v < 4; ++v)
                    frames[first + v] = { left[v], right[v] };
            }

            return;
        }
    }

    filterPairs<numVoices> (filter, voices, frames);
}

// sourceFrame of the voices, their FZ-1 engines run together where they run both channels at once.
template <int numVoices>
inline void ZUVSamplerVoice::fz1SourceFrames (ZUVSamplerVoice* const* voices, const BlockValues* b, const FrameChunk* c,
                                              const ChunkSound* s, std::array<float, 2>* frames) noexcept
{
    Fz1Karvo* engines[numVoices];
    float left[numVoices], right[numVoices];
    int voiceOf[numVoices], numEngines = 0;

    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = *voices[v];
        auto* engine = b[v].fz1Stereo ? voice.karvo.stereoFz1() : nullptr;

        if (engine != nullptr)
        {
            const auto J = (size_t) s[v].next;
            engines[numEngines] = engine;
            left[numEngines] = c[v].source[0][J] * sourceReadGain;
            right[numEngines] = c[v].source[1][J] * sourceReadGain;
            voiceOf[numEngines++] = v;
        }
    }

    Fz1Karvo::processStereoGroup (engines, left, right, numEngines);

    std::array<float, 2> outputs[numVoices];
    const std::array<float, 2>* outputOf[numVoices] {};

    for (int e = 0; e < numEngines; ++e)
    {
        outputs[e] = { left[e], right[e] };
        outputOf[voiceOf[e]] = &outputs[e];
    }

    // Without noise an engine's output is its voice's frame as it is.
    for (int v = 0; v < numVoices; ++v)
        frames[v] = outputOf[v] != nullptr && ! (voices[v]->noiseLevel > 0.0f)
                  ? *outputOf[v] : voices[v]->sourceFrame (b[v], c[v], (size_t) s[v].next, outputOf[v]);
}

// soundFrames of the voices, frame by frame in turn, their filters in one call; each voice's
// frames get exactly what they get on their own.
template <int numVoices>
void ZUVSamplerVoice::soundFrameGroup (ZUVSamplerVoice* const* voices, BlockValues* b, FrameChunk* c, ChunkSound* s,
                                       const int* counts) noexcept
{
    const int filter = voices[0]->pairableFilter (b[0]);
    bool sharedFilter = filter >= 0;

    for (int v = 1; v < numVoices; ++v)
        sharedFilter = sharedFilter && voices[v]->pairableFilter (b[v]) == filter
                    && voices[v]->filterSampleRate == voices[0]->filterSampleRate;

    // The FZ-1 engines' chains run side by side too.
    bool fz1Engines = true;

    for (int v = 0; v < numVoices; ++v)
        fz1Engines = fz1Engines && b[v].fz1Stereo;

    const auto framesLeft = [&]
    {
        for (int v = 0; v < numVoices; ++v)
            if (s[v].next >= counts[v])
                return false;

        return true;
    };

    // Whether the voices' E2 engines may run together.
    bool e2Engines = numVoices >= 4;

    for (int v = 0; v < numVoices; ++v)
        e2Engines = e2Engines && voices[v]->framesAreE2Output (b[v]);

    // Until they end, the groups hold the EII filters' and E2 engines' states: a voice that runs
    // its filter or engine on its own (a silent frame, the frames after the loop) ends them first.
    EiiGroup<numVoices> eiiGroup;
    E2Group<numVoices> e2Group;

    // Taking turns only pays where the filters or engines run side by side.
    while ((sharedFilter || fz1Engines || e2Engines) && framesLeft())
    {
        bool stepsControls[maxGroup] {};
        bool anySilent = false;

        for (int v = 0; v < numVoices; ++v)
        {
            stepsControls[v] = ! s[v].controlsSettled;

            if (stepsControls[v])
                voices[v]->controlFrame (b[v], c[v], s[v]);

            anySilent = anySilent || c[v].silent[(size_t) s[v].next];
        }

        if (! anySilent)
        {
            std::array<std::array<float, 2>, maxGroup> frames;

            if (fz1Engines)
                fz1SourceFrames<numVoices> (voices, b, c, s, frames.data());
            else if (! (e2Engines && e2SourceFrames<numVoices> (voices, b, c, s, frames.data(), e2Group)))
                for (int v = 0; v < numVoices; ++v)
                    frames[(size_t) v] = voices[v]->sourceFrame (b[v], c[v], (size_t) s[v].next);

            if (sharedFilter)
                filterGroup<numVoices> (filter, voices, frames.data(), eiiGroup);
            else
                for (int v = 0; v < numVoices; ++v)
                    voices[v]->filterFrame (b[v], frames[(size_t) v]);

            for (int v = 0; v < numVoices; ++v)
            {
                voices[v]->finishFrame (b[v], frames[(size_t) v]);
                storeFrame (s[v].y, s[v].next++, frames[(size_t) v]);
            }
        }
        else
        {
            eiiGroup.reset();
            e2Group.reset();

            for (int v = 0; v < numVoices; ++v)
            {
                storeFrame (s[v].y, s[v].next, voices[v]->soundFrame (b[v], c[v], (size_t) s[v].next));
                ++s[v].next;
            }
        }

        for (int v = 0; v < numVoices; ++v)
            if (stepsControls[v] && s[v].controlsSettled)
                voices[v]->settleSound (b[v], c[v], s[v], counts[v]);
    }

    eiiGroup.reset();
    e2Group.reset();

    for (int v = 0; v < numVoices; ++v)
        voices[v]->soundFrames (b[v], c[v], s[v], counts[v]);
}

// The frames whose controls still move, and the plain cascade; leaves sound.next at the first
// frame soundFrames has to make. With controlsFrameByFrame the frames whose controls still move
// are left to soundFrames or soundFrameGroup, which step them with their sound.
void ZUVSamplerVoice::beginSound (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count,
                                  bool controlsFrameByFrame) noexcept
{
    // Without an LFO or envelope on the filter, a frame after which no smoother moves any more
    // leaves the controls of every later frame exactly as they are: those frames skip them.
    sound.controlsCanSettle = ! b.filterRuns
                           || ! (b.readsFilterEnvelope || lfoDestination[0] == cutoff || lfoDestination[0] == resonance
                                 || lfoDestination[1] == cutoff || lfoDestination[1] == resonance);
    sound.controlsSettled = false;
    sound.driveAmount = 0.0f;
    sound.anyDrive = false;
    sound.next = 0;

    // Decided once per chunk: a fully wet E2 engine stays so until its parameters change, which
    // happens between blocks.
    chunk.plainSourceHeard = karvo.needsPlainSource();

    // Frames whose controls may settle are read one by one, so the plain cascade can read the
    // rest as it filters them.
    if (! sound.controlsCanSettle)
        readFrames (b, chunk, 0, count);

    if (controlsFrameByFrame)
        return;

    // Per frame: controls, character engine, noise, filter and the mode 8 output stage.
    for (; sound.next < count && ! sound.controlsSettled; ++sound.next)
    {
        controlFrame (b, chunk, sound);
        storeFrame (sound.y, sound.next, soundFrame (b, chunk, (size_t) sound.next));
    }

    settleSound (b, chunk, sound, count);
}

// The controls of frame sound.next: reads it when the controls may settle, steps the smoothers
// and sends the filter and drive controls.
void ZUVSamplerVoice::controlFrame (BlockValues& b, FrameChunk& chunk, ChunkSound& sound) noexcept
{
    const int j = sound.next;

    if (sound.controlsCanSettle)
        readFrames (b, chunk, j, j + 1);

    sound.driveAmount = applyFrameControls (b, chunk, (size_t) j);
    sound.controlsSettled = sound.controlsCanSettle && controlsAreSettled (b.blockMode);
    sound.driveAmounts[(size_t) j] = sound.driveAmount;
    sound.anyDrive |= sound.driveAmount > 0.0f;
}

// Once the controls have settled at frame sound.next - 1 (or the chunk is done): the rest of the
// chunk shares them. Runs the plain cascade, or reads the rest.
void ZUVSamplerVoice::settleSound (BlockValues& b, FrameChunk& chunk, ChunkSound& sound, int count) noexcept
{
    const int j = sound.next;
    sound.anyDrive |= j < count && sound.driveAmount > 0.0f;
    std::fill (sound.driveAmounts.begin() + j, sound.driveAmounts.begin() + count, sound.driveAmount);

    if (runsPlainCascade (b) && ! chunk.anySilent && b.outputChannels > 1)
    {
        // Each read goes on while the filter works through the frame before (its chain of
        // dependent steps would otherwise leave the core idle).
        auto& y = sound.y;

#if defined (__SSE2__)
        const UsualFrameReader usual (b);
        const __m128 gain = _mm_set1_ps (sourceReadGain);

        usual.withSourceLayout ([&] (auto stereoSource)
        {
            biquads.processStereoLanes (y[0].data() + j, y[1].data() + j, count - j, [&] (int n) __attribute__ ((always_inline))
            {
                return _mm_mul_ps (usual.frame<stereoSource()> (b, chunk, (size_t) (j + n)), gain);
            });
        });
#else
        biquads.processStereo (y[0].data() + j, y[1].data() + j, count - j,
                               [&] (int n, float& left, float& right) __attribute__ ((always_inline))
        {
            const auto source = readFrame (b, chunk, (size_t) (j + n));
            left = source[0] * sourceReadGain;
            right = source[1] * sourceReadGain;
        });
#endif

        sound.next = count;
    }
    else if (sound.controlsCanSettle)
    {
        readFrames (b, chunk, j, count);
    }
}

void ZUVSamplerVoice::finishSound (BlockValues& b, const FrameChunk& chunk, ChunkSound& sound, int count,
                                   float* const* output) noexcept
{
    const int outputChannels = b.outputChannels;
    const int blockMode = b.blockMode;
    const bool anyDrive = sound.anyDrive;
    auto& y = sound.y;
    const auto& driveAmounts = sound.driveAmounts;

    for (int ch = 0; ch < outputChannels; ++ch)
    {
        const size_t state = ch > 0 ? 1 : 0;
        auto& v = y[state];

        // 2. The reduction's hold, drive and bit depth.
        if (blockMode >= 0 && blockMode < KarvoManager::e2Mode && count > 0 && b.holdStep >= 1.0 && ! chunk.anySilent && ! anyDrive)
        {
            // Every frame takes a new value and none is driven: only the last one is kept.
            heldSamples[state] = driveHistory[state] = v[(size_t) count - 1];

            if (chunk.steadyGains)
            {
#if defined (__SSE2__)
                const auto add = runsWidestLanes() ? addQuantisedLevelledAvx : addQuantisedLevelledSse;
#else
                const auto add = addQuantisedLevelled;
#endif
                add (output[ch], v.data(), chunk.level.data(), chunk.steadyPanGain[state], count, b.quantiser, b.quantiserStep);
                continue;
            }

            quantise (v.data(), count, b.quantiser, b.quantiserStep);
        }
        else if (blockMode >= 0 && blockMode < KarvoManager::e2Mode)
        {
            for (int j = 0; j < count; ++j)
            {
                const auto J = (size_t) j;

                if (chunk.silent[J])
                    continue;

                if (chunk.takeNewValue[J])
                    heldSamples[state] = v[J];
                else
                    v[J] = heldSamples[state];

                const float beforeDrive = v[J];
                const float driveAmount = driveAmounts[J];

                if (driveAmount > 0.0f)
                {
                    const float driveGain = 1.0f + 14.0f * driveAmount;
                    const double a1 = driveGain * v[J];
                    const double b1 = driveGain * driveHistory[state];
                    const double shaped = std::abs (a1 - b1) < 0.00001 ? std::tanh ((a1 + b1) / 2.0)
                                                                       : (logCosh2 (a1) - logCosh2 (b1)) / (a1 - b1);
                    v[J] = v[J] * (1.0f - driveAmount) + driveAmount * (float) shaped / std::tanh (driveGain);
                }

                driveHistory[state] = beforeDrive;
            }

            // Bit reduction; a silent frame's 0 stays 0.
            quantise (v.data(), count, b.quantiser, b.quantiserStep);
        }

        // 3. Level, fades and pan (a silent frame's gains are 0).
        if (chunk.steadyGains)
        {
            // The same products: multiplying by a fade and ramp of 1 changes nothing.
            const float gain = chunk.steadyPanGain[state];

            for (size_t J = 0; J < (size_t) count; ++J)
                v[J] = gain * v[J] * chunk.level[J];
        }
        else
        {
            const auto& gain = chunk.panGain[state];

            for (size_t J = 0; J < (size_t) count; ++J)
                v[J] = gain[J] * v[J] * chunk.level[J] * chunk.fade[J] * chunk.startRamp[J];
        }

        addLimited (output[ch], v.data(), count);
    }
}

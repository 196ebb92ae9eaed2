// Rendering of a voice: position and loops, modulation, sample read, character stage, filter,
// reduction, envelope and pan, one output sample at a time.

#include "engine/ZUVSamplerVoice.h"

#include "engine/AntiAliasKernel.h"
#include "engine/E2PlaybackEngine.h"
#include "engine/SampleSourceReader.h"
#include "engine/ZUVFilterCatalog.h"
#include "engine/ZUVSamplerSound.h"

#include <algorithm>
#include <cmath>
#include <array>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr int northPoleFilter = 8;

// setModulation receives these as plain integers, 0 for none up to 7 for velocityToDepth, so their
// order must not change.
enum LfoDestination { none, cutoff, resonance, pan, pitch, volume, sampleStart, velocityToDepth };

// x clamped into [low, high], the lower bound winning when the range is empty.
double clampLowFirst (double x, double low, double high)
{
    // std::clamp has no defined result when low exceeds high; this form does.
    return x < low ? low : std::min (x, high);
}

float finiteOr (float value, float fallback)
{
    return std::isfinite (value) ? value : fallback;
}

// Antiderivative of tanh, for the alias-suppressed drive.
double logCosh2 (double z)
{
    // Equals ln (2 cosh z) without computing cosh, which would overflow for large z. The constant
    // ln 2 cancels because callers use the difference of two values.
    const double a = std::abs (z);
    return a + std::log1p (std::exp (-2.0 * a));
}

// std::round (half away from zero) without the library call or data-dependent branches: below
// 2^23 the fraction left by truncation is exact, and truncating twice the fraction gives the
// carry (-1, 0 or +1); from 2^23 on every float is a whole number already.
float roundHalfAway (float v) noexcept
{
    // Written as a negation so that a NaN leaves here too, before the cast to an integer, which
    // would be undefined for it.
    if (! (std::abs (v) < 8388608.0f))
        return v;

    // 2.5 splits into 2 and 0.5; twice the fraction truncates to 1, giving 3. 2.4 gives 0.8, which
    // truncates to 0, so the result is 2.
    const float whole = (float) (int32_t) v;
    const float fraction = v - whole;
    return std::copysign (whole + (float) (int32_t) (fraction + fraction), v);   // keeps -0
}

std::pair<float, float> panGains (float panPosition)
{
    // Maps -1 to 1 onto 0 to a quarter turn, so the two gains keep constant power: -1 gives (1,
    // 0), 0 gives about 0.707 on both sides.
    const float angle = panPosition < -1.0f ? 0.0f : (std::min (panPosition, 1.0f) + 1.0f) * juce::MathConstants<float>::pi / 4.0f;
    return { std::cos (angle), std::sin (angle) };
}
} // namespace

//==============================================================================
void ZUVSamplerVoice::setModulation (float, int lfo1Destination, float, int lfo2Destination, float newModWheel,
                                     bool modWheelToCutoff, double sampleRate, float cutoffHz, float resonance,
                                     int newFilterType)
{
    // The unnamed arguments are not used; the LFO depths come from setLfoOscillators.
    lfoDestination = { lfo1Destination, lfo2Destination };
    modWheel = juce::jlimit (0.0f, 1.0f, newModWheel);

    // The wheel's middle leaves the cutoff alone; its ends shift it by one and a half octaves, a
    // factor of about 0.35 or 2.83.
    if (modWheelToCutoff)
        cutoffHz *= std::exp2 ((modWheel - 0.5f) * 3.0f);

    karvo.setFilterControls (cutoffHz, resonance);
    setFilter (sampleRate, cutoffHz, resonance, newFilterType);
}

void ZUVSamplerVoice::setLfoOscillators (int waveform1, double phase1, double increment1, float depth1,
                                         int waveform2, double phase2, double increment2, float depth2,
                                         bool retrigger1, bool retrigger2, double startPhase1, double startPhase2)
{
    // phase1 and phase2 belong to sample 0 of the output buffer, because lfoValue is given
    // startSample + i and adds that many increments for a free-running LFO.
    lfoRetrigger = { retrigger1, retrigger2 };
    lfoStartPhase = { startPhase1, startPhase2 };
    lfoWaveform = { waveform1, waveform2 };
    lfoIncrement = { increment1, increment2 };
    lfoDepth = { depth1, depth2 };

    // A retriggered LFO runs on from the phase its note start gave it.
    if (! retrigger1)
        lfoPhase[0] = phase1;

    if (! retrigger2)
        lfoPhase[1] = phase2;
}

void ZUVSamplerVoice::setPan (float newPan)
{
    panParameter = newPan < -1.0f ? -1.0f : std::min (newPan, 1.0f);
}

void ZUVSamplerVoice::setCharacter (float drive, int bitsChoice, float rate)
{
    characterDrive = juce::jlimit (0.0f, 99.0f, drive);
    // Choices 0, 1 and 2 give 8, 12 and 16 bits; anything outside goes to the nearer end.
    bitDepth = bitsChoice < 1 ? 8 : (bitsChoice == 1 ? 12 : 16);
    characterRate = rate < 16000.0f ? 16000.0f : (rate > 44100.0f ? 44100.0f : rate);
}

float ZUVSamplerVoice::lfoValue (int lfo, int sampleIndex) const noexcept
{
    const auto n = (size_t) lfo;
    // A retriggered LFO's stored phase is advanced after each rendered sample, so adding the index
    // as well would count the time twice.
    const double phi = lfoPhase[n] + (lfoRetrigger[n] ? 0.0 : (double) sampleIndex * lfoIncrement[n]);
    double t = std::fmod (phi / twoPi, 1.0);

    // fmod keeps the sign of its argument, so a negative phase needs this to bring t into 0 to 1.
    if (t < 0.0)
        t += 1.0;

    double raw = 0.0;

    switch (lfoWaveform[n])
    {
        case 1: raw = std::sin (phi); break;
        // A triangle that starts at its top: t = 0 gives 1, 0.25 gives 0, 0.5 gives -1.
        case 2: raw = 1.0 - 4.0 * std::abs (t - std::round (t)); break;
        case 3: raw = 2.0 * t - 1.0; break;
        case 4: raw = t < 0.5 ? 1.0 : -1.0; break;
        // The angle jumps by 5.17 at twelve points per cycle, while phi keeps moving it in
        // between, so the steps are not flat.
        case 5: raw = std::sin (std::floor (12.0 * t) * 5.17 + phi); break;
        default: break;
    }

    float value = (float) raw * lfoDepth[n];

    if (lfoDestination[n] == velocityToDepth)
        value *= velocity;

    return value;
}

//==============================================================================
void ZUVSamplerVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // A voice with stopAtEnd set may play on to the end of its range after its envelope has
    // finished.
    const bool holding = stopAtEnd && ! endReached;
    const auto* zone = playingZone;
    const juce::AudioBuffer<float>* buffer = zone != nullptr ? zone->sampleBuffer.get() : nullptr;

    if (buffer == nullptr)
    {
        clearVoice();
        return;
    }

    const bool alive = rolandLayer ? (holding || tvaEnvelope.active) : (ampEnvelope.isActive() || holding);

    // A running stop fade keeps the voice alive past its envelope, so it can reach silence without
    // a click.
    if (! alive && stopFadeCounter <= 0)
    {
        clearVoice();
        return;
    }

    const int frames = buffer->getNumSamples();
    const int sourceChannels = buffer->getNumChannels();
    const int outputChannels = std::min (2, output.getNumChannels());

    if (outputChannels < 1)
        return;

    // A zone without audio can never advance its envelope: the voice would never end.
    if (frames < 1 || sourceChannels < 1)
    {
        clearVoice();
        return;
    }

    const double length = frames;
    const double rate = getSampleRate();
    // The floored rate drives the hold and vibrato steps, which divide by it and so need it above
    // zero.
    const double flooredRate = std::max (rate, 22050.0);

    // Playable range and loop, in frames.
    double s = slicePlayback ? sliceStartFrame : sampleRangeStart * length;
    // The end is held inside the buffer, then pushed at least one frame past the start, so later
    // divisions by the range's length have a non-zero divisor.
    double e = std::min (slicePlayback ? sliceEndFrame : sampleRangeEnd * length, length);

    if (e < s + 1.0)
        e = s + 1.0;

    // The loop keeps at least one frame inside the range. With 1000 frames and loop points 0.25
    // and 0.75, ls is 250, le is 750 and the length 500, so a forward loop crossfades over min
    // (250, 128) = 128 frames.
    const double ls = clampLowFirst (activeLoopStart * length, s, e - 1.0);
    const double le = clampLowFirst (activeLoopEnd * length, ls + 1.0, e);
    const double loopLength = std::max (le - ls, 1.0);

    // A Roland ping-pong loop without span cannot move: it plays as no loop.
    int mode = activeMode;

    // A loop of one frame has zero span, and fmod by twice that would give a NaN position.
    if (mode == 2 && rolandLayer && (le - 1.0) - ls <= 0.0)
        mode = 0;

    const bool loopCrossfades = mode == 1 || (mode == 4 && ! loopReleased);
    const auto crossfade = LoopCrossfade::make (s, ls, le, loopCrossfades ? std::min (0.5 * loopLength, 128.0) : 0.0);

    // velocityToAmplitude blends from velocity to its square: at velocity 0.5, depth 0 gives 0.5
    // and depth 1 gives 0.25.
    const float amplitudeVelocity = (velocityToAmplitude * velocity + 1.0f - velocityToAmplitude) * velocity;
    const int blockMode = karvo.getCurrentMode();
    // The number of steps per unit of signal: 128 for 8 bits, 32768 for 16.
    const float quantiser = std::exp2 ((float) (bitDepth - 1));
    const float quantiserStep = 1.0f / quantiser;   // a power of two: multiplying is exact
    // At its top value the character rate means no rate reduction at any host rate.
    const double holdStep = characterRate >= 44100.0f ? 1.0 : characterRate / flooredRate;
    characterDriveSmoother.setTarget (characterDrive);

    // Velocity 0.5 is neutral, so velocity pan swings to either side of the set position.
    const float panBase = velocityToPan * (velocity - 0.5f) + panParameter + zonePanValue;
    const bool panPerSample = lfoDestination[0] == pan || lfoDestination[1] == pan;
    auto [leftGain, rightGain] = panGains (panBase);

    // If none of these is active, the pitch cannot change within the block, and blockRatio saves
    // an exp2 per sample. A glide counts because it changes pitchRatio as it runs.
    const bool pitchPerSample = lfoDestination[0] == pitch || lfoDestination[1] == pitch
                             || modWheel > 0.0f || pressure > 0.0f || glideSamplesLeft > 0;
    const double blockRatio = std::exp2 (pitchBend / 12.0) * pitchRatio;

    // Velocity 0.5 is neutral. At full velocity and depth 1 the cutoff rises two and a half
    // octaves, a factor of about 5.66.
    const float velocityCutoff = std::exp2 ((velocity - 0.5f) * 5.0f * velocityToCutoff);
    const float keyOffset = (float) (noteNumber - rootNote);
    const float eiiKeyFactor = std::exp2 (eiiKeyTracking * keyOffset / 12.0f + eiiCutoffVariation);
    const float fullKeyFactor = std::exp2 (keyOffset / 12.0f);
    // 0.5 is neutral, and the ends shift the cutoff by one octave.
    const float brightnessFactor = std::exp2 ((brightness - 0.5f) * 2.0f);

    const bool useKernelBounds = slicePlayback || rolandLayer;
    // Truncated within the buffer: a tone's frame numbers are not checked against its zone.
    const int kernelLow = useKernelBounds ? (int) std::clamp (s, 0.0, length) : 0;
    const int kernelHigh = useKernelBounds ? (int) std::clamp (e, 0.0, length) : frames;
    const SourceReadBounds readBounds { s, e, kernelLow, kernelHigh, ls, le, crossfade.length };

    const bool filterRuns = biquads.getStageCount() > 0 || filterType >= 4;
    const bool wantsE2 = karvo.needsE2Source();
    const bool wantsCmi = karvo.needsCmiSource();

    // 10 pi radians per second is a vibrato of 5 Hz.
    const double vibratoStep = 10.0 * juce::MathConstants<double>::pi / flooredRate;
    // The cutoff a settled smoother gives (its target does not move during a block).
    const float settledCutoff = cutoffSmoother.logDomain ? std::exp (cutoffSmoother.target) : cutoffSmoother.target;
    float sentDriveDb = 0.0f, sentCutoff = 0.0f, sentResonance = 0.0f;

    // A NaN would fail each end and wrap test below, so playback could never finish.
    if (! std::isfinite (position))
        position = s;

    // Brought into the range only from behind. A position past the end it is moving toward has
    // just crossed it with the last step of the previous block and waits for this block's end,
    // wrap or turn test; clamping it would replay a frame and shift the loop's phase whenever a
    // block starts there. Every such test copes with any overshoot, and reads clamp on their own.
    position = direction < 0 ? std::min (position, e - 1.0) : std::max (position, s);

    for (int i = 0; i < numSamples; ++i)
    {
        // 1. Position and loop.
        const bool onceLike = mode == 0 || mode == 5 || (mode == 4 && loopReleased);

        // After release, mode 4 leaves the loop and plays the part behind it. The flag makes the
        // jump happen once; without it the position would return to le on each sample.
        if (mode == 4 && loopReleased && ! jumpedToLoopEnd)
        {
            position = le;
            direction = 1;
            jumpedToLoopEnd = true;
        }

        if (onceLike)
        {
            if (! endReached && position >= e)
            {
                // Set before the releases so that they run once, although the position stays past
                // the end.
                endReached = true;

                if (stopAtEnd)
                {
                    loopReleased = stopAtEnd = false;
                    clearVoice();
                    return;
                }

                // The voice is not cleared here: the envelope runs its release in silence, and the
                // liveness test ends the voice afterwards.
                releaseEnvelopes();
                releaseFilterEnvelopeIfRunning();
            }
        }
        else if (mode == 1 || mode == 4)
        {
            // Keeps the overshoot so the loop's phase is exact: with a loop from 250 to 750,
            // position 752.5 becomes 252.5. fmod also copes with a step longer than the loop.
            if (position >= le)
                position = ls + std::fmod (position - le, loopLength);
        }
        else if (mode == 2 && ! rolandLayer)
        {
            if (direction > 0 && position >= le)
            {
                // The turn starts from the loop's last frame: for a loop from 250 to 750, position
                // 751 becomes 749 - 1 = 748, now moving backwards.
                position = (le - 1.0) - std::fmod (position - le, loopLength);
                direction = -1;
            }
            else if (direction < 0 && position <= ls)
            {
                position = ls + 1.0 + std::fmod (ls - position, loopLength);
                direction = 1;
            }
        }
        else if (mode == 2)
        {
            // Reflects about the first and last loop frames. A round trip is 2 * span, so the
            // remainder r tells which leg the position lands on. With lo = 0 and hi = 10, position
            // 12 gives r = 2 and 8 moving back, while 25 gives r = 15, past the far end, and 5
            // moving forward.
            const double lo = ls, hi = le - 1.0, span = hi - lo;

            if (direction > 0 && position > hi)
            {
                const double r = std::fmod (position - hi, 2.0 * span);
                position = r <= span ? hi - r : lo + (r - span);
                direction = r <= span ? -1 : 1;
            }
            else if (direction < 0 && position < lo)
            {
                const double r = std::fmod (lo - position, 2.0 * span);
                position = r <= span ? lo + r : hi - (r - span);
                direction = r <= span ? 1 : -1;
            }
        }
        else if (mode == 3)
        {
            // Mode 3 runs backwards, so its end is the start of the range.
            if (! endReached && position <= s)
            {
                endReached = true;
                releaseEnvelopes();
            }
        }

        // 2. Liveness; a running stop fade always finishes.
        const bool envelopeAlive = rolandLayer ? tvaEnvelope.active : ampEnvelope.isActive();

        // A stopAtEnd voice without a zone envelope plays at full amplitude, so a finished
        // envelope must not end it; reaching the end of the range does.
        if (! envelopeAlive && ! (stopAtEnd && ! zoneAmpEnvelopeActive) && stopFadeCounter <= 0)
        {
            clearVoice();
            return;
        }

        // 3. Smoothers.
        // A settled smoother returns the same value every step, so its exp is taken once.
        const float baseCutoff = cutoffSmoother.current == cutoffSmoother.target ? settledCutoff : cutoffSmoother.step();
        const float baseResonance = resonanceSmoother.step();
        const float driveDb = driveSmoother.step();

        // The engines only store these controls; they are sent again when they change (and on
        // each block's first sample, since the block's parameters overwrite them).
        if (i == 0 || driveDb != sentDriveDb)
        {
            karvo.setDriveDb (driveDb);
            sentDriveDb = driveDb;
        }

        // 4. Character drive (MODERN only).
        float driveAmount = 0.0f, driveGain = 1.0f, driveNormaliser = 1.0f;

        if (blockMode == 0)
        {
            // The control's 0 to 99 becomes 0 to 1, and the gain runs from 1 to 15. Dividing by
            // tanh (driveGain) later keeps a steady full-scale input at full scale.
            driveAmount = characterDriveSmoother.step() / 99.0f;
            driveGain = 1.0f + 14.0f * driveAmount;

            if (driveAmount > 0.0f)
                driveNormaliser = std::tanh (driveGain);
        }

        // 5. LFOs.
        std::array<float, 2> lfo {};

        for (int n = 0; n < 2; ++n)
            if (lfoDestination[(size_t) n] != none && lfoDestination[(size_t) n] != velocityToDepth)
                lfo[(size_t) n] = lfoValue (n, startSample + i);

        auto lfoSum = [&] (int destination)
        {
            // Two LFOs aimed at the same destination add up.
            return (lfoDestination[0] == destination ? lfo[0] : 0.0f) + (lfoDestination[1] == destination ? lfo[1] : 0.0f);
        };

        // 6. Roland filter envelope.
        const float tvf = rolandLayer ? tvfEnvelope.next() : 0.0f;

        // 7. Filter control.
        if (filterRuns)
        {
            float c = baseCutoff, q = baseResonance;

            for (size_t n = 0; n < 2; ++n)
            {
                // At a value of 1 an LFO moves the resonance by 0.7 or the cutoff by three
                // octaves.
                if (lfoDestination[n] == resonance)
                    q += 0.7f * lfo[n];
                else if (lfoDestination[n] == cutoff)
                    c *= std::exp2 (3.0f * lfo[n]);
            }

            c *= velocityCutoff;

            if (filterType == zuvFilterTypes::eiiiAnalog)
                c *= fullKeyFactor;
            else if (filterType == zuvFilterTypes::eiiAnalog)
            {
                c *= eiiKeyFactor;
                q += (velocity - 0.5f) * 2.0f * eiiVelocityResonance;
            }

            if (filterEnvelopeEnabled)
            {
                const float env = juce::jlimit (0.0f, 1.0f, rolandLayer ? tvf : filterEnvelope.getNextSample());
                // The cutoff as a multiple of 20 Hz, at least 1, so a power between 0 and 1 sweeps
                // evenly in pitch between 20 Hz and the set cutoff.
                const float base = std::max (c / 20.0f, 1.0f);

                if (zoneFilterEnvelopeActive)
                {
                    // With a cutoff of 2000 Hz the base is 100; depth 0.5 then opens from 200 Hz
                    // at envelope 0 to 2000 Hz at 1. A negative depth reverses this: the
                    // envelope's top gives the lowest cutoff.
                    const float depth = zoneFilterEnvelopeDepth;
                    const float u = depth >= 0.0f ? 1.0f - env : env;
                    c = 20.0f * std::pow (base, 1.0f - std::abs (depth) * u);
                }
                else if (filterType == zuvFilterTypes::eiiAnalog)
                {
                    // An envelope of 0.5 is neutral, so the sweep goes both ways: an amount of 12
                    // spans half an octave down to half an octave up.
                    c *= std::exp2 ((env - 0.5f) * eiiEnvelopeAmount / 12.0f);
                }
                else
                {
                    // The full-depth sweep: a 2000 Hz cutoff starts at about 25 Hz and reaches
                    // 2000 Hz at the envelope's top.
                    c = 20.0f * std::pow (base, 0.05f + 0.95f * env);
                }
            }

            // Applied after the envelope, so brightness shifts the whole sweep by the same
            // interval, and before the limits, so the result stays within 20 Hz to 20 kHz.
            c *= brightnessFactor;
            c = c < 20.0f ? 20.0f : std::min (c, 20000.0f);
            q = juce::jlimit (0.0f, 1.0f, q);

            updateFilterCoefficients (c, q);
            if (i == 0 || appliedCutoff != sentCutoff || appliedResonance != sentResonance)
            {
                // The engine gets the applied values, read after updateFilterCoefficients has run,
                // rather than c and q.
                karvo.setFilterControls (appliedCutoff, appliedResonance);
                sentCutoff = appliedCutoff;
                sentResonance = appliedResonance;
            }
        }

        // 8-9. Amplitude.
        float amplitude;

        // One branch runs per sample, so an envelope advances by just one step; the hold branch
        // advances neither.
        if (rolandLayer)
            amplitude = tvaEnvelope.next();
        else if (stopAtEnd && ! zoneAmpEnvelopeActive)
            amplitude = 1.0f;
        else
            amplitude = ampEnvelope.getNextSample();

        float sampleLevel = amplitude * amplitudeVelocity * level;
        const float amplitudeModulation = 1.0f + lfoSum (volume);

        // 10. Pitch.
        double ratio = blockRatio;

        if (pitchPerSample)
        {
            // At full depth the vibrato swings one semitone either way; pressure counts half as
            // much as the wheel. An LFO aimed at pitch reaches twelve semitones.
            const double vibrato = std::sin (vibratoPhase) * juce::jlimit (0.0f, 1.0f, modWheel + 0.5f * pressure);
            ratio = std::exp2 ((vibrato + pitchBend + 12.0 * lfoSum (pitch)) / 12.0) * pitchRatio;
        }

        // 11. Pan.
        if (panPerSample)
            std::tie (leftGain, rightGain) = panGains (panBase + lfoSum (pan));

        // 12. Fades.
        const bool spanToLoopEnd = mode == 1 || mode == 2 || (mode == 4 && ! loopReleased);
        // A running loop never plays up to e, so its fades are measured to the loop's end.
        const double fadeEnd = spanToLoopEnd ? le : e;
        const double span = std::max (fadeEnd - s, 1.0);
        float fade = 1.0f;

        // The fades follow the position rather than time: with s = 0, a span of 1000 and a
        // fraction of 0.1, position 50 gives 0.5. A loop that passes through a fade region is
        // therefore faded again on each pass.
        if (fadeInFraction > 0.0f && position < s + fadeInFraction * span)
            fade = (float) juce::jlimit (0.0, 1.0, (position - s) / (fadeInFraction * span));

        if (fadeOutFraction > 0.0f && position > fadeEnd - fadeOutFraction * span)
            fade *= (float) juce::jlimit (0.0, 1.0, (fadeEnd - position) / (fadeOutFraction * span));

        if (onceLike || mode == 3)
        {
            // A short ramp against clicks at both ends of the range, 8 to 96 frames long. The
            // added 1.0 keeps the first frame audible: with an edge of 96 it plays at sqrt (1 /
            // 96), about 0.1.
            const double edge = juce::jlimit (8.0, 96.0, e - s);
            fade *= (float) std::sqrt (juce::jlimit (0.0, 1.0, (e - position) / edge)
                                       * juce::jlimit (0.0, 1.0, (position - s + 1.0) / edge));
        }

        if (stopFadeCounter > 0)
            fade *= stopFadeGain;

        // 13. Past the end: silence until the released envelope ends. A stop fade still counts
        // down here: the liveness test above spares it, so a fade frozen here would keep the
        // voice forever.
        if (endReached)
        {
            if (stopFadeCounter > 0 && --stopFadeCounter == 0)
            {
                clearVoice();
                return;
            }

            // Skips the whole advance as well, so position, glide, vibrato and LFO phases stand
            // still while the release runs out.
            continue;
        }

        // 14. Rate reduction clock.
        double phase = holdPhase + holdStep;
        const bool takeNewValue = phase >= 1.0;
        // Keeping the fraction makes the average rate exact. A step of 0.75 from phase 0 gives
        // 0.75, 1.5, 1.25 and 1.0, so three of four samples take a new value. A step of 1 takes
        // one each time.
        holdPhase = takeNewValue ? phase - std::floor (phase) : phase;

        // 15-16. Read position, kernels and the source value of each rendered channel (read
        // once when the channels share a source channel).
        const double readPosition = clampLowFirst (position + lfoSum (sampleStart) * length * 0.25, s, e - 1.0);
        std::array<float, 2> source {};

        {
            // One kernel serves both channels, as they share position and ratio; a mono source is
            // read once and copied.
            const AntiAliasKernel kernel (frames, readPosition, ratio, kernelLow, kernelHigh);
            source[0] = finiteOr (kernel.read (*buffer, 0), 0.0f);

            if (outputChannels > 1)
                source[1] = sourceChannels > 1 ? finiteOr (kernel.read (*buffer, 1), 0.0f) : source[0];
        }

        // Tested with the unmodulated position, so an LFO on the sample start does not move the
        // crossfade. The two weights add to 1, which keeps the level of material that matches on
        // both sides.
        if (crossfade.covers (position))
        {
            const double w = crossfade.weightAt (position);
            const AntiAliasKernel partner (frames, crossfade.partnerPosition (position), ratio, kernelLow, kernelHigh);

            for (int ch = 0; ch < outputChannels; ++ch)
            {
                const float other = finiteOr (partner.read (*buffer, sourceChannels > 1 ? ch : 0), 0.0f);
                source[(size_t) ch] = (float) ((1.0 - w) * source[(size_t) ch] + w * other);
            }
        }

        // 17.
        sampleLevel *= juce::jlimit (0.0f, 2.0f, amplitudeModulation);

        // The counter runs down from 64 to 0: at 64 the factor is 0, at 32 it is 0.5.
        float startRamp = startFadeCounter > 0 ? 1.0f - (float) startFadeCounter / 64.0f : 1.0f;

        if (slicePlayback && sliceFade)
        {
            // The ramps are at most half the slice long, so they cannot overlap, and a slice of at
            // least one frame keeps the divisor above zero.
            const double edge = std::min (0.5 * (e - s), 128.0);
            startRamp *= (float) juce::jlimit (0.0, 1.0, std::min ((e - position) / edge, (position - s) / edge));
        }

        // 18. Channels.
        for (int ch = 0; ch < outputChannels; ++ch)
        {
            const int sourceChannel = sourceChannels > 1 ? ch : 0;
            const size_t state = ch > 0 ? 1 : 0;
            const float x = source[state] * sourceReadGain;

            // Both start as the plain sample, so an engine that needs no source of its own still
            // gets a valid input.
            float e2Source = x, cmiSource = x;

            if (wantsE2 || wantsCmi)
            {
                const SampleSourceReader reader (*buffer, sourceChannel, readBounds);

                if (wantsE2)
                    e2Source = E2PlaybackEngine::render (karvo.getE2Karvo(), ch, x, readPosition,
                                                         flooredRate * ratio / zone->sourceRate, zone->sourceRate, reader);

                if (wantsCmi)
                    cmiSource = processCmiIixSource (karvo.getCmiIixKarvo(), reader, x, ch, readPosition, ratio,
                                                     zone->sourceRate, rate);
            }

            float y = karvo.processWithSource (x, e2Source, cmiSource, ch);

            if (noiseLevel > 0.0f)
            {
                // A xorshift step: a state of 0 would stay 0 for good, so the seed must be
                // non-zero. The state advances for each channel, so left and right get different
                // noise, and it is added before the filter, which shapes it too.
                noiseState ^= noiseState << 13;
                noiseState ^= noiseState >> 17;
                noiseState ^= noiseState << 5;
                const float noise = (float) ((double) noiseState * (1.0 / 2147483648.0) - 1.0);
                y += noiseLevel * noise * 0.35f;
            }

            switch (filterType)
            {
                case zuvFilterTypes::eiiAnalog:
                    if (! e2FilterBypass)
                        y = processEiiAnalogSample (y, ch, appliedCutoff, appliedResonance);
                    break;

                case zuvFilterTypes::eiiiAnalog:
                    y = processEiiiAnalogSample (y, ch, appliedCutoff, appliedResonance);
                    break;

                case zuvFilterTypes::cmiTracking:
                {
                    // A clock that is not finite or not positive is replaced before it reaches the
                    // filter.
                    const double clock = karvo.getCmiIixKarvo().effectiveClockHz;
                    y = processCmiIixTrackingSample (y, ch, std::isfinite (clock) && clock > 0.0 ? clock : 14080.0,
                                                     finiteOr (karvo.getParameters().cmiTrackingRatio, 0.5f));
                    break;
                }

                default:
                    y = biquads.processSample (y, ch);
                    break;
            }

            // Mode 8 has its own output stage and skips the hold, drive and quantiser of modes 0
            // to 6.
            if (blockMode == 8)
            {
                y = karvo.processOutputStage (y, ch);
            }
            else if (blockMode >= 0 && blockMode <= 6)
            {
                // Holding comes after the filter, so the filter still runs at the full rate and
                // the steps it makes are not smoothed.
                if (takeNewValue)
                    heldSamples[state] = y;
                else
                    y = heldSamples[state];

                const float beforeDrive = y;

                if (driveAmount > 0.0f)
                {
                    // Both arguments use the current gain, which is why the history keeps the
                    // undriven signal.
                    const double a1 = driveGain * y;
                    const double b1 = driveGain * driveHistory[state];
                    // The mean of tanh between the previous and current argument, which softens
                    // aliasing: from 0 to 1 it gives about 0.434, where tanh (1) is about 0.762.
                    // When the arguments nearly meet, the quotient would be 0 / 0, so the tanh of
                    // their midpoint stands in.
                    const double shaped = std::abs (a1 - b1) < 0.00001 ? std::tanh ((a1 + b1) / 2.0)
                                                                       : (logCosh2 (a1) - logCosh2 (b1)) / (a1 - b1);
                    y = y * (1.0f - driveAmount) + driveAmount * (float) shaped / driveNormaliser;
                }

                // Stored even at zero drive, so the drive finds a true previous sample when it is
                // turned up.
                driveHistory[state] = beforeDrive;
                // At 8 bits, 0.3 becomes 38.4, rounds to 38 and returns as 0.296875.
                y = roundHalfAway (y * quantiser) * quantiserStep;
            }

            const float gain = ch == 0 ? leftGain : rightGain;
            float out = gain * y * sampleLevel * fade * startRamp;

            if (! std::isfinite (out))
                out = 0.0f;

            // Added rather than written because the voices share this buffer. The limit caps what
            // one voice can contribute.
            output.addSample (ch, startSample + i, juce::jlimit (-4.0f, 4.0f, out));
        }

        // 19-20. Start and stop fades.
        if (startFadeCounter > 0)
            --startFadeCounter;

        if (stopFadeCounter > 0)
        {
            --stopFadeCounter;
            // The gain is for the next sample. With a length of 4 it goes 0.75, 0.5, 0.25, and at
            // 0 the voice is cleared.
            stopFadeGain = (float) stopFadeCounter / (float) std::max (1, stopFadeLength);

            if (stopFadeCounter == 0)
            {
                clearVoice();
                return;
            }
        }

        // 21-24. Advance.
        position += direction * ratio;

        if (glideSamplesLeft > 0)
        {
            // The glide is linear in the ratio; the last step sets the target exactly, which
            // removes the rounding the additions gathered.
            pitchRatio += glideStep;

            if (--glideSamplesLeft == 0)
                pitchRatio = targetPitchRatio;
        }

        // The same value fmod gives: the phase stays below 2π and the step is far below it.
        vibratoPhase += vibratoStep;

        if (vibratoPhase >= twoPi)
            vibratoPhase -= twoPi;

        // Free-running LFOs are left out: they get their phase from setLfoOscillators and count
        // samples in lfoValue.
        for (size_t n = 0; n < 2; ++n)
            if (lfoRetrigger[n])
                lfoPhase[n] = std::fmod (lfoPhase[n] + lfoIncrement[n], twoPi);
    }
}

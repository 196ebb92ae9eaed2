/*
 * Selects which character engine shapes the voice's samples and fades from the old engine to the
 * new one when the mode changes. setParameters starts a fade by setting crossfadePosition to zero;
 * processEngines then moves it on and blends both engines until crossfadeLength is reached. The
 * outgoing engine still gets new parameters, but with its own held revision and drive.
 * processOutputStage adds a last gain step in the EIII mode alone.
 */
#include "engine/character/KarvoManager.h"

#include "engine/character/E2PlaybackEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
int clampMode (int mode) noexcept { return std::clamp (mode, 0, KarvoManager::numModes - 1); }

// Nearest integer, ties to even.
int roundHalfToEven (double v) noexcept
{
    const auto lower = std::floor (v);
    const auto fraction = v - lower;
    const auto n = (int) lower;

    if (fraction > 0.5)
        return n + 1;
    if (fraction < 0.5)
        return n;
    // At 22050 Hz the fade length comes to 661.5, a tie, and 661 is odd, so the result is 662.
    return (n % 2 == 0) ? n : n + 1;
}
} // namespace

KarvoManager::KarvoManager() : e2 (E2PlaybackEngine::tables())
{
    // The arrays have no initialisers of their own, and the first mode change reads the entry of
    // mode 0 even if no parameters were ever set for it.
    heldRevision.fill (parameters.engineRevision);
    heldDriveDb.fill (parameters.driveDb);
}

KarvoEngine& KarvoManager::engineFor (int mode) noexcept
{
    switch (clampMode (mode))
    {
        case 0:  return modern;
        case 1:  return s950;
        case 2:  return s1000;
        case 3:  return fz1;
        case 4:  return asr10;
        case 5:  return s760;
        case 6:  return dss1;
        case 7:  return e2;
        case 8:  return e3Analog;
        default: return cmiIix;
    }
}

void KarvoManager::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 22050.0) : 44100.0;

    for (int m = 0; m < numModes; ++m)
        engineFor (m).prepare (sampleRate);

    for (int m = 0; m < numModes; ++m)
        engineFor (m).reset();

    // The cap at 1.0e8 keeps a huge sample rate within int range; 44100 Hz gives 1323 steps.
    crossfadeLength = std::max (1, roundHalfToEven (std::min (0.03 * sampleRate, 1.0e8)));
    previousMode = currentMode;
    crossfadePosition = crossfadeLength;
}

void KarvoManager::reset()
{
    for (int m = 0; m < numModes; ++m)
        engineFor (m).reset();

    previousMode = currentMode;
    crossfadePosition = crossfadeLength;
}

void KarvoManager::setParameters (const KarvoParameters& p)
{
    const auto mode = clampMode (p.mode);

    if (mode != currentMode)
    {
        previousMode = currentMode;
        currentMode = mode;
        crossfadePosition = 0; // restarts even when a crossfade was running
    }

    parameters = p;
    // Written after currentMode has moved on, so the outgoing mode's entries keep the last values
    // from its own time as current mode.
    heldRevision[(size_t) currentMode] = p.engineRevision;
    heldDriveDb[(size_t) currentMode] = p.driveDb;
    engineFor (currentMode).setParameters (parameters);

    if (previousMode != currentMode)
    {
        auto outgoing = parameters;
        outgoing.engineRevision = heldRevision[(size_t) previousMode];
        outgoing.driveDb = heldDriveDb[(size_t) previousMode];
        engineFor (previousMode).setParameters (outgoing);
    }
}

void KarvoManager::setFilterControls (float cutoffHz, float resonance)
{
    parameters.cutoffHz = cutoffHz;
    parameters.resonance = resonance;
    engineFor (currentMode).setFilterControls (cutoffHz, resonance);

    if (isCrossfading())
        engineFor (previousMode).setFilterControls (cutoffHz, resonance);
}

void KarvoManager::setDriveDb (float driveDb)
{
    // Only the current engine follows the voice's drive; one fading out keeps its own.
    parameters.driveDb = driveDb;
    // Held as well, so that a mode change hands the outgoing engine its latest drive, not the one
    // from the last setParameters.
    heldDriveDb[(size_t) currentMode] = driveDb;
    engineFor (currentMode).setDriveDb (driveDb);
}

float KarvoManager::processEngines (float x, float e2Source, float cmiSource, int channel)
{
    const auto current = engineOutput (currentMode, x, e2Source, cmiSource, channel);

    if (! isCrossfading())
        return current;

    const auto previous = engineOutput (previousMode, x, e2Source, cmiSource, channel);
    // The weight starts at 0, all outgoing engine, and ends at 1322/1323 for a length of 1323; the
    // next call returns the current engine alone.
    const auto weight = (float) crossfadePosition / (float) crossfadeLength;
    ++crossfadePosition;
    return previous + (current - previous) * weight;
}

float KarvoManager::processOutputStage (float y, int channel)
{
    if (currentMode != e3Mode)
        return y;

    if (! std::isfinite (y))
        return 0.0f;

    const auto h = channel > 0 ? 1 : 0;
    const auto gain = e3Analog.getOutputGain (h);
    const auto mix = e3Analog.getOutputMix (h);

    if (e3Analog.getEngineRevision() == 1)
    {
        // With gain 1 and mix 1, an input of 2 gives 2 - 0.016 = 1.984.
        const auto c = std::clamp (y, -4.0f, 4.0f) * gain;
        const auto out = y + (c - 0.002f * c * c * c - y) * mix;
        return std::isfinite (out) ? out : 0.0f;
    }

    const auto out = y + (gain * y - y) * mix * 0.0015f;
    return std::isfinite (out) ? std::clamp (out, -4.0f, 4.0f) : 0.0f;
}

// The parameter listener: zone envelope write-back and the character-mode/filter coupling.

#include "core/KarvoFilterPairs.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr int modeRequest = 1;
constexpr int filterRequest = 2;

// Each mode's own filter, for modes 1..9 (MODERN and anything else use "12 dB").
constexpr std::array<int, 9> ownFilterOfMode { 4, 10, 5, 6, 7, 9, 11, 12, 13 };

// Each filter's own mode, for filters 4..13 (the four cascades use MODERN).
constexpr std::array<int, 10> ownModeOfFilter { 1, 3, 4, 5, 0, 6, 2, 7, 8, 9 };

bool isLockedMode (int mode) { return mode == 8 || mode == 9; }
bool isLockedFilter (int filter) { return filter == 12 || filter == 13; }

// EIII Analog and CMI IIx never run without their own filters, nor those filters without them.
std::pair<int, int> applyLockRule (int mode, int filter)
{
    if (mode == 8) return { 8, 12 };
    if (mode == 9) return { 9, 13 };
    if (filter == 12) return { 8, 12 };
    if (filter == 13) return { 9, 13 };
    return { mode, filter };
}

std::pair<int, int> resolvePair (int kind, int value, int mode, int filter)
{
    mode = std::max (0, mode);
    filter = std::max (0, filter);

    if (kind == modeRequest)
    {
        if (isLockedMode (value) || isLockedFilter (filter))
            return { value, karvoOwnFilter (value) };

        return applyLockRule (value, filter);
    }

    if (kind == filterRequest)
    {
        if (isLockedFilter (value) || isLockedMode (mode))
            return { karvoOwnMode (value), value };

        return applyLockRule (mode, value);
    }

    return applyLockRule (mode, filter);
}

struct EnvelopeField
{
    const char* id;
    bool filterKind;
    float limit;
    float AkaiEnvelope::*value;
};

constexpr std::array<EnvelopeField, 8> envelopeFields { {
    { "attack", false, 5.0f, &AkaiEnvelope::attack },
    { "decay", false, 5.0f, &AkaiEnvelope::decay },
    { "sustain", false, 1.0f, &AkaiEnvelope::sustain },
    { "release", false, 5.0f, &AkaiEnvelope::release },
    { "filterAttack", true, 1.0f, &AkaiEnvelope::filterAttack },
    { "filterDecay", true, 1.0f, &AkaiEnvelope::filterDecay },
    { "filterSustain", true, 1.0f, &AkaiEnvelope::filterSustain },
    { "filterRelease", true, 1.0f, &AkaiEnvelope::filterRelease },
} };
} // namespace

int karvoOwnFilter (int mode)
{
    return mode >= 1 && mode <= 9 ? ownFilterOfMode[(size_t) (mode - 1)] : 0;
}

int karvoOwnMode (int filter)
{
    return filter >= 4 && filter <= 13 ? ownModeOfFilter[(size_t) (filter - 4)] : 0;
}

void ZUVBrovSamplerAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    for (const auto& field : envelopeFields)
    {
        if (parameterID != field.id)
            continue;

        if (! std::isfinite (newValue) || loadSuppressionCounter.load() != 0)
            return;

        const juce::ScopedLock sl (processorLock);

        // A load may have started while this waited for the lock.
        if (loadSuppressionCounter.load() != 0)
            return;

        auto& envelope = zones[(size_t) juce::jlimit (0, numZones - 1, selectedZone.load())]->akaiEnvelope;

        if (! (field.filterKind ? envelope.filter : envelope.amplitude))
            return;

        envelope.*field.value = juce::jlimit (0.0f, field.limit, newValue);

        if (field.filterKind && envelope.depth == 0)
            envelope.depth = 50;

        return;
    }

    const bool isMode = parameterID == "karvoMode";

    if (! isMode && parameterID != "filterType")
        return;

    const int requested = juce::jlimit (0, 255, (int) std::lround (newValue));
    auto* current = parameters.getRawParameterValue (parameterID);

    // A notification that is no longer current.
    if (current == nullptr || (int) std::lround (current->load()) != requested)
        return;

    // The processor's own write comes back once as an echo and posts nothing.
    if ((isMode ? karvoModeEcho : filterTypeEcho).exchange (-1) == requested)
        return;

    pendingKarvoRequest.store ((isMode ? modeRequest : filterRequest) * 256 + requested);
}

void ZUVBrovSamplerAudioProcessor::timerCallback()
{
    bufferReleasePool.releaseRetired();

    const int request = pendingKarvoRequest.exchange (-1);

    if (request >= 0)
        synchronizeKarvoFilterPair (request / 256, request % 256);
}

void ZUVBrovSamplerAudioProcessor::synchronizeKarvoFilterPair (int kind, int value)
{
    if (kind == 0)
        pendingKarvoRequest.store (-1);

    const auto currentMode = (int) std::lround (readParameter ("karvoMode"));
    const auto currentFilter = (int) std::lround (readParameter ("filterType"));
    const auto [mode, filter] = resolvePair (kind, value, currentMode, currentFilter);

    if (parameters.getParameter ("karvoMode") != nullptr && mode != currentMode)
    {
        karvoModeEcho.store (mode);
        writeParameter ("karvoMode", (float) mode);
    }

    if (parameters.getParameter ("filterType") != nullptr && filter != (int) std::lround (readParameter ("filterType")))
    {
        filterTypeEcho.store (filter);
        writeParameter ("filterType", (float) filter);
    }
}

std::pair<int, int> ZUVBrovSamplerAudioProcessor::getKarvoFilterPair() const
{
    const int request = pendingKarvoRequest.load();
    const int kind = request < 0 ? 0 : request / 256;
    const int value = request < 0 ? 0 : request % 256;

    return resolvePair (kind, value, (int) std::lround (readParameter ("karvoMode")),
                        (int) std::lround (readParameter ("filterType")));
}

// The parameter listener: zone envelope write-back and the character-mode/filter coupling.

#include "core/KarvoFilterPairs.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr int modeRequest = 1;
constexpr int filterRequest = 2;

// A request, which of the two (or 0 for none) and the index asked for, travels between threads as
// one atomic int: kind * 256 + index, or -1 when none is pending.
struct Request
{
    int kind = 0, value = 0;
};

int packed (Request request)
{
    // A filter request for index 5 packs to 2 * 256 + 5 = 517 and unpacks to 517 / 256 = 2 and 517
    // % 256 = 5. The index must stay within 0..255, or it spills into the kind.
    return request.kind * 256 + request.value;
}

Request unpacked (int request)
{
    // A negative value means nothing is pending and becomes kind 0, for which resolvePair applies
    // the lock rule alone.
    return request < 0 ? Request {} : Request { request / 256, request % 256 };
}

using Mode = CharacterMode;
using Filter = FilterType;

// Each mode's own filter, in mode order.
constexpr std::array<Filter, choiceCount<Mode>> ownFilterOfMode {
    Filter::twelveDb, Filter::s950, Filter::s1000, Filter::fz1Dcf, Filter::asr10, Filter::s760, Filter::dss1,
    Filter::eiiAnalog, Filter::eiiiAnalog, Filter::cmiTracking
};

// Each filter's own mode, in filter order.
constexpr std::array<Mode, choiceCount<Filter>> ownModeOfFilter {
    Mode::modern, Mode::modern, Mode::modern, Mode::modern, Mode::s950, Mode::fz1, Mode::asr10, Mode::s760,
    Mode::modern, Mode::dss1, Mode::s1000, Mode::eiiAnalog, Mode::eiiiAnalog, Mode::cmi
};

// Requests carry raw indices; one outside the list pairs with the first item.
int ownFilterIndex (int mode)
{
    return juce::isPositiveAndBelow (mode, choiceCount<Mode>) ? indexOf (ownFilterOfMode[(size_t) mode]) : 0;
}

int ownModeIndex (int filter)
{
    return juce::isPositiveAndBelow (filter, choiceCount<Filter>) ? indexOf (ownModeOfFilter[(size_t) filter]) : 0;
}

constexpr int eiii = indexOf (Mode::eiiiAnalog), cmi = indexOf (Mode::cmi);
constexpr int eiiiFilter = indexOf (Filter::eiiiAnalog), cmiFilter = indexOf (Filter::cmiTracking);

bool isLockedMode (int mode) { return mode == eiii || mode == cmi; }
bool isLockedFilter (int filter) { return filter == eiiiFilter || filter == cmiFilter; }

// EIII Analog and CMI IIx never run without their own filters, nor those filters without them.
std::pair<int, int> applyLockRule (int mode, int filter)
{
    // The mode is tested first, so when both sides are locked but do not match, the mode stays and
    // the filter follows.
    if (isLockedMode (mode)) return { mode, ownFilterIndex (mode) };
    if (isLockedFilter (filter)) return { ownModeIndex (filter), filter };
    return { mode, filter };
}

// Works out the pair a request leads to, without side effects, so the timer's parameter writes and
// getKarvoFilterPair come to the same result.
std::pair<int, int> resolvePair (int kind, int value, int mode, int filter)
{
    mode = std::max (0, mode);
    filter = std::max (0, filter);

    if (kind == modeRequest)
    {
        // The filter follows a picked mode only when a lock is involved. Picking MODERN beside the
        // CMI filter brings 12 dB; picking it beside the S1000 filter leaves that filter alone.
        if (isLockedMode (value) || isLockedFilter (filter))
            return { value, ownFilterIndex (value) };

        // Neither side is locked at this point, so the pair passes through unchanged.
        return applyLockRule (value, filter);
    }

    if (kind == filterRequest)
    {
        // The same rule from the other side: filter 13, the CMI one, picked in mode 0 gives mode 9
        // with filter 13.
        if (isLockedFilter (value) || isLockedMode (mode))
            return { ownModeIndex (value), value };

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

FilterType karvoOwnFilter (CharacterMode mode)
{
    return ownFilterOfMode[(size_t) indexOf (mode)];
}

CharacterMode karvoOwnMode (FilterType filter)
{
    return ownModeOfFilter[(size_t) indexOf (filter)];
}

CharacterFilterPair pairPickedBy (CharacterMode mode)
{
    return { mode, karvoOwnFilter (mode) };
}

CharacterFilterPair pairPickedBy (FilterType filter)
{
    return { karvoOwnMode (filter), filter };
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

        // The selection is read under the lock, so the write goes to the zone selected now, not to
        // the one selected when the change was made.
        auto& envelope = zones[(size_t) juce::jlimit (0, numZones - 1, selectedZone.load())]->akaiEnvelope;

        // A zone without this half of the envelope is left alone; the value then lives in the
        // parameter only.
        if (! (field.filterKind ? envelope.filter : envelope.amplitude))
            return;

        envelope.*field.value = juce::jlimit (0.0f, field.limit, newValue);

        // A zero depth becomes 50, so an edited filter stage does not belong to an envelope
        // without depth.
        if (field.filterKind && envelope.depth == 0)
            envelope.depth = 50;

        return;
    }

    const bool isMode = parameterID == "karvoMode";

    if (! isMode && parameterID != "filterType")
        return;

    // The clamp protects the packing: a mode index of 300 would give 256 + 300 = 556, which
    // unpacks as a filter request for 44.
    const int requested = juce::jlimit (0, 255, (int) std::lround (newValue));
    auto* current = parameters.getRawParameterValue (parameterID);

    // A notification that is no longer current.
    if (current == nullptr || (int) std::lround (current->load()) != requested)
        return;

    // The processor's own write comes back once as an echo and posts nothing.
    if ((isMode ? karvoModeEcho : filterTypeEcho).exchange (-1) == requested)
        return;

    // A later pick overwrites one the timer has not taken yet. The parameters are written from
    // timerCallback, not from inside this notification.
    pendingKarvoRequest.store (packed ({ isMode ? modeRequest : filterRequest, requested }));
}

void ZUVBrovSamplerAudioProcessor::timerCallback()
{
    bufferReleasePool.releaseRetired();

    // The exchange takes the request and clears it in one step, so a pick arriving now is kept for
    // the next tick.
    const int request = pendingKarvoRequest.exchange (-1);

    if (request >= 0)
    {
        const auto [kind, value] = unpacked (request);
        synchronizeKarvoFilterPair (kind, value);
    }
}

void ZUVBrovSamplerAudioProcessor::synchronizeKarvoFilterPair (int kind, int value)
{
    // Kind 0 settles the parameters as they stand, so an older pick must not be applied
    // afterwards.
    if (kind == 0)
        dropPendingPairRequest();

    const auto currentMode = (int) std::lround (readParameter ("karvoMode"));
    const auto currentFilter = (int) std::lround (readParameter ("filterType"));
    const auto [mode, filter] = resolvePair (kind, value, currentMode, currentFilter);

    if (parameters.getParameter ("karvoMode") != nullptr && mode != currentMode)
    {
        // The mark is set before the write, because the write can call parameterChanged before it
        // returns.
        karvoModeEcho.store (mode);
        writeParameter ("karvoMode", (float) mode);
    }

    // The filter is read again here, since listeners to the mode write may have moved it.
    if (parameters.getParameter ("filterType") != nullptr && filter != (int) std::lround (readParameter ("filterType")))
    {
        filterTypeEcho.store (filter);
        writeParameter ("filterType", (float) filter);
    }
}

CharacterFilterPair ZUVBrovSamplerAudioProcessor::getKarvoFilterPair (const ParameterSnapshot& snapshot) const
{
    // The request is read but not taken, so callers already get the pair a pick leads to while the
    // timer has yet to write it to the parameters.
    const int request = pendingKarvoRequest.load();
    const auto [kind, value] = unpacked (request);
    const auto [mode, filter] = resolvePair (kind, value, indexOf (snapshot.karvoMode), indexOf (snapshot.filterType));

    return { choiceAt<CharacterMode> (mode), choiceAt<FilterType> (filter) };
}

std::pair<int, int> ZUVBrovSamplerAudioProcessor::getKarvoFilterPair() const
{
    const auto pair = getKarvoFilterPair (parameterCells.read());
    return { indexOf (pair.mode), indexOf (pair.filter) };
}

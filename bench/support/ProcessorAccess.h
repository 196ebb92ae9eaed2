#pragma once

// The processor's state as the benchmarks reach it. scripts/compare-renders.py builds the shared
// scenario into older checkouts too, where these were public members, so each access takes
// whichever form the processor it is built with offers.
namespace processorAccess
{
template <typename Processor>
auto& parameterTree (Processor& p)
{
    if constexpr (requires { p.getValueTreeState(); })
        return p.getValueTreeState();
    else
        return p.parameters;
}

template <typename Processor>
int selectedZone (const Processor& p)
{
    if constexpr (requires { p.getSelectedZone(); })
        return p.getSelectedZone();
    else
        return p.selectedZone.load();
}

template <typename Processor>
auto& zone (Processor& p, int index)
{
    if constexpr (requires { p.getZone (index); })
        return *p.getZone (index);
    else
        return *p.zones[(size_t) index];
}

template <typename Processor>
auto* voice (const Processor& p, int index)
{
    if constexpr (requires { p.getVoice (index); })
        return p.getVoice (index);
    else
        return p.voices[(size_t) index];
}

// Whether a mode or filter change still waits for the message thread.
template <typename Processor>
bool pairChangePending (const Processor& p)
{
    if constexpr (requires { p.isPairChangePending(); })
        return p.isPairChangePending();
    else
        return p.pendingKarvoRequest.load() >= 0;
}
} // namespace processorAccess

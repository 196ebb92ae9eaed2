#pragma once

#include <juce_core/juce_core.h>

namespace zuv::autoLoop
{
// One pair of loop points and how well playback joins across them. Every error lies in 0..1,
// and a lower score is better.
struct LoopCandidate
{
    juce::int64 start = 0; // first looped frame
    juce::int64 end = 0;   // the frame after the last looped frame

    double amplitudeError = 0.0;   // sample mismatch, mean over channels
    double slopeError = 0.0;       // slope mismatch, mean over channels
    double correlationError = 0.0; // waveform-shape mismatch, mean over channels
    double levelError = 0.0;       // level mismatch, mean over channels
    double worstChannelError = 0.0;
    double silencePenalty = 0.0;   // a quiet loop or junction, mean over channels
    double score = 0.0;
};

// Ranking: lower score first, then lower start, then lower end. A NaN score ranks last.
bool candidateOrder (const LoopCandidate& a, const LoopCandidate& b);
} // namespace zuv::autoLoop

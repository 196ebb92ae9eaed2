#pragma once

#include "engine/character/E2Karvo.h"

// The EII playback path as the voice uses it: the shared converter tables and the E2 source of
// one output sample.
struct E2PlaybackEngine
{
    static const E2CompandingTables& tables() { return E2CompandingTables::shared(); }

    // dry: the voice's ordinary source sample (already at -3 dB); sourcePosition: read position
    // in source frames; transposition: source frames played per second / the zone's rate;
    // readSourceSample: callable double position -> float (the linear reader of the voice).
    // Returns 0 while the engine's revision is not 1.
    template <typename SourceReader>
    static float render (E2Karvo& engine, int channel, float dry, double sourcePosition, double transposition,
                         double sourceRate, SourceReader&& readSourceSample) noexcept
    {
        return engine.renderSource (channel, dry, sourcePosition, transposition, sourceRate, readSourceSample);
    }

    // Both channels of one output sample at once: the same results as render for channel 0 and
    // then channel 1, with the tick clock worked out once for the two. Readers must be plain
    // functions of the position; a mono zone may pass one reader for both, which then converts
    // each tick once.
    template <typename LeftReader, typename RightReader>
    static std::array<float, 2> renderPair (E2Karvo& engine, float dryLeft, float dryRight, double sourcePosition,
                                            double transposition, double sourceRate, LeftReader&& readLeft,
                                            RightReader&& readRight) noexcept
    {
        return engine.renderSourcePair (dryLeft, dryRight, sourcePosition, transposition, sourceRate, readLeft, readRight);
    }
};

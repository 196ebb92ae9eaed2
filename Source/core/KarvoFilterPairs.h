#pragma once

#include "core/ParameterChoices.h"

// Which filter belongs to which character mode. MODERN owns the four generic filters; NORTH POLE
// belongs to no mode.
struct CharacterFilterPair
{
    CharacterMode mode = CharacterMode::modern;
    FilterType filter = FilterType::twelveDb;

    bool operator== (const CharacterFilterPair&) const = default;
};

FilterType karvoOwnFilter (CharacterMode mode); // "12 dB" for MODERN
CharacterMode karvoOwnMode (FilterType filter); // MODERN for the generic filters and NORTH POLE

// The pair a pick in the editor sets: a mode brings its own filter, a filter its own mode.
CharacterFilterPair pairPickedBy (CharacterMode mode);
CharacterFilterPair pairPickedBy (FilterType filter);

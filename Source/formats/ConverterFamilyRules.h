#pragma once

#include <juce_core/juce_core.h>

namespace zuvMoss
{
// Why a caller's family hint cannot be used for `source`: "Unknown converter family." for a name
// outside the families a caller may name (compared case-sensitively), the family's own message
// when the source has none of its extensions, empty when the hint is fine.
juce::String familyHintProblem (const juce::String& family, const juce::File& source);
} // namespace zuvMoss

#pragma once

#include <juce_core/juce_core.h>

namespace zuvMoss
{
// Repairs the table of 100 record addresses at the start of an E-mu Emax bank image (.eb1, or
// .eb2 when `eb2`): an entry that does not point at a well-formed record, while the address one
// below it does, is moved one down. Returns how many entries changed; 0, with the image untouched,
// when it is not recognised or nothing needed repair.
int32_t recoverEmaxPointers (juce::MemoryBlock& image, bool eb2);
} // namespace zuvMoss

// Feeds arbitrary bytes to the check the VST3 wrapper makes before it reads its own trailer from a
// host state. Whatever the check accepts, JUCE's reader must read to exactly its end, no deeper
// than the check allows.

#include "FuzzSupport.h"

#include "core/JuceStateTrailer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace
{
// Recursing is safe here: the tree passed the check.
int levelsOf (const juce::ValueTree& tree)
{
    int deepest = 0;

    for (const auto& child : tree)
        deepest = std::max (deepest, levelsOf (child));

    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! zuvHostState::isPlainJuceTrailer (data, size))
        return 0;

    juce::MemoryInputStream in (data, size, false);
    const auto tree = juce::ValueTree::readFromStream (in);

    check (tree.isValid());
    check (in.getPosition() == (juce::int64) size);
    check (levelsOf (tree) <= zuvHostState::maxJuceTrailerLevels);
    return 0;
}

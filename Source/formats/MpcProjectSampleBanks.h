#pragma once

#include <juce_core/juce_core.h>

#include "formats/ReadResult.h"

// An MPC project's samples as SFZ sample banks of up to 128 one-key regions, so the converter can
// turn them into playable programs.
namespace zuvMpc
{
// The audio files of an MPC XML project (.xpj) in the order the project names them, without
// duplicates. Every listed file must exist, be non-empty and lie inside the project's folder.
ReadResult<juce::Array<juce::File>> collectProjectSamples (const juce::File& project);

// Writes "<name> - Samples <first>-<last>.sfz" into `folder` for each block of 128 samples
// (sample n of a block on key n) and lists the files written, in order. It stops at the first
// bank it cannot write; the banks written before it stay.
ReadResult<juce::Array<juce::File>> writeSampleBanks (const juce::Array<juce::File>& samples, const juce::File& folder,
                                                      const juce::String& name);
} // namespace zuvMpc

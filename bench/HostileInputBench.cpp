/*
 * Feeds host states, an XML text, a tree of SFZ files and a preset file to the code that loads
 * them, and times each load in wall-clock milliseconds. The input is built before the timed loop
 * starts, so only the load itself is measured. The four state benchmarks share one runner, which
 * loads the same bytes into the same processor again and again. Nothing checks what a load
 * returned or changed, so a quick refusal and a quick success count alike.
 */
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "formats/BoundedXml.h"

#include "../tests/support/HostileXml.h"

#include <unistd.h>

#include <string>

// How long the host waits on states, presets and SFZ files made to hang or flood it: each must
// come back well within a second.
namespace
{
using hostileXml::instructionInsideRoot;
using hostileXml::nested;
using hostileXml::xmlOnlyState;

// Lays out two leading integers, the XML text, a zero byte and two zero integers, which adds 17
// bytes to the text. The text's length is not stored; the zero byte marks its end. JUCE writes the
// integers low byte first on every platform.
juce::MemoryBlock presetData (const std::string& xml)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x45493350);
    out.writeInt (11);
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    out.writeInt (0); // no zone records
    out.writeInt (0);
    return out.getMemoryBlock();
}

void runState (benchmark::State& state, const juce::MemoryBlock& data)
{
    // Declared before the processor so that it is destroyed after it: JUCE's message manager has
    // to outlive the objects that use it.
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;

    for (auto _ : state)
        processor.setStateInformation (data.getData(), (int) data.getSize());

    state.counters["bytes"] = (double) data.getSize();
}

void stateWithInstruction (benchmark::State& state) { runState (state, presetData (instructionInsideRoot)); }
void xmlStateWithInstruction (benchmark::State& state) { runState (state, xmlOnlyState (instructionInsideRoot)); }
void stateNested50000 (benchmark::State& state) { runState (state, presetData ("<PARAMETERS>" + nested (50'000) + "</PARAMETERS>")); }
void xmlStateNested50000 (benchmark::State& state) { runState (state, xmlOnlyState ("<PARAMETERS>" + nested (50'000) + "</PARAMETERS>")); }

// The most an accepted document can cost: every attribute the limits allow, 256 to an element.
void xmlAtEveryLimit (benchmark::State& state)
{
    const zuvXml::Limits limits;
    std::string element = "<E";

    // The names run a0, a1 and so on because XML forbids repeating an attribute name within one
    // element; a repeat would make the text malformed instead of merely large.
    for (int a = 0; a < limits.maxAttributesPerElement; ++a)
        element += " a" + std::to_string (a) + "=\"\"";

    element += "/>";
    std::string text = "<R>";

    // The division rounds down, so the total never exceeds maxAttributes, even where that is no
    // multiple of the limit for one element.
    for (size_t e = 0; e < limits.maxAttributes / (size_t) limits.maxAttributesPerElement; ++e)
        text += element;

    text += "</R>";

    for (auto _ : state)
        benchmark::DoNotOptimize (zuvXml::parse (text, limits).root);

    state.counters["bytes"] = (double) text.size();
}

// Twelve SFZ files that each include the next four times.
void sfzIncludeFanOut (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    // createTempFile only picks an unused name, so the folder has to be created before files can
    // be written into it.
    const auto folder = juce::File::createTempFile ("sfz-fan-out");
    folder.createDirectory();

    for (int level = 0; level < 12; ++level)
    {
        // The last level includes nothing, which ends the chain. Expanded in full, level n is read
        // 4^n times: 4,194,304 times for level 11 and 5,592,405 files over all twelve levels.
        const auto next = level < 11 ? "#include \"level" + juce::String (level + 1) + ".sfz\"\n" : juce::String();
        folder.getChildFile ("level" + juce::String (level) + ".sfz").replaceWithText ("<group> volume=-1\n" + next + next + next + next);
    }

    const auto root = folder.getChildFile ("fan.sfz");
    root.replaceWithText ("#include \"level0.sfz\"\n");
    ZUVBrovSamplerAudioProcessor processor;

    for (auto _ : state)
        benchmark::DoNotOptimize (processor.loadSfz (root));

    folder.deleteRecursively();
}

// A 1 GiB sparse file that is no preset.
void presetFileOfOneGibibyteOfZeros (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::TemporaryFile file (".RUVOZEVI");
    // truncate sets the length of an existing file but does not create one, so the empty file has
    // to come first.
    file.getFile().create();
    (void) ::truncate (file.getFile().getFullPathName().toRawUTF8(), off_t { 1 } << 30);
    ZUVBrovSamplerAudioProcessor processor;

    for (auto _ : state)
        benchmark::DoNotOptimize (processor.loadPreset (file.getFile()));
}
} // namespace

BENCHMARK (stateWithInstruction)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (xmlStateWithInstruction)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (stateNested50000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (xmlStateNested50000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (xmlAtEveryLimit)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (sfzIncludeFanOut)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (presetFileOfOneGibibyteOfZeros)->Unit (benchmark::kMillisecond)->UseRealTime();

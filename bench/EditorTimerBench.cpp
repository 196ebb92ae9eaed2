#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

namespace
{
// One 60 Hz editor tick over a full instrument (160 loaded zones), with MIDI and peaks arriving
// before every tick and, once a second, a host change of the shown slot's type between REVERB and
// METAL ZONE while the effect page is open (the tick then rebinds the page's knobs). Run under Xvfb where no display is
// attached. The tick only marks the window dirty; painting is measured with the editor's opening.
void editorTick (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;

    for (int zone = 0; zone < ZUVBrovSamplerAudioProcessor::numZones; ++zone)
        processor.installSampleInZone (zone, std::make_shared<juce::AudioBuffer<float>> (2, 4096), 44100.0, {}, "Z");

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& ours = dynamic_cast<ZUVBrovSamplerAudioProcessorEditor&> (*editor);
    auto* effectType = processor.getValueTreeState().getParameter ("sfxType");

    for (auto* child : ours.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getName() == "SFX")
            button->onClick();

    int tick = 0;

    for (auto _ : state)
    {
        // As the audio thread publishes them: two atomic stores.
        processor.getDisplayState().outputPeakLeft.store (0.5f);
        processor.getDisplayState().midiActivity.store (true);

        if (++tick % 60 == 0)
        {
            state.PauseTiming();
            const float type = effectType->convertFrom0to1 (effectType->getValue()) == 1.0f ? 5.0f : 1.0f;
            effectType->setValueNotifyingHost (effectType->convertTo0to1 (type));
            state.ResumeTiming();
        }

        ours.timerCallback();
    }

    processor.editorBeingDeleted (editor.get());
}
BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
} // namespace

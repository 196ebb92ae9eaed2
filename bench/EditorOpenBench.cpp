#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

namespace
{
// Opening the plug-in's window: the editor built on a live processor and painted once, as the
// host's first frame. Run under Xvfb where no display is attached.
void openEditor (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    juce::Image frame (juce::Image::ARGB, ZUVBrovSamplerAudioProcessorEditor::windowWidth,
                       ZUVBrovSamplerAudioProcessorEditor::windowHeight, true);

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        {
            juce::Graphics g (frame);
            editor->paintEntireComponent (g, true);
        }
        benchmark::DoNotOptimize (frame.getPixelAt (640, 400));

        state.PauseTiming();
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (openEditor)->Unit (benchmark::kMillisecond);
} // namespace

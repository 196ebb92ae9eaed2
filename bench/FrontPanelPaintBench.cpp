#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
using Editor = ZUVBrovSamplerAudioProcessorEditor;

// A stereo sample of ten seconds in the selected zone, so the display draws two lanes.
void loadStereoSample (ZUVBrovSamplerAudioProcessor& processor)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, 441000);

    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < buffer->getNumSamples(); ++f)
            buffer->setSample (c, f, 0.8f * std::sin (0.013f * (float) f * (float) (c + 1)) * std::exp (-(float) f / 200000.0f));

    processor.installSampleInZone (0, buffer, 44100.0, {}, "BENCH");
}

// What the host's window does each frame: the panel and its controls painted into the frame, an
// opaque RGB image as the window's peer keeps for a window without transparency.
// Arguments: rack theme (0 KEYBOARD, 1 RACK), cached layer (0 every part drawn afresh, 1 cached).
// Run under Xvfb where no display is attached.
void paintWholePanel (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    loadStereoSample (processor);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& ours = dynamic_cast<Editor&> (*editor);
    ours.setRackTheme (state.range (0) != 0);
    ours.setStaticLayerCached (state.range (1) != 0);
    juce::Image frame (juce::Image::RGB, Editor::windowWidth, Editor::windowHeight, true);

    for (auto _ : state)
    {
        juce::Graphics g (frame);
        ours.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (frame.getPixelAt (640, 400));
    }

    processor.editorBeingDeleted (editor.get());
}
BENCHMARK (paintWholePanel)->ArgNames ({ "rack", "cached" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Unit (benchmark::kMillisecond);

// The steady 60 Hz tick with the meters, the playhead and the LFO displays moving: the tick
// itself and the painting of the areas it repaints, as the window's peer paints them.
void steadyTickWithMovingMeters (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZUVBrovSamplerAudioProcessor processor;
    loadStereoSample (processor);
    processor.getValueTreeState().getParameter ("lfo1Waveform")->setValueNotifyingHost (processor.getValueTreeState().getParameter ("lfo1Waveform")->convertTo0to1 (1.0f));
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto& ours = dynamic_cast<Editor&> (*editor);
    ours.setRackTheme (state.range (0) != 0);
    juce::Image frame (juce::Image::RGB, Editor::windowWidth, Editor::windowHeight, true);
    {
        juce::Graphics g (frame);
        ours.paintEntireComponent (g, true);
    }

    int tick = 0;

    for (auto _ : state)
    {
        // As the audio thread publishes them.
        const float level = 0.5f + 0.4f * std::sin (0.2f * (float) tick);
        processor.getDisplayState().outputPeakLeft.store (level);
        processor.getDisplayState().outputPeakRight.store (1.0f - level);
        processor.getDisplayState().playheadPosition.store ((float) (tick % 600) / 600.0f);
        processor.getDisplayState().midiActivity.store (tick % 30 == 0);
        ++tick;

        ours.timerCallback();

        // One paint clipped to all the areas, as the peer paints a frame's invalid region.
        if (! ours.getLastTickRepaint().isEmpty())
        {
            juce::Graphics g (frame);
            g.reduceClipRegion (ours.getLastTickRepaint());
            ours.paintEntireComponent (g, true);
        }

        benchmark::DoNotOptimize (frame.getPixelAt (1064, 500));
    }

    processor.editorBeingDeleted (editor.get());
}
BENCHMARK (steadyTickWithMovingMeters)->ArgName ("rack")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace

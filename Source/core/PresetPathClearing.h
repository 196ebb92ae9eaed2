#pragma once

class ZUVBrovSamplerAudioProcessor;

// Forgets the preset file the instrument came from (the state property "presetPath") after a load
// that replaced it. The parameter tree's state is only written on the message thread; a write
// posted from a loader thread is dropped when the processor is gone by then.
void clearPresetPath (ZUVBrovSamplerAudioProcessor& processor);

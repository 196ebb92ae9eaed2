#pragma once

// The drawing helpers the editor's front panel and the overlays share: pure functions on a
// juce::Graphics, in the editor's fixed 1280 x 731 coordinates. Colours and fonts are left as
// each helper last set them: callers set their own after a helper.

#include "editor/DrawDisplayBezel.h"
#include "editor/DrawKnob.h"
#include "editor/DrawLed.h"
#include "editor/EditorPalette.h"
#include "overlays/WaveformDisplayCache.h"

#include <juce_graphics/juce_graphics.h>

// The rack background every overlay paints first: it fills the whole clip region, then draws the
// two rack ears with slots and screws and the brushed inner panel 34 px in from each side.
void drawRackOverlaySurface (juce::Graphics& g, juce::Rectangle<float> area);

// The chrome logo fitted into the 165 x 55 box at (x, y); nothing when the image does not decode.
void drawZuvLogo (juce::Graphics& g, float x, float y);

// A take's level curve as mirrored vertical lines: up to 360 points in 0..1 spread across the
// area; values under half a pixel draw nothing. Reads min(count, 360) points; nothing for null.
void drawCaptureWaveform (juce::Graphics& g, juce::Rectangle<float> area, const float* points, int count);

// The two-row L/R input meter; levels 0..1 (callers clamp).
void drawStereoInputMeter (juce::Graphics& g, juce::Rectangle<int> r, float left, float right);

// A rounded slab of grained plastic: light for the body, dark (tighter corners) for modules.
void drawMouldedPlastic (juce::Graphics& g, juce::Rectangle<float> area, bool dark);

// A titled module: dark plastic, a recessed well, a title bar with a rose tick, two screws.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title);

// A small LFO screen with its grid and `rate` 0..1 giving 0.5 to 5 cycles of the waveform, whose
// id is the LFO wave combo's item ID (1 NONE, 2 SINE, 3 TRIANGLE, 4 SAW, 5 SQUARE, 6 S&H).
void drawLfoDisplay (juce::Graphics& g, juce::Rectangle<float> area, float phase, int waveformId, float rate, float depth);

/*
 * Draws one LFO waveform as a 64-point curve over a bezelled screen with a grid. The rate sets how
 * many cycles fit across, the phase in radians shifts the start and the depth scales the height.
 * No state is kept, so the curve moves just when a caller passes a new phase.
 */
#include "editor/HardwareDrawing.h"

#include <cmath>

void drawLfoDisplay (juce::Graphics& g, juce::Rectangle<float> area, float phase, int waveformId, float rate, float depth)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    drawDisplayBezel (g, area, 2.0f);
    g.setColour (juce::Colour (0xff071308));
    g.fillRoundedRectangle (area, 3.0f);

    g.setColour (EditorPalette::blue.withAlpha (0.17f));

    for (int k = 1; k <= 5; ++k)
    {
        const auto gx = (float) (int) (x + (float) k * w / 6.0f);
        g.drawLine (gx, y + 2.0f, gx, y + h - 2.0f, 1.0f);
    }

    for (const float fraction : { 1.0f / 3.0f, 2.0f / 3.0f })
    {
        const auto gy = (float) (int) (y + h * fraction);
        g.drawLine (x + 2.0f, gy, x + w - 2.0f, gy, 1.0f);
    }

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    // Rate 0 shows half a cycle and rate 1 shows five; full depth swings 0.38 of the height either
    // way.
    const float cycles = 0.5f + 4.5f * rate, start = phase / twoPi, amplitude = 0.38f * depth * h, yc = y + h * 0.5f;
    juce::Path curve;

    for (int i = 0; i < 64; ++i)
    {
        const float t = (float) i / 63.0f, u = t * cycles + start;
        float f = u - std::trunc (u);

        // A negative phase can leave a negative remainder; -0.25 becomes 0.75.
        if (f < 0.0f)
            f += 1.0f;

        float s = 0.0f;

        switch (waveformId)
        {
            case 2: s = std::sin (twoPi * u); break;
            // Triangle from the distance to the nearest whole number: f of 0 gives 1, 0.25 gives 0
            // and 0.5 gives -1.
            case 3: s = 1.0f - 4.0f * std::abs (std::round (f) - f); break;
            case 4: s = 2.0f * f - 1.0f; break;
            case 5: s = f < 0.5f ? 1.0f : -1.0f; break;
            // Twelve held levels per cycle, which also change with the phase.
            case 6: s = std::sin (5.17f * std::floor (12.0f * f) + phase); break;
            default: break;
        }

        const juce::Point<float> point (x + t * w, yc - s * amplitude);

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    g.setColour (EditorPalette::orange);
    g.strokePath (curve, juce::PathStrokeType (1.4f));
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
}

// The editor's painting: the front panel behind the controls, the main display's two pages, and
// what lies over the controls. The panel's unchanging parts come from a cached layer; the tick
// repaints only the areas whose drawn values changed, and those areas draw the same pixels as a
// paint of the whole window.

#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "editor/FrontPanelTexts.h"
#include "editor/HardwareDrawing.h"
#include "engine/voice/LfoWaveValue.h"

#include <bit>
#include <cmath>

namespace
{
namespace Palette = EditorPalette;
using namespace frontPanelText;

// The titled panels of the row under the display are drawn 14 px right of their nominal places.
constexpr int panelRowShift = 14;

// The two areas share their left, right and bottom edges (430, 950 and 316); the waveform area
// starts 46 px lower. The drawing code below repeats these edges as plain numbers, so moving the
// display means changing those and displayRegion as well.
const juce::Rectangle<float> displayArea (430.0f, 96.0f, 520.0f, 220.0f);
const juce::Rectangle<float> waveformArea (430.0f, 142.0f, 520.0f, 174.0f);

juce::Font panelFont (float height, bool bold = true)
{
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float height,
                  juce::Justification justification, juce::Colour colour, bool bold = true)
{
    g.setColour (colour);
    g.setFont (panelFont (height, bold));
    g.drawText (text, box, justification, true);
}

// FNV-1a over the values an area draws, so a tick can tell whether anything drawn changed.
class DrawnValues
{
public:
    // The exact bit pattern counts, so the smallest change of a value gives another digest, and
    // the order of the values counts too. Integers and flags are turned into doubles by the
    // callers.
    DrawnValues& operator<< (double value) noexcept
    {
        mix (std::bit_cast<juce::uint64> (value));
        return *this;
    }

    // Equal texts give equal digests even when they are held by different String objects.
    DrawnValues& operator<< (const juce::String& text) noexcept
    {
        mix ((juce::uint64) text.hashCode64());
        return *this;
    }

    DrawnValues& operator<< (const void* pointer) noexcept
    {
        mix ((juce::uint64) reinterpret_cast<std::uintptr_t> (pointer));
        return *this;
    }

    juce::uint64 get() const noexcept { return hash; }

private:
    // This is the starting value of 64-bit FNV-1a and the multiplier below is its prime, so a
    // digest with nothing mixed in is not 0.
    juce::uint64 hash = 14695981039346656037ull;

    void mix (juce::uint64 value) noexcept
    {
        // The bytes are taken by shifting, lowest first, so the result does not depend on the
        // machine's byte order. The multiplication is meant to wrap, which unsigned arithmetic
        // allows.
        for (int byte = 0; byte < 8; ++byte)
        {
            hash ^= (value >> (8 * byte)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
};

} // namespace

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::lookUpPaintValues()
{
    // Looks every parameter up by name once, so painting and the tick only read atomics. It has to
    // run before either of them. An unknown id gives a null pointer, and the drawing code
    // dereferences these without a test, so each id must exist in the parameter tree.
    auto& tree = processor.getValueTreeState();
    auto& v = paintValues;
    v.drive = tree.getRawParameterValue ("characterDrive");
    v.bits = tree.getRawParameterValue ("characterBits");
    v.rate = tree.getRawParameterValue ("characterRate");
    v.mix = tree.getRawParameterValue ("sfxMix");
    v.output = tree.getRawParameterValue ("sfxOutput");
    v.width = tree.getRawParameterValue ("sfxWidth");
    v.sync = tree.getRawParameterValue ("sfxSync");
    v.syncDivision = tree.getRawParameterValue ("sfxSyncDivision");
    v.sampleStart = tree.getRawParameterValue ("sampleStart");
    v.sampleEnd = tree.getRawParameterValue ("sampleEnd");
    v.attack = tree.getRawParameterValue ("attack");
    v.decay = tree.getRawParameterValue ("decay");
    v.sustain = tree.getRawParameterValue ("sustain");
    v.release = tree.getRawParameterValue ("release");
    v.polyphony = tree.getRawParameterValue ("polyphony");
    v.rootNote = tree.getRawParameterValue ("rootNote");
    v.velocityPan = tree.getRawParameterValue ("velocityPan");

    // Index 0 reads "sfxReverbAPreDelay" and "lfo1Destination", index 1 "sfxReverbBPreDelay" and
    // "lfo2Destination". The same index picks the effect slot and the LFO when drawing.
    for (int i = 0; i < 2; ++i)
    {
        const juce::String slot = i == 0 ? "A" : "B", lfo = i == 0 ? "lfo1" : "lfo2";
        v.preDelay[i] = tree.getRawParameterValue ("sfxReverb" + slot + "PreDelay");
        v.damping[i] = tree.getRawParameterValue ("sfxReverb" + slot + "Damping");
        v.lfoDestination[i] = tree.getRawParameterValue (lfo + "Destination");
        v.lfoAmount[i] = tree.getRawParameterValue (lfo + "Amount");
        v.lfoPhase[i] = tree.getRawParameterValue (lfo + "Phase");
    }
}

// One acquisition of the processor lock instead of one per zone query.
ZUVBrovSamplerAudioProcessorEditor::ZoneMapSnapshot ZUVBrovSamplerAudioProcessorEditor::takeZoneMapSnapshot() const
{
    ZoneMapSnapshot snapshot;
    // Held until the return, so the sample, the selection, the loop and the zones all belong to
    // one moment. Drawing then works from the copy without the lock.
    const juce::ScopedLock lock (processor.getProcessorLock());
    snapshot.selectedSample = processor.getCurrentSampleBuffer();
    // Clamped because drawZoneStrip uses it as an index into the zones array.
    snapshot.selectedZone = juce::jlimit (0, ZUVBrovSamplerAudioProcessor::numZones - 1, processor.getSelectedZone());
    snapshot.selectedLoop = processor.getEffectiveLoopForZone (snapshot.selectedZone);

    for (int i = 0; i < ZUVBrovSamplerAudioProcessor::numZones; ++i)
    {
        // Dereferenced without a test, so getZone must give a zone for each index from 0 to
        // numZones - 1, loaded or not.
        const auto* zone = processor.getZone (i);
        auto& copy = snapshot.zones[(size_t) i];
        copy = { zone->isLoaded(), zone->lowKey, zone->highKey, zone->rootKey };
        snapshot.loadedZones += copy.loaded ? 1 : 0;
    }

    return snapshot;
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Kept in a member because paintOverChildren draws the status line and the zone strip from it
    // after the children have painted. It must be taken before the next call, which compares the
    // keys with exactly these zones.
    paintedZones = takeZoneMapSnapshot();
    forgetRegionsDrawnDifferently (g);

    // With the cache, the unchanging parts come first as one image and the changing parts go on
    // top. Without it, one pass draws both kinds interleaved in paintPanel's order.
    if (staticLayerCached)
    {
        drawStaticLayer (g);
        paintPanel (g, false, true, paintedZones);
    }
    else
    {
        paintPanel (g, true, true, paintedZones);
    }
}

// The panel in its drawing order. Unchanging parts (statics) go to the cached layer; each
// changing part (dynamics) is drawn where nothing unchanging is drawn over it later, so the
// layer with the changing parts on top gives the pixels of one pass.
void ZUVBrovSamplerAudioProcessorEditor::paintPanel (juce::Graphics& g, bool statics, bool dynamics, const ZoneMapSnapshot& zones)
{
    // A changing part is drawn only where its region needs it, and never beyond its region, so a
    // repaint of the region covers all it draws. `shift` is the translation in force.
    auto part = [&] (int region, int shift, auto&& draw)
    {
        // Region areas are in editor coordinates, while the panel row is drawn with its origin
        // moved right. LFO 1's area starts at x = 578; less the shift of 14 that is 564 in row
        // coordinates, which lands on 578 again.
        const auto area = panelRegionArea (region).translated (-shift, 0);

        // The clip test also spares the work of reading and drawing a part when the repaint
        // concerns another area.
        if (! dynamics || ! g.clipRegionIntersects (area))
            return;

        // Restores the clip when the part is done; otherwise the unchanging parts that follow
        // would be cut to this region.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        draw();
    };

    // The body fills the whole background, so it has to come before anything else.
    if (statics)
        paintBody (g);

    part (loadLampRegion, 0, [&] { drawLoadLamp (g); });

    if (statics)
    {
        drawZuvLogo (g, 233.0f, 70.0f);
        g.setColour (Palette::rose);
        g.drawLine (240.0f, 62.0f, 1246.0f, 62.0f, 2.0f);
    }

    part (midiLampRegion, 0, [&] { drawMidiLamp (g); });

    if (statics)
        drawCaption (g, "MIDI", { 1205.0f, 41.0f, 38.0f, 16.0f }, 10.0f, juce::Justification::centredLeft, Palette::blue);

    if (statics)
        drawDisplayBezel (g, displayArea, 6.0f);

    part (displayRegion, 0, [&] { drawMainDisplay (g, zones); });

    if (statics)
    {
        juce::ColourGradient strip (juce::Colour (0xff181e20), 0.0f, 322.0f, juce::Colour (0xff2b3335), 0.0f, 359.0f, false);
        g.setGradientFill (strip);
        g.fillRoundedRectangle (425.0f, 322.0f, 530.0f, 37.0f, 4.0f);
        g.setColour (juce::Colours::black.withAlpha (0.48f));
        g.drawRoundedRectangle (425.0f, 322.0f, 530.0f, 37.0f, 4.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.13f));
        g.drawLine (433.0f, 358.0f, 947.0f, 358.0f, 0.8f);
    }

    {
        // The saved state ends with this block and takes the row's shift with it, so the filter
        // module and the strip below are drawn in plain editor coordinates again.
        const juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (panelRowShift, 0);

        if (statics)
            drawPanelRowStatics (g);

        // The marks lie on the wheels that drawPanelRowStatics has just drawn. Their region ends
        // at y = 524 and the captions start at 525, so the captions can sit in the cached layer
        // although they come later here.
        part (wheelsRegion, panelRowShift, [&] { drawWheelMarks (g); });

        if (statics)
        {
            drawCaption (g, "PITCH", { 40.0f, 525.0f, 40.0f, 18.0f }, 10.0f, juce::Justification::centred, Palette::blue, false);
            drawCaption (g, "MOD", { 76.0f, 525.0f, 30.0f, 18.0f }, 10.0f, juce::Justification::centred, Palette::blue, false);
        }

        part (lfo1Region, panelRowShift, [&] { drawLfoScreen (g, 0); });
        part (lfo2Region, panelRowShift, [&] { drawLfoScreen (g, 1); });

        if (statics)
            for (const auto& [text, x] : { std::pair { "RATE", 570.0f }, std::pair { "DEPTH", 626.0f },
                                           std::pair { "RATE", 704.0f }, std::pair { "DEPTH", 760.0f } })
                drawCaption (g, text, { x, 526.0f, 52.0f, 18.0f }, 10.0f, juce::Justification::centred, Palette::blue);

        part (characterRegion, panelRowShift, [&] { drawCharacterSection (g); });

        if (statics)
        {
            for (const auto& [text, y] : { std::pair { "Drive", 395.0f }, std::pair { "Bits", 451.0f }, std::pair { "kHz", 506.0f } })
                drawCaption (g, text, { 898.0f, y, 44.0f, 14.0f }, 9.0f, juce::Justification::centred, Palette::blue);

            drawDisplayBezel (g, { 1044.0f, 418.0f, 26.0f, 120.0f }, 2.0f);
        }

        part (meterRegion, panelRowShift, [&] { drawLevelMeter (g); });

        if (statics)
        {
            drawCaption (g, "L", { 1044.0f, 405.0f, 12.0f, 11.0f }, 8.0f, juce::Justification::centred, Palette::blue.withAlpha (0.8f));
            drawCaption (g, "R", { 1058.0f, 405.0f, 12.0f, 11.0f }, 8.0f, juce::Justification::centred, Palette::blue.withAlpha (0.8f));
            drawCaption (g, "VOICES", { 1134.0f, 443.0f, 52.0f, 14.0f }, 9.0f, juce::Justification::centred, Palette::blue);
        }
    }

    if (statics)
        drawFilterModule (g);

    // The rack strip shows the sample and the playhead and so counts as a changing part. The plain
    // panel drawn without the rack theme never changes and goes to the cached layer, which
    // therefore depends on the theme.
    if (rackTheme)
        part (rackStripRegion, 0, [&] { drawRackStrip (g, zones); });
    else if (statics)
    {
        g.setColour (juce::Colour (0xff121713));
        g.fillRoundedRectangle (0.0f, 590.0f, 1280.0f, 111.0f, 5.0f);
    }
}

void ZUVBrovSamplerAudioProcessorEditor::paintBody (juce::Graphics& g) const
{
    g.fillAll (juce::Colour (0xff202327));

    const auto bounds = getLocalBounds().toFloat();
    // The size is held at 0 or more, so a window narrower than twice the inset gives an empty
    // rectangle instead of a negative one.
    auto shrunk = [&] (float by)
    {
        return juce::Rectangle<float> (bounds.getX() + by, bounds.getY() + by, std::max (0.0f, bounds.getWidth() - 2.0f * by),
                                       std::max (0.0f, bounds.getHeight() - 2.0f * by));
    };

    drawMouldedPlastic (g, shrunk (18.0f), false);
    g.setColour (juce::Colour (0xff777c74).withAlpha (0.8f));
    g.drawRoundedRectangle (shrunk (18.0f), 9.0f, 1.2f);
    g.setColour (juce::Colour (0xff090b0a));
    g.drawRoundedRectangle (shrunk (21.0f), 7.0f, 1.5f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawLine (28.0f, 23.0f, 1252.0f, 23.0f, 1.0f);

    for (const float x : { 4.0f, 1266.0f })
    {
        juce::ColourGradient rail (juce::Colour (0xff111617), x, 0.0f, juce::Colour (0xff454c4d), x + 9.0f, 0.0f, false);
        rail.addColour (0.55, juce::Colour (0xff272e30));
        g.setGradientFill (rail);
        g.fillRoundedRectangle (x, 22.0f, 9.0f, 549.0f, 3.0f);
    }

    g.setColour (juce::Colour (0xff13191c));
    g.fillRect (22.0f, 577.0f, 1236.0f, 13.0f);
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    g.drawLine (22.0f, 578.0f, 1258.0f, 578.0f, 1.0f);

    // The floppy drive.
    drawMouldedPlastic (g, { 36.0f, 74.0f, 190.0f, 246.0f }, true);
    g.setColour (juce::Colour (0xff0a0d0b));
    g.drawRoundedRectangle (36.0f, 74.0f, 190.0f, 246.0f, 3.0f, 1.5f);

    // Each groove is a dark line with a light one 2 px below it, which makes it look pressed into
    // the plastic.
    for (const float y : { 92.0f, 116.0f, 140.0f, 164.0f })
    {
        g.setColour (juce::Colours::black.withAlpha (0.28f));
        g.drawLine (56.0f, y, 208.0f, y, 2.0f);
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawLine (56.0f, y + 2.0f, 208.0f, y + 2.0f, 1.0f);
    }

    g.setColour (juce::Colour (0xff111411));
    g.fillRoundedRectangle (62.0f, 215.0f, 142.0f, 24.0f, 4.0f);
    g.setColour (juce::Colour (0xff05090a));
    g.fillRoundedRectangle (65.0f, 218.0f, 136.0f, 12.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    g.drawLine (67.0f, 238.0f, 199.0f, 238.0f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha (0.37f));
    g.fillRoundedRectangle (76.0f, 239.0f, 114.0f, 43.0f, 4.0f);
    juce::ColourGradient door (juce::Colour (0xff293234), 76.0f, 237.0f, juce::Colour (0xff141b1d), 190.0f, 280.0f, false);
    door.addColour (0.48, juce::Colour (0xff1c2426));
    g.setGradientFill (door);
    g.fillRoundedRectangle (76.0f, 237.0f, 114.0f, 43.0f, 4.0f);
    g.setColour (juce::Colour (0xff647174).withAlpha (0.55f));
    g.drawLine (80.0f, 238.0f, 186.0f, 238.0f, 0.8f);
    g.setColour (juce::Colour (0xff070c0e).withAlpha (0.88f));
    g.drawRoundedRectangle (76.5f, 237.5f, 113.0f, 42.0f, 3.5f, 1.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffb7bdba), 0.0f, 251.0f, juce::Colour (0xff6d7677), 0.0f, 261.0f, false));
    g.fillRoundedRectangle (92.0f, 251.0f, 82.0f, 10.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.32f));
    g.drawLine (94.0f, 252.0f, 172.0f, 252.0f, 1.0f);

    for (const float x : { 128.0f, 132.0f, 136.0f })
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawLine (x, 254.0f, x, 258.0f, 0.7f);
        g.setColour (juce::Colours::white.withAlpha (0.2f));
        g.drawLine (x + 1.0f, 254.0f, x + 1.0f, 258.0f, 0.7f);
    }
}

void ZUVBrovSamplerAudioProcessorEditor::drawLoadLamp (juce::Graphics& g) const
{
    // loadLampTime is the moment the lamp goes out, on JUCE's millisecond counter, so nothing has
    // to switch it off. panelRegionKey makes the same comparison, which is how the tick notices
    // that the time has passed.
    const bool lit = juce::Time::getMillisecondCounterHiRes() < loadLampTime;

    if (lit)
    {
        g.setColour (juce::Colour (0xff77ffa2).withAlpha (0.32f));
        g.fillRoundedRectangle (56.0f, 290.0f, 22.0f, 10.0f, 5.0f);
    }

    g.setColour (juce::Colour (0xff0c1113));
    g.fillRoundedRectangle (59.0f, 293.0f, 16.0f, 4.0f, 2.0f);
    g.setColour (juce::Colour (lit ? 0xff77ffa2 : 0xff477764));
    g.fillRoundedRectangle (60.0f, 294.0f, 12.0f, 2.0f, 1.0f);
}

void ZUVBrovSamplerAudioProcessorEditor::drawMidiLamp (juce::Graphics& g) const
{
    // The region key looks only at whether the count is above 0, as here, so counting down from 5
    // to 4 asks for no repaint.
    const bool lit = midiLampTicks > 0;
    g.setColour (juce::Colour (0xff121713));
    g.fillEllipse (1182.0f, 41.0f, 16.0f, 16.0f);
    g.setColour (juce::Colour (lit ? 0xff76df64 : 0xff17351d));
    g.fillEllipse (1185.0f, 44.0f, 10.0f, 10.0f);

    if (lit)
    {
        g.setColour (juce::Colour (0xffb4f4a0).withAlpha (0.55f));
        g.fillEllipse (1186.5f, 45.5f, 4.0f, 4.0f);
    }
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::drawStaticLayer (juce::Graphics& g)
{
    // The theme is the one changing value that the unchanging parts branch on, so it is the
    // variant. Anything else that changes must not be drawn under `statics`, or the layer would go
    // on showing its old state. The zones are passed along but not read while the changing parts
    // are off.
    staticLayer.draw (g, getLocalBounds(), getLocalBounds(), rackTheme ? 1 : 0,
                      [this] (juce::Graphics& layer) { paintPanel (layer, true, false, paintedZones); });
}

// The sample shown, as a number that changes whenever another buffer object is shown (even one
// at the address of a freed one), so keys never mistake a new sample for the old.
juce::uint64 ZUVBrovSamplerAudioProcessorEditor::sampleIdentity (const std::shared_ptr<const juce::AudioBuffer<float>>& sample) const
{
    if (sample == nullptr)
        return 0;

    // Compares ownership in both directions instead of addresses: the weak reference keeps the old
    // control block in being, so a new buffer cannot pass for the old one, while the old samples
    // themselves can still be freed.
    if (keyedSample.owner_before (sample) || sample.owner_before (keyedSample) || keyedSample.expired())
    {
        keyedSample = sample;
        // Only the latest sample is remembered. Going from one sample to another and back might
        // give 1, 2 and 3: the first one gets a new number on its return, which costs a redraw and
        // shows nothing wrong.
        ++keyedSampleGeneration;
    }

    return keyedSampleGeneration;
}

// A part's background that changes only with the page or the sample comes from its own layer,
// made over the panel's unchanging layer; without caching it is drawn in place.
void ZUVBrovSamplerAudioProcessorEditor::drawBackground (juce::Graphics& g, StaticPanelLayer& layer, int region, juce::uint64 variant,
                                                         const std::function<void (juce::Graphics&)>& draw, int shift)
{
    // The caller's origin is already in force here, so `draw` needs no further shift.
    if (! staticLayerCached)
    {
        draw (g);
        return;
    }

    // The layer is kept in editor coordinates; `draw` works in those shifted by `shift`.
    const juce::Graphics::ScopedSaveState state (g);
    // Undoes the caller's shift, so that the layer is placed in editor coordinates. For the
    // character section the origin goes from 14 back to 0, and the image below is shifted by 14
    // again before `draw` runs.
    g.setOrigin (-shift, 0);

    layer.draw (g, getLocalBounds(), panelRegionArea (region), variant, [&] (juce::Graphics& image)
    {
        // The panel underneath goes into the image first, because translucent fills, rounded
        // corners and soft edges must blend with the same pixels as in a single pass.
        drawStaticLayer (image);
        const juce::Graphics::ScopedSaveState shifted (image);
        image.setOrigin (shift, 0);
        draw (image);
    });
}

void ZUVBrovSamplerAudioProcessorEditor::drawMainDisplay (juce::Graphics& g, const ZoneMapSnapshot& zones)
{
    const auto& sample = zones.selectedSample;
    // A buffer without frames counts as no sample. Both the variant and the drawing below go by
    // this flag, so the layer cannot be filed under one state and drawn in another.
    const bool showsSample = ! effectPageShown && sample != nullptr && sample->getNumSamples() > 0;
    DrawnValues variant;
    // The theme belongs here although the display looks the same in both: the image includes the
    // panel layer behind it, and that one depends on the theme. While the effect page is shown,
    // the sample counts as 0 and loading another does not remake the layer.
    variant << (effectPageShown ? 1.0 : 0.0) << (rackTheme ? 1.0 : 0.0) << (double) (showsSample ? sampleIdentity (sample) : 0);

    drawBackground (g, displayLayer, displayRegion, variant.get(), [&] (juce::Graphics& layer)
    {
        layer.setGradientFill (juce::ColourGradient (juce::Colour (0xff071117), 430.0f, 96.0f, juce::Colour (0xff020507), 950.0f, 316.0f, false));
        layer.fillRoundedRectangle (displayArea, 5.0f);

        layer.setColour (effectPageShown ? juce::Colour (0xff3f829f).withAlpha (0.33f) : juce::Colour (0xff12313d).withAlpha (0.62f));

        // The vertical lines are 34 px apart, from 430 to 940, and the horizontal ones 32 px, from
        // 108 to 300, so both sets stay inside the display.
        for (int k = 0; k < 16; ++k)
            layer.drawLine (430.0f + 34.0f * (float) k, 96.0f, 430.0f + 34.0f * (float) k, 316.0f, 1.0f);

        for (int k = 0; k < 7; ++k)
            layer.drawLine (430.0f, 108.0f + 32.0f * (float) k, 950.0f, 108.0f + 32.0f * (float) k, 1.0f);

        layer.setColour (juce::Colour (0xff6b9eb2).withAlpha (0.7f));
        layer.drawRoundedRectangle (displayArea, 5.0f, 1.0f);

        if (effectPageShown)
        {
            drawEffectLcd (layer);
        }
        else if (showsSample)
        {
            drawPrecisionWaveform (layer, waveformArea, waveformCache, sample, 0.0f, 1.0f, 12.0f, 14.0f);
        }
        else
        {
            waveformCache.setSource (nullptr);
            layer.setColour (juce::Colour (0xff31515d).withAlpha (0.72f));
            layer.drawLine (442.0f, 229.0f, 936.0f, 229.0f, 1.0f);
        }
    });

    // The readout belongs to the waveform page alone. The region key leaves it out for the effect
    // page for the same reason.
    if (effectPageShown)
    {
        drawEffectPage (g);
        return;
    }

    drawWaveformPage (g, zones);

    // The region key takes the text under the same tick condition, so the box goes away at the
    // first tick after the count has run out.
    if (readoutTicks > 0 && readoutText.isNotEmpty())
    {
        const juce::Rectangle<float> box (440.0f, 290.0f, 500.0f, 22.0f);
        g.setColour (juce::Colours::black.withAlpha (0.72f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font ("Helvetica Neue", "Thin", 14.0f));
        g.drawText (readoutText, box, juce::Justification::centred, true);
    }
}

// The effect page's pale LCD with its scan lines and rule.
void ZUVBrovSamplerAudioProcessorEditor::drawEffectLcd (juce::Graphics& g) const
{
    const auto ink = Palette::sfxInk;
    juce::ColourGradient lcd (juce::Colour (0xffb5cf9c), 430.0f, 142.0f, juce::Colour (0xff829f70), 950.0f, 316.0f, false);
    lcd.addColour (0.55, Palette::sfxLcd);
    g.setGradientFill (lcd);
    g.fillRoundedRectangle (431.0f, 142.0f, 518.0f, 174.0f, 4.0f);
    g.setColour (ink.withAlpha (0.065f));

    // The 57 scan lines run from y = 145 to 313 in steps of 3, ending just above the LCD's lower
    // edge at 316.
    for (int k = 0; k <= 56; ++k)
        g.drawLine (433.0f, 145.0f + 3.0f * (float) k, 947.0f, 145.0f + 3.0f * (float) k, 1.0f);

    g.setColour (ink.withAlpha (0.55f));
    g.drawLine (440.0f, 142.0f, 940.0f, 142.0f, 1.0f);
}

void ZUVBrovSamplerAudioProcessorEditor::drawEffectPage (juce::Graphics& g) const
{
    const auto ink = Palette::sfxInk;
    const auto& v = paintValues;
    const int slot = effectSlotB ? 1 : 0;

    // The values are brought into range before they are formatted, so the text and the bar of a
    // box agree even for a parameter outside it.
    const float mix = juce::jlimit (0.0f, 1.0f, v.mix->load());
    const float width = juce::jlimit (0.0f, 2.0f, v.width->load());
    const float output = std::min (6.0f, std::max (-24.0f, v.output->load()));
    const int type = (effectSlotB ? effectTypeBoxB : effectTypeBoxA).getSelectedId();

    auto drawBox = [&] (juce::Rectangle<float> box, const juce::String& caption, const juce::String& value, float fraction)
    {
        const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
        g.setColour (juce::Colour (0xffe8f4d3).withAlpha (0.3f));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (ink.withAlpha (0.36f));
        g.drawRoundedRectangle (box, 2.0f, 1.0f);
        g.setColour (ink.withAlpha (0.78f));
        g.setFont (panelFont (11.0f));
        g.drawText (caption, (int) (x + 12.0f), (int) (y + 7.0f), (int) (w - 24.0f), 15, juce::Justification::centredLeft, true);
        g.setColour (juce::Colour (0xff142d23));
        g.setFont (panelFont (21.0f));
        g.drawText (value, (int) (x + 12.0f), (int) (y + 27.0f), (int) (w - 24.0f), 25, juce::Justification::centredLeft, true);
        g.setColour (ink.withAlpha (0.2f));
        g.fillRect (x + 12.0f, y + h - 10.0f, w - 24.0f, 3.0f);
        g.setColour (ink.withAlpha (0.88f));
        // The track is 24 px narrower than the box. For a box of 146 px that makes 122, so a
        // fraction of 0.5 fills 61 px.
        g.fillRect (x + 12.0f, y + h - 10.0f, std::max (juce::jlimit (0.0f, 1.0f, fraction) * (w - 24.0f), 0.0f), 3.0f);
    };

    drawBox ({ 454.0f, 194.0f, 146.0f, 60.0f }, "MIX", mixText (mix), mix);
    drawBox ({ 617.0f, 194.0f, 146.0f, 60.0f }, "STEREO", widthText (width), width / 2.0f);
    // The output range of -24 to 6 spans 30 steps, so an output of 0 fills 24 / 30, or 0.8, of the
    // bar. Stereo runs to 2, so a width of 1 fills half.
    drawBox ({ 780.0f, 194.0f, 146.0f, 60.0f }, "OUTPUT", outputText (output), (output + 24.0f) / 30.0f);

    // Types 2 and 6 have their own lower part and return after it. Any other id, including the 0
    // of a box with nothing selected, gets the one-line summary at the end.
    if (type == 2)
    {
        const float pre = v.preDelay[slot]->load(), damp = v.damping[slot]->load();
        // The flag says whether a slider is drawn, so the fraction of SPACE has no effect. A
        // pre-delay of 75 gives 75 / 150 = 0.5 and puts the handle 64 px along its 128 px track.
        // Values up to 150 and damping up to 1 keep it on the track.
        const std::tuple<float, juce::String, float, bool> boxes[] {
            { 454.0f, "SPACE", 0.0f, false },
            { 617.0f, "PRE-DELAY   " + sixDigits (pre) + " ms", pre / 150.0f, true },
            { 780.0f, "HF DAMP   " + juce::String (juce::roundToInt (100.0f * damp)) + "%", damp, true },
        };

        for (const auto& [x, text, fraction, slider] : boxes)
        {
            g.setColour (juce::Colour (0xffe8f4d3).withAlpha (0.3f));
            g.fillRoundedRectangle (x, 260.0f, 146.0f, 44.0f, 2.0f);
            g.setColour (ink);
            g.setFont (panelFont (9.0f));
            g.drawText (text, juce::Rectangle<float> (x + 5.0f, 263.0f, 136.0f, 13.0f), juce::Justification::centredLeft, true);

            if (slider)
            {
                g.setColour (ink.withAlpha (0.28f));
                g.fillRoundedRectangle (x + 9.0f, 293.0f, 128.0f, 3.0f, 1.5f);
                g.setColour (ink.withAlpha (0.88f));
                g.fillRoundedRectangle (x + 9.0f, 293.0f, std::max (fraction * 128.0f, 0.0f), 3.0f, 1.5f);
                g.fillEllipse (x + 9.0f + fraction * 128.0f - 4.0f, 289.0f, 8.0f, 8.0f);
            }
        }

        return;
    }

    if (type == 6)
    {
        for (int i = 0; i < numMetalKnobs; ++i)
        {
            // Four cells to a row: knob 5 falls in column 1 of row 1, at x = 571 and y = 282. The
            // second row ends at 303 and a third would end at 327, below the display's edge at
            // 316, so eight cells are what fits.
            const float cx = 454.0f + 117.0f * (float) (i % 4), cy = 258.0f + 24.0f * (float) (i / 4);
            g.setColour (juce::Colour (0xffe8f4d3).withAlpha (0.3f));
            g.fillRoundedRectangle (cx, cy, 108.0f, 21.0f, 2.0f);
            g.setColour (ink);
            g.setFont (panelFont (10.0f));
            g.drawText (metalZoneCell (i, metalKnobs[(size_t) i].getValue()), (int) (cx + 4.0f), (int) (cy + 1.0f), 100, 15,
                        juce::Justification::centredLeft, true);
        }

        return;
    }

    const auto text = effectSummary (type, v.sync->load(), v.syncDivision->load());

    g.setColour (ink.withAlpha (0.24f));
    g.fillRoundedRectangle (454.0f, 270.0f, 472.0f, 31.0f, 2.0f);
    g.setColour (ink);
    g.setFont (panelFont (12.0f));
    g.drawText (text, juce::Rectangle<float> (467.0f, 276.0f, 448.0f, 18.0f), juce::Justification::centredLeft, true);
}

void ZUVBrovSamplerAudioProcessorEditor::drawWaveformPage (juce::Graphics& g, const ZoneMapSnapshot& zones)
{
    const auto& v = paintValues;
    const auto& sample = zones.selectedSample;

    if (sample != nullptr && sample->getNumSamples() > 0)
    {
        const auto n = (double) sample->getNumSamples();
        const float start = juce::jlimit (0.0f, 1.0f, v.sampleStart->load());
        const float rawEnd = v.sampleEnd->load();
        // An end before the start is drawn at the start. With a start of 0.6 and an end of 0.4
        // both lines stand at 442 + 494 * 0.6 = 738.4.
        const float end = rawEnd < start ? start : std::min (rawEnd, 1.0f);

        g.setColour (juce::Colours::white.withAlpha (0.92f));
        // The span from 442 to 936 is the waveform area less the 12 and 14 px that drawMainDisplay
        // hands to drawPrecisionWaveform. Change them together, or the markers drift away from the
        // waveform.
        g.drawLine (442.0f + 494.0f * start, 142.0f, 442.0f + 494.0f * start, 316.0f, 1.2f);
        g.drawLine (442.0f + 494.0f * end, 142.0f, 442.0f + 494.0f * end, 316.0f, 1.2f);

        const auto& loop = zones.selectedLoop;

        // Modes 1, 2 and 4 show the markers even without hasLoop. The range must also have a
        // length: with equal or reversed ends nothing is drawn.
        if ((loop.hasLoop || loop.mode == 1 || loop.mode == 2 || loop.mode == 4) && loop.endFrame > loop.startFrame)
        {
            g.setColour (juce::Colour (0xffef5c9d));

            for (const auto frame : { loop.startFrame, loop.endFrame })
                g.fillRect ((float) (442.0 + 494.0 * (double) frame / n - 1.0), 142.0f, 2.0f, 174.0f);
        }
    }

    const float sustain = v.sustain->load();
    // Sustain 1 lies at the top, y = 155, and 0 at the bottom, y = 307, so 0.5 gives 231. Values
    // outside the range stay on those edges.
    const float yS = sustain < 0.0f ? 307.0f : sustain > 1.0f ? 155.0f : 307.0f - 152.0f * sustain;
    const float a = std::max (v.attack->load(), 0.0f), d = std::max (v.decay->load(), 0.0f), r = std::max (v.release->load(), 0.01f);
    // The added 1 reserves room for the sustain stretch and keeps the divisor above 0 when all
    // times are 0. With attack, decay and release at 1 the total is 4 and each stage takes 124 px,
    // giving corners at 566, 690 and 814.
    const float total = a + d + r + 1.0f;
    const float x1 = 442.0f + 496.0f * a / total;

    juce::Path envelope;
    envelope.startNewSubPath (442.0f, 307.0f);
    envelope.lineTo (x1, 155.0f);
    envelope.lineTo (x1 + 496.0f * d / total, yS);
    // The release is measured back from the right edge, so the sustain line takes whatever width
    // the other stages leave.
    envelope.lineTo (938.0f - 496.0f * r / total, yS);
    envelope.lineTo (938.0f, 307.0f);
    g.setColour (juce::Colour (0xffdce7ea).withAlpha (0.7f));
    g.strokePath (envelope, juce::PathStrokeType (1.0f));

    // A negative position means that there is no playhead to show. The value is read from the
    // atomic once, so the test and the drawing use the same one.
    if (const float c = processor.getDisplayState().playheadPosition.load(); c >= 0.0f)
    {
        g.setColour (juce::Colour (0xff76e56c));
        g.fillRect (442.0f + 494.0f * c - 1.0f, 142.0f, 2.0f, 174.0f);
    }
}

//==============================================================================
// Panel-row coordinates are nominal: the row is drawn shifted right by panelRowShift.
void ZUVBrovSamplerAudioProcessorEditor::drawPanelRowStatics (juce::Graphics& g) const
{
    // Each panel starts 6 px after the one before it ends: WHEELS runs from 28 to 116 and SAMPLE
    // begins at 122. A changed width therefore moves all panels to its right, along with the
    // regions and faces placed on them.
    const std::tuple<const char*, float, float> panels[] { { "WHEELS", 28.0f, 88.0f },     { "SAMPLE", 122.0f, 206.0f },
                                                           { "ENVELOPE", 334.0f, 220.0f }, { "LFO 1", 560.0f, 128.0f },
                                                           { "LFO 2", 694.0f, 128.0f },    { "CHARACTER", 828.0f, 128.0f },
                                                           { "MASTER", 962.0f, 128.0f },   { "VOICES", 1096.0f, 128.0f } };

    for (const auto& [title, x, width] : panels)
        drawPanel (g, { x, 368.0f, width, 202.0f }, title);

    g.setColour (juce::Colour (0xff111512));
    g.fillRoundedRectangle (48.0f, 444.0f, 24.0f, 74.0f, 5.0f);
    g.fillRoundedRectangle (78.0f, 444.0f, 24.0f, 74.0f, 5.0f);

    for (const float x0 : { 51.0f, 81.0f })
    {
        juce::ColourGradient wheel (juce::Colour (0xff161c1f), 0.0f, 448.0f, juce::Colour (0xff20272a), 0.0f, 514.0f, false);
        wheel.addColour (0.48, juce::Colour (0xff4a5357));
        g.setGradientFill (wheel);
        g.fillRoundedRectangle (x0, 447.0f, 18.0f, 68.0f, 4.0f);

        // The twelve ridges run from y = 453 to 508 and stay within the wheel, which reaches from
        // 447 to 515.
        for (int k = 0; k < 12; ++k)
        {
            const float y = 453.0f + 5.0f * (float) k;
            g.setColour (juce::Colours::black.withAlpha (0.42f));
            g.drawLine (x0 + 2.0f, y, x0 + 16.0f, y, 1.0f);
            g.setColour (juce::Colours::white.withAlpha (0.1f));
            g.drawLine (x0 + 2.0f, y + 1.0f, x0 + 16.0f, y + 1.0f, 1.0f);
        }
    }
}

void ZUVBrovSamplerAudioProcessorEditor::drawWheelMarks (juce::Graphics& g) const
{
    const auto pitch = (float) pitchWheel.getValue(), mod = (float) modWheel.getValue();
    g.setColour (Palette::orange);
    // The pitch mark rests at y = 482 and moves 30 px either way, to 452 at 1 and 512 at -1. The
    // mod mark climbs from 518 at 0 to 458 at 1. Both ends lie inside wheelsRegion, from 446 to
    // 524; a longer travel would be clipped.
    g.drawLine (52.0f, 482.0f - 30.0f * pitch, 68.0f, 482.0f - 30.0f * pitch, 2.0f);
    g.drawLine (82.0f, 518.0f - 60.0f * mod, 98.0f, 518.0f - 60.0f * mod, 2.0f);
}

void ZUVBrovSamplerAudioProcessorEditor::drawLfoScreen (juce::Graphics& g, int lfo) const
{
    const auto& wave = lfo == 0 ? lfo1WaveBox : lfo2WaveBox;
    const auto& rate = lfo == 0 ? lfo1RateKnob : lfo2RateKnob;
    const auto& depth = lfo == 0 ? lfo1DepthKnob : lfo2DepthKnob;
    // The second screen stands 134 px right of the first, the same distance as between the two LFO
    // panels and between their repaint regions, so the three have to move together.
    drawLfoDisplay (g, { lfo == 0 ? 568.0f : 702.0f, 430.0f, 112.0f, 42.0f }, (float) lfoDisplayPhases[(size_t) lfo],
                    wave.getSelectedId(), (float) rate.getValue(), (float) depth.getValue());
}

// Drawn in the panel row's shifted coordinates; kept as a layer until a value changes.
void ZUVBrovSamplerAudioProcessorEditor::drawCharacterSection (juce::Graphics& g)
{
    // Read once and handed to the faces, so the layer shows exactly the values it is filed under,
    // even if a parameter moves in the meantime.
    const float drive = paintValues.drive->load(), rate = paintValues.rate->load();
    // The fraction is cut off, so a move from 1.2 to 1.6 changes the region key, which uses the
    // raw value, but finds the same layer and draws it again.
    const int bits = (int) paintValues.bits->load();
    DrawnValues variant;
    variant << drive << (double) bits << rate;

    drawBackground (g, characterLayer, characterRegion, variant.get(), [&] (juce::Graphics& layer) { drawCharacterFaces (layer, drive, bits, rate); },
                    panelRowShift);
}

void ZUVBrovSamplerAudioProcessorEditor::drawCharacterFaces (juce::Graphics& g, float drive, int bits, float rate) const
{
    drawKnob (g, { 864.0f, 430.0f }, 19.2f, Palette::rose, drive / 99.0f);
    // The bits value is a position in a list of three: 0, 1 and 2 turn the knob to 0, 0.5 and 1.
    drawKnob (g, { 864.0f, 486.0f }, 19.2f, Palette::rose, (float) bits * 0.5f);
    // The rate runs from 16000 to 44100, a span of 28100, so 30050 puts the knob in the middle.
    drawKnob (g, { 864.0f, 542.0f }, 19.2f, Palette::rose, (rate - 16000.0f) / 28100.0f);

    drawLed (g, { 898.0f, 415.0f, 44.0f, 30.0f }, driveLed (drive));
    drawLed (g, { 898.0f, 471.0f, 44.0f, 30.0f }, bitsLed (bits));
    drawLed (g, { 898.0f, 527.0f, 44.0f, 30.0f }, rateLed (rate));
}

void ZUVBrovSamplerAudioProcessorEditor::drawLevelMeter (juce::Graphics& g) const
{
    g.setColour (juce::Colour (0xff14211d));
    g.fillRect (1046.0f, 420.0f, 8.0f, 116.0f);
    g.fillRect (1060.0f, 420.0f, 8.0f, 116.0f);

    for (const auto& [level, x] : { std::pair { outputLevels[0], 1047.0f }, std::pair { outputLevels[1], 1061.0f } })
    {
        // The exponent below 1 lifts quiet levels: 0.25 gives about 0.41, or 44 px of the 108,
        // where a straight scale would give 27. Levels above 1 stop at full height.
        const float height = level < 0.0f ? 0.0f : 108.0f * std::pow (std::min (level, 1.0f), 0.65f);
        // The colour goes by the level itself, not by the height drawn, and applies to the whole
        // bar.
        g.setColour (juce::Colour (level > 0.88f ? 0xffe56a4f : level > 0.68f ? 0xffe6b04f : 0xff79bd68));
        g.fillRect (x, 536.0f - height, 6.0f, height);
    }

    g.setColour (juce::Colour (0xff0d1516));

    // Drawn after the bars, so that a dark line at each fifth pixel cuts them into segments. The
    // last line lies at y = 535, inside the meter's region.
    for (int k = 0; k < 24; ++k)
    {
        g.fillRect (1046.0f, 420.0f + 5.0f * (float) k, 8.0f, 1.0f);
        g.fillRect (1060.0f, 420.0f + 5.0f * (float) k, 8.0f, 1.0f);
    }
}

void ZUVBrovSamplerAudioProcessorEditor::drawFilterModule (juce::Graphics& g) const
{
    drawMouldedPlastic (g, { 1004.0f, 78.0f, 242.0f, 260.0f }, true);
    g.setColour (juce::Colour (0xff12191b));
    g.drawRoundedRectangle (1004.0f, 78.0f, 242.0f, 260.0f, 5.0f, 1.2f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (1005.5f, 79.5f, 239.0f, 257.0f, 4.0f, 0.75f);
    g.setColour (juce::Colours::black.withAlpha (0.24f));
    g.drawLine (1018.0f, 121.0f, 1230.0f, 121.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawLine (1018.0f, 122.0f, 1230.0f, 122.0f, 1.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff353e40), 0.0f, 80.0f, juce::Colour (0xff222a2c), 0.0f, 120.0f, false));
    g.fillRoundedRectangle (1007.0f, 80.0f, 237.0f, 40.0f, 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawLine (1015.0f, 81.0f, 1236.0f, 81.0f, 0.8f);
    g.setColour (juce::Colour (0xff0a1011));
    g.drawLine (1010.0f, 120.0f, 1240.0f, 120.0f, 1.0f);
    g.setColour (Palette::rose.withAlpha (0.9f));
    g.fillRoundedRectangle (1013.0f, 94.0f, 2.0f, 10.0f, 1.0f);
    drawCaption (g, "FILTER", { 1022.0f, 88.0f, 70.0f, 24.0f }, 13.0f, juce::Justification::centredLeft, Palette::blue);
}

void ZUVBrovSamplerAudioProcessorEditor::drawRackStrip (juce::Graphics& g, const ZoneMapSnapshot& zones)
{
    const auto& sample = zones.selectedSample;
    DrawnValues variant;
    // The sample is enough as the variant here: paintPanel draws this strip in the rack theme
    // only, so the theme behind it cannot differ.
    variant << (double) sampleIdentity (sample);

    drawBackground (g, rackStripLayer, rackStripRegion, variant.get(), [&] (juce::Graphics& layer)
    {
        const juce::Rectangle<float> strip (18.0f, 590.0f, 1244.0f, 111.0f);
        layer.setGradientFill (juce::ColourGradient (juce::Colour (0xff071117), 18.0f, 590.0f, juce::Colour (0xff020507), 1262.0f, 701.0f, false));
        layer.fillRoundedRectangle (strip, 4.0f);

        layer.setColour (juce::Colour (0xff12313d).withAlpha (0.55f));

        for (int k = 0; k < 44; ++k)
            layer.drawLine (36.0f + 28.0f * (float) k, 592.0f, 36.0f + 28.0f * (float) k, 699.0f, 1.0f);

        for (const float y : { 612.0f, 634.0f, 657.0f, 679.0f })
            layer.drawLine (20.0f, y, 1260.0f, y, 1.0f);

        layer.setColour (juce::Colour (0xff3696e4).withAlpha (0.86f));
        layer.drawRoundedRectangle (strip, 4.0f, 1.0f);

        drawPrecisionWaveform (layer, strip, waveformCache, sample, 0.0f, 1.0f, 8.0f, 8.0f);

        // The letters are part of the layer, so they change together with the sample. A missing or
        // mono sample gets none.
        if (sample != nullptr && sample->getNumChannels() > 1)
        {
            const auto colour = juce::Colour (0xffb8d7e7).withAlpha (0.65f);
            drawCaption (layer, "L", { 28.0f, 594.0f, 18.0f, 14.0f }, 9.0f, juce::Justification::left, colour);
            drawCaption (layer, "R", { 28.0f, 649.0f, 18.0f, 14.0f }, 9.0f, juce::Justification::left, colour);
        }
    });

    if (const float c = processor.getDisplayState().playheadPosition.load(); c >= 0.0f)
    {
        // The line runs from 26 to 1254, the strip less the 8 px on each side given to the
        // waveform. A position of 0.5 lies at x = 640 and anything above 1 stays at the right end.
        const float x = 26.0f + 1228.0f * std::min (c, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.92f));
        g.drawLine (x, 592.0f, x, 699.0f, 1.0f);
    }
}

//==============================================================================
void ZUVBrovSamplerAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // JUCE calls this after the children have painted, so whatever is drawn here would lie on top
    // of an open overlay.
    if (isOverlayShown())
        return;

    // As in paintPanel: each part within its region.
    auto part = [&] (juce::Rectangle<int> area, auto&& draw)
    {
        if (! g.clipRegionIntersects (area))
            return;

        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        draw();
    };

    part (panelRegionArea (statusRegion), [&] { drawStatusLine (g, paintedZones); });

    if (busy)
        part (panelRegionArea (busyRegion), [&] { drawBusyBanner (g); });

    if (! rackTheme)
        part (panelRegionArea (zoneStripRegion), [&] { drawZoneStrip (g, paintedZones); });

    float panModulation = 0.0f;

    // The call also fills panModulation, which the pan knob further down needs, so this loop has
    // to stay ahead of it. A face is drawn only for a control that an LFO is aimed at; otherwise
    // the control's own drawing is left as it is.
    for (const auto& face : modulationFaces (panModulation))
        if (face.shown)
            part (modulationFaceArea (*face.control), [&]
            {
                const auto b = face.control->getBounds().toFloat();
                // The centre and radius follow the same formula as modulationFaceArea, which is
                // the clip in force here. A control of 100 by 100 px gets its knob at (50, 43)
                // with a radius of 30. Change both places together.
                drawKnob (g, { b.getX() + 0.5f * b.getWidth(), b.getY() + 0.43f * b.getHeight() },
                          0.3f * std::min (b.getWidth(), b.getHeight()), Palette::rose, face.proportion);
            });

    part (panelRegionArea (panFaceRegion), [&]
    {
        // With velocity panning on, the knob shows the pan reported by the processor instead of
        // the slider's own setting.
        const float base = paintValues.velocityPan->load() > 0.0001f ? processor.getDisplayState().panDisplay.load() : (float) panKnob.getValue();
        const float p = base + panModulation;
        // Turns a pan of -1 to 1 into a knob position of 0 to 1, so the centre is 0.5. Modulation
        // may push the sum past either end, where the knob stops.
        drawKnob (g, { 1020.0f, 507.0f }, 19.2f, Palette::rose, p < -1.0f ? 0.0f : 0.5f + 0.5f * std::min (p, 1.0f));
        drawCaption (g, "PAN", { 992.0f, 537.0f, 56.0f, 16.0f }, 10.0f, juce::Justification::centred, Palette::blue);
    });
}

void ZUVBrovSamplerAudioProcessorEditor::drawBusyBanner (juce::Graphics& g) const
{
    g.setColour (juce::Colour (0xff111512).withAlpha (0.96f));
    g.fillRoundedRectangle (430.0f, 18.0f, 210.0f, 28.0f, 4.0f);
    // The count runs through 0 to 3 and gives one to four dots. The region key uses the same
    // remainder, so each new dot asks for one repaint.
    drawCaption (g, "IMPORT EN COURS" + juce::String::repeatedString (".", busyTicks % 4 + 1), { 442.0f, 24.0f, 186.0f, 16.0f },
                 12.0f, juce::Justification::centred, juce::Colour (0xffffd966));
}

void ZUVBrovSamplerAudioProcessorEditor::drawStatusLine (juce::Graphics& g, const ZoneMapSnapshot& zones) const
{
    g.setColour (juce::Colour (0xff111512));

    for (const auto& box : { juce::Rectangle<float> (40.0f, 706.0f, 102.0f, 21.0f), juce::Rectangle<float> (148.0f, 706.0f, 116.0f, 21.0f),
                             juce::Rectangle<float> (270.0f, 706.0f, 112.0f, 21.0f) })
        g.fillRoundedRectangle (box, 3.0f);

    const auto& display = processor.getDisplayState();
    const auto justification = juce::Justification::centredLeft;

    drawCaption (g, cpuText (display.cpuLoad.load()), { 46.0f, 709.0f, 90.0f, 15.0f }, 10.0f, justification, Palette::blue);
    drawCaption (g, voicesText (display.activeVoiceCount.load(), paintValues.polyphony->load()), { 154.0f, 709.0f, 104.0f, 15.0f },
                 10.0f, justification, Palette::blue);
    drawCaption (g, zonesText (zones.loadedZones), { 276.0f, 709.0f, 100.0f, 15.0f }, 10.0f, justification, Palette::blue);
}

// Each loaded zone's key range as a bar just above the keys (the selected one taller), later
// zones over earlier ones, then the selected zone's root key.
void ZUVBrovSamplerAudioProcessorEditor::drawZoneStrip (juce::Graphics& g, const ZoneMapSnapshot& zones) const
{
    static const juce::Colour zoneColours[8] { juce::Colour (0xffc7595c), juce::Colour (0xff62b979), juce::Colour (0xff5da6d8),
                                               juce::Colour (0xffd5ad54), juce::Colour (0xff9c75c9), juce::Colour (0xff51bfb6),
                                               juce::Colour (0xffcc718e), juce::Colour (0xff9a9f5f) };
    // The keyboard gives key rectangles in its own coordinates; its position has to be added to
    // draw them in the editor's.
    const auto kx = (float) keyboard.getX(), ky = (float) keyboard.getY();

    for (int j = 0; j < ZUVBrovSamplerAudioProcessor::numZones; ++j)
    {
        const auto& zone = zones.zones[(size_t) j];

        if (! zone.loaded)
            continue;

        const int lowest = std::max (zone.low, 24);
        const int lo = std::min (lowest, 120);
        // Keys 24 to 120 are the ones drawn on. A range of 0 to 127 becomes 24 to 120. A high key
        // below the low one gives a bar over a single key, and a zone of 0 to 10 still shows as a
        // bar over key 24, so a loaded zone does not vanish from the strip.
        const int hi = std::min (zone.high >= lo ? zone.high : lowest, 120);
        const bool selected = j == zones.selectedZone;
        const auto low = keyboard.getRectangleForKey (lo), high = keyboard.getRectangleForKey (hi);
        // The selected bar ends 2 px above the keys and the others 3 px, so both stay clear of the
        // keyboard.
        const juce::Rectangle<float> bar (low.getX() + kx, selected ? ky - 10.0f : ky - 8.0f, high.getRight() - low.getX(), selected ? 8.0f : 5.0f);

        // The colours repeat after eight zones: the zones with index 1 and 9 share one.
        g.setColour (zoneColours[j % 8].withAlpha (selected ? 0.95f : 0.62f));
        g.fillRoundedRectangle (bar, 2.0f);
        g.setColour (juce::Colours::white.withAlpha (0.35f));
        g.drawRoundedRectangle (bar, 2.0f, 0.75f);
    }

    const auto& selected = zones.zones[(size_t) zones.selectedZone];
    // An empty zone has no root of its own, so the root note parameter stands in for it. Either is
    // moved to the nearest key that can be drawn.
    const int root = juce::jlimit (24, 120, selected.loaded ? selected.root : (int) paintValues.rootNote->load());
    const auto key = keyboard.getRectangleForKey (root).translated (kx, ky);
    g.setColour (Palette::blue.withAlpha (0.62f));
    g.fillRect (key);
    g.setColour (Palette::blue);
    g.drawRect (key, 1.0f);
}

// LFO `lfo`'s present modulation, and its destination.
float ZUVBrovSamplerAudioProcessorEditor::lfoModulation (int lfo, LfoDestination& destination) const
{
    const auto& v = paintValues;
    const int waveformId = (lfo == 0 ? lfo1WaveBox : lfo2WaveBox).getSelectedId();
    // Set before the early return, so a control that an LFO is aimed at counts as a target even
    // while the LFO has no waveform; its face then shows the plain value.
    destination = choiceAt<LfoDestination> ((int) v.lfoDestination[lfo]->load());

    // Id 0 means that nothing is selected and id 1 is the list's first entry; neither gives
    // modulation. From id 2 on, the wave is the id less 1.
    if (waveformId < 2)
        return 0.0f;

    // The phase parameter counts quarter turns: 1 adds half of pi and 2 adds pi to the running
    // phase. That running phase is the one the LFO screens show, so the knobs move in step with
    // them.
    const double phi = (double) (int) v.lfoPhase[lfo]->load() * juce::MathConstants<double>::halfPi + lfoDisplayPhases[(size_t) lfo];
    const double depth = (lfo == 0 ? lfo1DepthKnob : lfo2DepthKnob).getValue();
    // The amount works as a switch: from 0.5 upwards the LFO has its full depth, below that half
    // of it.
    const double amount = v.lfoAmount[lfo]->load() >= 0.5f ? 1.0 : 0.5;
    return (float) (lfoWaveValue (choiceAt<LfoWave> (waveformId - 1), phi) * depth * amount);
}

// The faces over FC, RES, PITCH, VOLUME and SAMPLE START, in that order, and the pan modulation.
std::array<ZUVBrovSamplerAudioProcessorEditor::ModulationFace, 5> ZUVBrovSamplerAudioProcessorEditor::modulationFaces (float& panModulation) const
{
    LfoDestination destinations[2] {};
    // Each call also fills in the matching destination, so the destinations hold their values only
    // from here on.
    const float modulations[2] { lfoModulation (0, destinations[0]), lfoModulation (1, destinations[1]) };

    auto modulationOf = [&] (LfoDestination destination, bool& targeted)
    {
        float sum = 0.0f;
        targeted = false;

        for (int i = 0; i < 2; ++i)
            if (destinations[i] == destination)
            {
                sum += modulations[i];
                targeted = true;
            }

        // Two LFOs on one target add up, but never past full modulation: 0.8 and 0.7 give 1, not
        // 1.5.
        return juce::jlimit (-1.0f, 1.0f, sum);
    };

    bool panTargeted = false;
    panModulation = modulationOf (LfoDestination::pan, panTargeted);

    struct Target { LfoDestination destination; juce::Slider* control; };
    // The casts are needed because this method is const while ModulationFace holds a plain
    // pointer; the sliders are only read here.
    const Target targets[5] { { LfoDestination::cutoff, const_cast<juce::Slider*> (&cutoffKnob) },
                              { LfoDestination::resonance, const_cast<juce::Slider*> (&resonanceKnob) },
                              { LfoDestination::pitch, const_cast<juce::Slider*> (&tuneKnob) },
                              { LfoDestination::volume, const_cast<juce::Slider*> (&masterKnob) },
                              { LfoDestination::sampleStart, const_cast<juce::Slider*> (&startKnob) } };
    std::array<ModulationFace, 5> faces;

    for (size_t i = 0; i < faces.size(); ++i)
    {
        auto& face = faces[i];
        face.control = targets[i].control;
        // Fills face.shown as well: it is true as soon as one LFO is aimed at this target,
        // whatever the modulation amounts to.
        const float c = modulationOf (targets[i].destination, face.shown);
        const auto x = (float) face.control->getValue();
        float shown = 0.0f;

        switch (targets[i].destination)
        {
            // Full modulation moves the cutoff by three octaves, so 1000 becomes 8000 at 1 and 125
            // at -1.
            case LfoDestination::cutoff: shown = juce::jlimit (20.0f, 20000.0f, x * std::pow (2.0f, 3.0f * c)); break;
            case LfoDestination::resonance: shown = juce::jlimit (0.0f, 1.0f, x + 0.7f * c); break;
            case LfoDestination::pitch: shown = juce::jlimit (-24.0f, 24.0f, x + 12.0f * c); break;
            // The volume is multiplied instead of shifted: -1 brings it to 0, and 1 doubles it up
            // to the limit of 1.
            case LfoDestination::volume: shown = juce::jlimit (0.0f, 1.0f, x * (c + 1.0f)); break;
            default: shown = juce::jlimit (0.0f, 1.0f, x + 0.25f * c); break;
        }

        // The limits above are those of the sound values. The slider's own range may be narrower,
        // and its conversion expects a value inside that range.
        const auto inRange = juce::jlimit (face.control->getMinimum(), face.control->getMaximum(), (double) shown);
        face.proportion = juce::jlimit (0.0f, 1.0f, (float) face.control->valueToProportionOfLength (inRange));
    }

    return faces;
}

//==============================================================================
juce::Rectangle<int> ZUVBrovSamplerAudioProcessorEditor::panelRegionArea (int region)
{
    // Each covers every pixel its part can touch, shadows and anti-aliased edges included.
    switch (region)
    {
        case loadLampRegion: return { 54, 288, 26, 14 };
        case midiLampRegion: return { 1180, 39, 20, 20 };
        case displayRegion: return { 428, 94, 524, 224 };
        // The row's regions carry the shift because they are used as repaint areas in editor
        // coordinates; paintPanel takes it off again while the row's origin is in force.
        case wheelsRegion: return { 50 + panelRowShift, 446, 52, 78 };
        case lfo1Region: return { 564 + panelRowShift, 426, 120, 52 };
        case lfo2Region: return { 698 + panelRowShift, 426, 120, 52 };
        case characterRegion: return { 832 + panelRowShift, 398, 116, 176 };
        case meterRegion: return { 1046 + panelRowShift, 420, 22, 116 };
        case rackStripRegion: return { 17, 589, 1246, 113 };
        case statusRegion: return { 39, 705, 344, 23 };
        case busyRegion: return { 420, 12, 230, 40 };
        case zoneStripRegion: return { 0, 576, windowWidth, 125 };
        case panFaceRegion: return { 988, 476, 64, 78 };
        // The regions over the modulated knobs end up here, since their place follows the control.
        // Callers must use modulationFaceArea for those; an empty area would repaint nothing.
        default: return {};
    }
}

juce::Rectangle<int> ZUVBrovSamplerAudioProcessorEditor::modulationFaceArea (const juce::Slider& control) const
{
    // drawKnob reaches 8 px beyond its radius with its scale, and its shadow 4 px.
    const auto b = control.getBounds().toFloat();
    // A control of 80 by 80 px has a knob radius of 24 and a reach of 34, so the area is 68 px
    // square before it is rounded outwards to whole pixels.
    const float reach = 0.3f * std::min (b.getWidth(), b.getHeight()) + 10.0f;
    const juce::Point<float> centre (b.getX() + 0.5f * b.getWidth(), b.getY() + 0.43f * b.getHeight());
    return juce::Rectangle<float> (centre.x - reach, centre.y - reach, 2.0f * reach, 2.0f * reach).getSmallestIntegerContainer();
}

// A digest of everything a region draws, read as its drawing reads it.
juce::uint64 ZUVBrovSamplerAudioProcessorEditor::panelRegionKey (int region, const ZoneMapSnapshot& zones,
                                                                 const std::array<ModulationFace, 5>& faces, float panModulation) const
{
    // A value that a drawing reads but its key lacks leaves the old picture standing when only
    // that value changes. A value too many costs no more than a needless repaint. A new input to a
    // drawing therefore belongs in the matching case below.
    const auto& v = paintValues;
    const auto& display = processor.getDisplayState();
    DrawnValues key;

    // What lies over the children vanishes under an overlay.
    if (region >= statusRegion)
        key << (isOverlayShown() ? 1.0 : 0.0);

    switch (region)
    {
        case loadLampRegion: key << (juce::Time::getMillisecondCounterHiRes() < loadLampTime ? 1.0 : 0.0); break;
        case midiLampRegion: key << (midiLampTicks > 0 ? 1.0 : 0.0); break;

        case displayRegion:
            key << (effectPageShown ? 1.0 : 0.0);

            // Only the page shown supplies values, so a moving playhead does not repaint the
            // effect page and a turned effect knob does not repaint the waveform.
            if (effectPageShown)
            {
                const int slot = effectSlotB ? 1 : 0;
                key << (double) slot << v.mix->load() << v.width->load() << v.output->load() << v.sync->load() << v.syncDivision->load()
                    << v.preDelay[slot]->load() << v.damping[slot]->load()
                    << (double) (effectSlotB ? effectTypeBoxB : effectTypeBoxA).getSelectedId();

                // The knobs count for each effect type, although only type 6 draws them.
                for (const auto& knob : metalKnobs)
                    key << knob.getValue();
            }
            else
            {
                const auto& loop = zones.selectedLoop;
                key << (double) sampleIdentity (zones.selectedSample)
                    << v.sampleStart->load() << v.sampleEnd->load() << (loop.hasLoop ? 1.0 : 0.0) << (double) loop.mode
                    << (double) loop.startFrame << (double) loop.endFrame << v.attack->load() << v.decay->load() << v.sustain->load()
                    << v.release->load() << display.playheadPosition.load() << (readoutTicks > 0 ? readoutText : juce::String());
            }
            break;

        case wheelsRegion: key << pitchWheel.getValue() << modWheel.getValue(); break;
        case lfo1Region: key << lfoDisplayPhases[0] << (double) lfo1WaveBox.getSelectedId() << lfo1RateKnob.getValue() << lfo1DepthKnob.getValue(); break;
        case lfo2Region: key << lfoDisplayPhases[1] << (double) lfo2WaveBox.getSelectedId() << lfo2RateKnob.getValue() << lfo2DepthKnob.getValue(); break;
        case characterRegion: key << v.drive->load() << v.bits->load() << v.rate->load(); break;
        case meterRegion: key << outputLevels[0] << outputLevels[1]; break;

        case rackStripRegion:
            key << (rackTheme ? 1.0 : 0.0);

            // Without the rack theme the strip is not drawn, so the key stays constant and the
            // playhead causes no repaint there.
            if (rackTheme)
                key << (double) sampleIdentity (zones.selectedSample) << display.playheadPosition.load();
            break;

        case statusRegion:
            key << display.cpuLoad.load() << (double) display.activeVoiceCount.load() << v.polyphony->load() << (double) zones.loadedZones;
            break;

        // The 1 keeps the first phase of the dots apart from 0, which stands for no banner. The
        // change back to 0 is what makes the tick repaint the area and so wipe the banner away.
        case busyRegion: key << (busy ? 1.0 + (double) (busyTicks % 4) : 0.0); break;

        case zoneStripRegion:
            // The root note parameter counts even for a loaded zone, which draws its own root
            // instead.
            key << (rackTheme ? 1.0 : 0.0) << (double) zones.selectedZone << v.rootNote->load();

            for (const auto& zone : zones.zones)
                key << (zone.loaded ? 1.0 : 0.0) << (double) zone.low << (double) zone.high << (double) zone.root;
            break;

        case panFaceRegion: key << v.velocityPan->load() << display.panDisplay.load() << panKnob.getValue() << panModulation; break;

        default:
        {
            // The region numbers of these faces must follow one another from cutoffModRegion in
            // the order modulationFaces fills its array, as the difference serves as the index.
            const auto& face = faces[(size_t) (region - cutoffModRegion)];
            key << (face.shown ? 1.0 : 0.0) << face.proportion;
            break;
        }
    }

    return key.get();
}

// Repaints the regions whose drawn values differ from what the last tick asked for. A paint that
// drew other values than the tick saw (the audio thread moved on in between) forgets that
// region's key, so the next tick repaints it whatever the values are then.
void ZUVBrovSamplerAudioProcessorEditor::repaintChangedRegions()
{
    // Taken anew instead of using paintedZones, which still holds the state of the last paint and
    // would hide a change made since.
    const auto zones = takeZoneMapSnapshot();
    float panModulation = 0.0f;
    const auto faces = modulationFaces (panModulation);

    for (int region = 0; region < numPanelRegions; ++region)
    {
        const auto key = panelRegionKey (region, zones, faces, panModulation);

        if (key == regionKeys[(size_t) region])
            continue;

        // Stored when the repaint is requested, before anything has been drawn. The paint that
        // follows checks it in forgetRegionsDrawnDifferently.
        regionKeys[(size_t) region] = key;
        const bool face = region >= cutoffModRegion && region < panFaceRegion;
        repaintFromTick (face ? modulationFaceArea (*faces[(size_t) (region - cutoffModRegion)].control) : panelRegionArea (region));
    }
}

void ZUVBrovSamplerAudioProcessorEditor::forgetRegionsDrawnDifferently (juce::Graphics& g)
{
    float panModulation = 0.0f;
    const auto faces = modulationFaces (panModulation);

    for (int region = 0; region < numPanelRegions; ++region)
    {
        const bool face = region >= cutoffModRegion && region < panFaceRegion;
        const auto area = face ? modulationFaceArea (*faces[(size_t) (region - cutoffModRegion)].control) : panelRegionArea (region);

        // Regions outside the clip keep their keys, because this paint does not touch their
        // pixels.
        if (g.clipRegionIntersects (area) && panelRegionKey (region, paintedZones, faces, panModulation) != regionKeys[(size_t) region])
            regionKeys[(size_t) region] = 0;
    }
}

void ZUVBrovSamplerAudioProcessorEditor::repaintFromTick (juce::Rectangle<int> area)
{
    // Areas are only added here, so they pile up until the list is cleared by its owner.
    lastTickRepaint.add (area);
    repaint (area);
}

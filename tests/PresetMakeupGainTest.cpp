/*
 * Checks the trim that evens out a preset's loudness, from its calculation to its way through
 * saved data. The first tests call presetMakeupGain and samplePeak with zones and buffers made by
 * hand. The next ones save a processor's state, load it into another and read the trim: host state
 * uses a stored trim from 1 to 3 and otherwise measures the zones, a preset file is measured in
 * any case, and installing a sample resets the trim to 1. The last two tests cover how preset
 * names are stored and derived.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/PresetMakeupGain.h"

#include <algorithm>
#include <limits>

namespace
{
using zuvPreset::MakeupZone;
using Processor = ZUVBrovSamplerAudioProcessor;

// Group 0 stands for no group: such zones add up, while members of one numbered group count only
// with their loudest.
MakeupZone zone (float level, int group = 0, int member = 0)
{
    MakeupZone z;
    z.level = level;
    z.variant.group = group;
    z.variant.variant = member;
    return z;
}

// fadeLow counts velocity steps up from lowVelocity. With a window from 100 and a fade of 54,
// velocity 127 is 27 steps in and weighs 27 / 54, one half.
MakeupZone window (float level, int lowVelocity, int highVelocity, int fadeLow = 0)
{
    auto z = zone (level);
    z.lowVelocity = lowVelocity;
    z.highVelocity = highVelocity;
    z.variant.fadeLow = fadeLow;
    return z;
}

MakeupZone keys (float level, int lowKey, int highKey)
{
    auto z = zone (level);
    z.lowKey = lowKey;
    z.highKey = highKey;
    return z;
}

// One peak of -1 on the second channel: a zone over every key measures at a trim of 1.6.
std::shared_ptr<juce::AudioBuffer<float>> fullScaleClick()
{
    auto full = std::make_shared<juce::AudioBuffer<float>> (2, 64);
    full->clear();
    // The peak is negative and off the first channel, so a measurement that missed either the sign
    // or the second channel would find silence.
    full->setSample (1, 10, -1.0f);
    return full;
}

// The state with its stored trim replaced: the XML text runs from byte 8 to the first zero byte.
juce::MemoryBlock withStoredTrim (const juce::MemoryBlock& state, const juce::String& attribute)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    // The search starts behind the 8 header bytes, since those may hold zero bytes themselves.
    const auto xmlEnd = (size_t) (std::find (bytes + 8, bytes + state.getSize(), '\0') - bytes);
    auto xml = juce::String::fromUTF8 (bytes + 8, (int) xmlEnd - 8);

    const auto start = xml.indexOf ("presetMakeupGain=\"");
    // A fatal ASSERT needs a function returning void, so this check only records the failure.
    EXPECT_GE (start, 0) << "the state stores the trim it was saved with";
    // The searched text is 18 characters long, so the scan starts at the value; the 1 added takes
    // in the closing quote. An empty replacement thus removes the attribute whole.
    const auto end = xml.indexOfChar (start + 18, '"') + 1;
    xml = xml.replaceSection (start, end - start, attribute);

    juce::MemoryOutputStream out;
    // The new text may differ in length from the old one, so the block is put together again:
    // header, XML, then everything from the zero byte on, unchanged.
    out.write (bytes, 8);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.write (bytes + xmlEnd, state.getSize() - xmlEnd);
    return out.getMemoryBlock();
}

// The trim from the loudest sum H: 0.6 / (H × 0.5 × 0.75), held to 1..3.
float trimFor (double loudest) { return (float) std::clamp (0.6 / (loudest * 0.375), 1.0, 3.0); }

TEST (PresetMakeupGain, TheLoudestSumOverKeysAndVelocitiesSetsTheTrim)
{
    struct Case { const char* what; std::vector<MakeupZone> zones; float velocityAmount; float expected; };
    // A peak of 0.2 gives 0.6 / 0.075 = 8, held to 3; a peak of 2 gives 0.8, held to 1. In the row
    // with the window up to 96, both zones sound at velocity 96 and sum to 1.3 × 96 / 127 = 0.983,
    // more than the 0.5 left at 127, so the trim is 1.628. In the row with two groups the loudest
    // members add up to 0.6 + 0.5 = 1.1.
    const Case cases[] = {
        { "one full zone of peak 1", { zone (1.0f) }, 0.0f, 1.6f },
        { "peak 0.2 is held at 3", { zone (0.2f) }, 0.0f, 3.0f },
        { "peak 2 is held at 1", { zone (2.0f) }, 0.0f, 1.0f },
        { "no audio", {}, 0.0f, 1.0f },
        { "silent zones", { zone (0.0f), zone (0.0f) }, 0.0f, 1.0f },
        { "velocity to amp squares the velocity, still 1 at 127", { zone (1.0f) }, 1.0f, 1.6f },
        { "a round-robin group counts once", { zone (1.0f, 1, 0), zone (1.0f, 1, 1), zone (1.0f, 1, 2), zone (1.0f, 1, 3) }, 0.0f, 1.6f },
        { "zones outside a group add up", { zone (0.3f), zone (0.3f), zone (0.3f), zone (0.3f) }, 0.0f, trimFor (1.2) },
        { "each group adds its loudest member", { zone (0.4f, 1, 0), zone (0.6f, 1, 1), zone (0.5f, 2, 0), zone (0.2f, 2, 1) }, 0.0f, trimFor (1.1) },
        { "zones on other keys do not add", { keys (1.0f, 0, 59), keys (1.0f, 60, 127) }, 0.0f, 1.6f },
        { "the loudest sum may lie below velocity 127", { zone (0.5f), window (0.8f, 0, 96) }, 0.0f, trimFor (1.3 * 96.0 / 127.0) },
        { "a fade-in weighs the window's top", { window (1.5f, 100, 127, 54) }, 0.0f, trimFor (1.5 * 27.0 / 54.0) },
        { "a window above the test velocity 96 plays only at 127", { window (1.0f, 100, 127, 27) }, 0.0f, 1.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_NEAR (zuvPreset::presetMakeupGain (c.zones, c.velocityAmount), c.expected, 1.0e-5f);
    }
}

TEST (PresetMakeupGain, ThePeakIsTheLargestMagnitudeAndNotFiniteWhenAnySampleIsNot)
{
    struct Case { const char* what; int channel; int frame; float value; float expected; };
    const Case cases[] = {
        { "a negative peak in the last, partial group of frames", 0, 20, -0.9f, 0.9f },
        { "a peak on the second channel", 1, 3, 0.7f, 0.7f },
        { "NaN", 1, 9, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() },
        { "infinity", 0, 0, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // 21 frames are no multiple of 4, 8 or 16, so frame 20 falls into the remainder of a loop
        // that works in such groups.
        juce::AudioBuffer<float> audio (2, 21);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 21; ++i)
                audio.setSample (ch, i, 0.01f * (float) (i % 5) - 0.02f);

        audio.setSample (c.channel, c.frame, c.value);
        // NaN compares false with everything, so a plain maximum could pass over it. Reporting
        // infinity instead gives callers, and this comparison, a value equal to itself.
        EXPECT_EQ (zuvPreset::samplePeak (audio), c.expected);
    }

    juce::AudioBuffer<float> cleared (1, 8);
    cleared.clear();
    EXPECT_EQ (zuvPreset::samplePeak (cleared), 0.0f);
}

TEST (PresetMakeupGain, ALoadedStateGetsItsTrimAndTheNextInstallResetsIt)
{
    auto full = fullScaleClick();

    // The instrument saved plays at a trim a preset load gave it; its state keeps that trim.
    Processor original;
    ASSERT_TRUE (original.installSampleInZone (0, full, 44100.0, juce::File(), "FULL"));
    // Set after the install, which would reset it. 2.5 is neither the reset value 1 nor the 1.6
    // this click measures at, so finding it after the load proves that it was read from the state.
    original.setPresetMakeupGain (2.5f);
    juce::MemoryBlock state;
    original.getStateInformation (state);

    Processor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (p.getPresetMakeupGain(), 2.5f);

    ASSERT_TRUE (p.installSampleInZone (1, full, 44100.0, juce::File(), "MORE"));
    EXPECT_EQ (p.getPresetMakeupGain(), 1.0f);
}

TEST (PresetMakeupGain, AHostStatePlaysAtItsStoredTrimWhenThatLiesIn1To3)
{
    Processor original;
    ASSERT_TRUE (original.installSampleInZone (0, fullScaleClick(), 44100.0, juce::File(), "FULL"));
    juce::MemoryBlock state;
    original.getStateInformation (state);

    struct Case { const char* what; juce::String attribute; bool hostState; float expected; };
    // 1.6 is the trim measured from the click and marks the rows where the stored value is
    // refused; 1e999 is too large for a double and reads as infinite. The preset file ignores a
    // valid 2.5 and measures the click at its normalised peak: 0.6 / (0.708 × 0.375) = 2.26.
    const Case cases[] = {
        { "as saved", "presetMakeupGain=\"1.0\"", true, 1.0f },
        { "another trim in range", "presetMakeupGain=\"2.5\"", true, 2.5f },
        { "the top of the range", "presetMakeupGain=\"3\"", true, 3.0f },
        { "below the range", "presetMakeupGain=\"0.5\"", true, 1.6f },
        { "above the range", "presetMakeupGain=\"3.01\"", true, 1.6f },
        { "not a number", "presetMakeupGain=\"nan\"", true, 1.6f },
        { "infinite", "presetMakeupGain=\"1e999\"", true, 1.6f },
        { "older data without it", "", true, 1.6f },
        { "a preset file measures its normalised audio", "presetMakeupGain=\"2.5\"", false, trimFor (0.70794576) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto data = withStoredTrim (state, c.attribute);
        // A new processor for each row, so that no trim is carried over from the row before.
        Processor p;

        if (c.hostState)
            p.setStateInformation (data.getData(), (int) data.getSize());
        else
            ASSERT_TRUE (p.loadPresetData (data, juce::File(), false));

        // Shows that the altered state was accepted, so the trim below belongs to a loaded zone.
        EXPECT_TRUE (p.isZoneLoaded (0));
        EXPECT_NEAR (p.getPresetMakeupGain(), c.expected, 1.0e-5f);
    }
}

TEST (PresetNames, NamesAreTrimmedAndNovationSwitchesTheStereoCollapse)
{
    struct Case { const char* given; const char* stored; bool novation; };
    const Case cases[] = {
        { "   ", "INIT PATCH", false },
        { "  Pad Heaven ", "Pad Heaven", false },
        { "my novation bass", "my novation bass", true },
        { "NoVaTiOn", "NoVaTiOn", true },
    };

    // One processor takes all the names in turn, so each call has to replace both the name and the
    // collapse flag of the one before.
    Processor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        p.setPresetName (c.given);
        EXPECT_EQ (p.getPresetName(), c.stored);
        // The name is held in the state tree as well, and the two must agree.
        EXPECT_EQ (p.getValueTreeState().state.getProperty ("presetName").toString(), c.stored);
        EXPECT_EQ (p.isNovationStereoMode(), c.novation);
    }
}

TEST (PresetNames, TheOldestPresetsNameThemselvesAfterTheirSample)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, 8);
    buffer->clear();

    struct Case { const char* name; const char* preset; };

    // The zone keeps the sample's name as given; the preset takes it in capitals, or INIT PATCH
    // when it is empty.
    for (const auto& c : { Case { "", "INIT PATCH" }, Case { "warm Pad", "WARM PAD" } })
    {
        SCOPED_TRACE (c.name);
        Processor p;
        // Moves the selection away from 0, so that finding it there afterwards is the install's
        // doing.
        p.selectZone (5);
        // The root of 300 is held to 127, the highest MIDI key.
        ASSERT_TRUE (p.installPresetSample (buffer, 44100.0, juce::File(), c.name, 300));
        EXPECT_EQ (p.getSelectedZone(), 0);
        EXPECT_EQ (p.getZone (0)->zoneName, c.name);
        EXPECT_EQ (p.getZone (0)->rootKey, 127);
        EXPECT_EQ (p.getPresetName(), c.preset);
    }
}
} // namespace

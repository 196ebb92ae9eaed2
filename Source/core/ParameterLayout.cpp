/*
 * Assembles the flat list of parameters the plug-in exposes and supplies the text lists behind its
 * choice parameters. createParameters() fills one vector from top to bottom, mostly through small
 * helpers that use version hint 0, then moves its contents into the returned layout. A parameter's
 * place in the list is the position of its push, and a choice parameter's value is an index into
 * its text list, so shuffling either one changes what stored data means. Each text list is a
 * function-local static, built on the first call and handed out by reference after that. A pair of
 * logarithmic functions shapes the one range that needs a custom curve.
 */
#include "ParameterLayout.h"

#include <cmath>
#include <memory>
#include <vector>

//==============================================================================
// Function-local statics avoid static-initialisation-order problems when other
// translation units use these lists during their own static setup.
const juce::StringArray& playbackModeChoices()
{
    // Must match PlaybackMode item for item: index 3, "BACKWARD", is PlaybackMode::backward. A new
    // mode goes at the end of both, and choiceCount<PlaybackMode> has to move to the new last
    // value, or choiceAt() clamps the new index back to the previous mode.
    static const juce::StringArray items { "ONCE", "LOOP FORWARD", "LOOP BIDIRECTIONAL", "BACKWARD", "LOOP & RELEASE" };
    return items;
}

const juce::StringArray& filterTypeChoices()
{
    // Follows FilterType, not CharacterMode. Machines that appear in both lists sit at different
    // indices, for example the DSS-1 at 9 here and at 6 in karvoModeChoices(), so an index can't
    // be carried from one list to the other.
    static const juce::StringArray items { "12 dB", "24 dB", "36 dB", "4 POLES", "S-950", "FZ-1 DCF", "ASR10", "S760",
                                           "NORTH POLE", "KORG DSS-1", "S1000", "EII Analog LP", "EIII Analog LP",
                                           "CMI IIx Tracking Filter" };
    return items;
}

const juce::StringArray& lfoWaveformChoices()
{
    // "NONE" has to stay first: both waveform parameters default to index 0, which is
    // LfoWave::none.
    static const juce::StringArray items { "NONE", "SINE", "TRIANGLE", "SAW", "SQUARE", "SAMPLE & HOLD" };
    return items;
}

const juce::StringArray& lfoPhaseChoices()
{
    // The index doubles as the number of quarter turns (index 3 is 3 x 90 = 270 degrees), which is
    // how ParameterSnapshot holds it. An item such as "45" would break that relation.
    static const juce::StringArray items { "0", "90", "180", "270" };
    return items;
}

const juce::StringArray& characterBitsChoices()
{
    // The stored value is the index, not the bit count: 2 stands for "16".
    static const juce::StringArray items { "8", "12", "16" };
    return items;
}

const juce::StringArray& karvoModeChoices()
{
    // Keeps the order of CharacterMode, so index 9, "CMI IIx", is CharacterMode::cmi.
    static const juce::StringArray items { "MODERN", "AKAI S950", "AKAI S1000", "CASIO FZ-1", "ENSONIQ ASR10",
                                           "ROLAND S760", "KORG DSS-1", "EII Analog", "EIII Analog", "CMI IIx" };
    return items;
}

const juce::StringArray& lfoDestinationChoices()
{
    // Keeps the order of LfoDestination; the last item, index 7, is
    // LfoDestination::velocityToDepth.
    static const juce::StringArray items { "NONE", "CUTOFF", "RESONANCE", "PAN", "PITCH", "VOLUME", "SAMPLE START", "VEL > DEPTH" };
    return items;
}

const juce::StringArray& lfoAmountChoices()
{
    // ParameterSnapshot reduces this choice to the single flag fullAmount, so a third item would
    // need a different type there.
    static const juce::StringArray items { "50%", "100%" };
    return items;
}

const juce::StringArray& effectTypeChoices()
{
    // Shared by both effect slots, and in the order of EffectType, so an index means the same
    // effect in either slot.
    static const juce::StringArray items { "NONE", "REVERB", "DELAY", "CHORUS", "FLANGER", "METAL ZONE", "PHASER", "PING-PONG DELAY" };
    return items;
}

const juce::StringArray& effectRoutingChoices()
{
    // FX1 is slot A and FX2 is slot B in EffectRouting: index 2, "FX2 > FX1", is
    // EffectRouting::serialBA.
    static const juce::StringArray items { "FX1 > FX2", "PARALLEL", "FX2 > FX1", "FX1 ONLY", "FX2 ONLY", "FEEDBACK" };
    return items;
}

const juce::StringArray& syncDivisionChoices()
{
    // No enum mirrors this list; ParameterSnapshot carries the bare index, so code that reads it
    // has to be kept in step by hand.
    static const juce::StringArray items { "1/4", "1/8", "1/8D", "1/16" };
    return items;
}

const juce::StringArray& reverbModeChoices()
{
    // Also without an enum: the index travels as a plain int, one for each of the two reverbs.
    static const juce::StringArray items { "ROOM", "PLATE", "HALL" };
    return items;
}

//==============================================================================
float logRangeFrom0To1 (float min, float max, float normalised)
{
    // Equal steps of the control multiply the value by equal factors. With 200 and 5000 the ratio
    // is 25, so 0 gives 200, 0.5 gives 200 x 5 = 1000 and 1 gives 5000. Both limits have to be
    // above zero.
    return min * std::pow (max / min, normalised);
}

float logRangeTo0To1 (float min, float max, float value)
{
    // Undoes logRangeFrom0To1(): for 1000 between 200 and 5000, log(5) / log(25) = 0.5. The value
    // must be above zero, and min and max must differ or the divisor becomes log(1) = 0. Change
    // the two functions together, or a value will not survive the trip to the host and back.
    return std::log (value / min) / std::log (max / min);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout createParameters()
{
    using Float  = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool   = juce::AudioParameterBool;
    using Int    = juce::AudioParameterInt;
    using Range  = juce::NormalisableRange<float>;

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    // The number of parameters pushed below, with both passes of each A/B loop counted, so the
    // vector allocates once. A stale number costs only a reallocation.
    params.reserve (108);

    // Version hint 0 for the original set; parameters added later get a higher hint
    // so hosts keep their automation mapping stable across plug-in updates.
    auto id = [] (const juce::String& paramID, int versionHint = 0) { return juce::ParameterID { paramID, versionHint }; };

    // Loop points and playback mode are edited from the sample view and must not be
    // host-automated mid-note, so they are hidden from automation.
    const auto notAutomatableFloat  = juce::AudioParameterFloatAttributes().withAutomatable (false);
    // Float and choice parameters take different attribute types, hence two objects for the same
    // setting.
    const auto notAutomatableChoice = juce::AudioParameterChoiceAttributes().withAutomatable (false);

    // The four helpers call id() without a hint, so whatever they add gets version hint 0. A
    // parameter that needs another hint, or attributes, has to be pushed directly.
    auto addFloat = [&] (const juce::String& paramID, const juce::String& name, Range range, float def)
    {
        params.push_back (std::make_unique<Float> (id (paramID), name, range, def));
    };
    auto addChoice = [&] (const juce::String& paramID, const juce::String& name, const juce::StringArray& items, int def)
    {
        params.push_back (std::make_unique<Choice> (id (paramID), name, items, def));
    };
    auto addBool = [&] (const juce::String& paramID, const juce::String& name, bool def)
    {
        params.push_back (std::make_unique<Bool> (id (paramID), name, def));
    };
    auto addInt = [&] (const juce::String& paramID, const juce::String& name, int min, int max, int def)
    {
        params.push_back (std::make_unique<Int> (id (paramID), name, min, max, def));
    };

    // Voice and amplitude
    addFloat ("master", "Master", Range (0.0f, 1.0f), 0.8f);
    addFloat ("pan", "Pan", Range (-1.0f, 1.0f), 0.0f);
    addInt ("polyphony", "Polyphony", 1, 128, 32);
    addFloat ("glide", "Glide", Range (0.0f, 1.0f), 0.0f);
    addFloat ("time", "Time", Range (0.0f, 1.0f), 0.0f);
    addFloat ("tune", "Tune", Range (-24.0f, 24.0f), 0.0f);
    addFloat ("attack", "Attack", Range (0.0f, 5.0f), 0.0f);
    addFloat ("decay", "Decay", Range (0.0f, 5.0f), 0.25f);
    addFloat ("sustain", "Sustain", Range (0.0f, 1.0f), 1.0f);
    addFloat ("release", "Release", Range (0.01f, 5.0f), 0.25f); // a zero release would click
    addFloat ("noise", "Noise", Range (0.0f, 1.0f), 0.0f);
    addFloat ("velocityAmp", "Velocity to Amp", Range (0.0f, 1.0f), 0.0f);
    addFloat ("velocityFc", "Velocity to Cutoff", Range (0.0f, 1.0f), 0.0f);
    addFloat ("velocityPan", "Velocity to Pan", Range (0.0f, 1.0f), 0.0f);

    // Sample range and loop
    addFloat ("sampleStart", "Sample Start", Range (0.0f, 1.0f), 0.0f);
    addFloat ("sampleEnd", "Sample End", Range (0.0f, 1.0f), 1.0f);
    // Pushed directly because addFloat() has no way to pass attributes.
    params.push_back (std::make_unique<Float> (id ("loopStart"), "Loop Start", Range (0.0f, 1.0f), 0.0f, notAutomatableFloat));
    params.push_back (std::make_unique<Float> (id ("loopEnd"), "Loop End", Range (0.0f, 1.0f), 1.0f, notAutomatableFloat));
    addFloat ("fadeIn", "Fade In", Range (0.0f, 1.0f), 0.0f);
    addFloat ("fadeOut", "Fade Out", Range (0.0f, 1.0f), 0.0f);
    params.push_back (std::make_unique<Choice> (id ("playbackMode"), "Playback Mode", playbackModeChoices(), 0, notAutomatableChoice));

    // Filter
    addChoice ("filterType", "Filter Type", filterTypeChoices(), 0);
    // The skew of 0.35 gives the low frequencies more of the travel: halfway is 20 + 19980 x
    // 0.5^(1 / 0.35), about 2.8 kHz, where a linear range would give about 10 kHz. Values snap to
    // whole steps of 1.
    addFloat ("cutoff", "Cutoff", Range (20.0f, 20000.0f, 1.0f, 0.35f), 18000.0f);
    addFloat ("resonance", "Resonance", Range (0.0f, 1.0f), 0.0f);
    addFloat ("filterAttack", "Filter Attack", Range (0.0f, 1.0f), 0.0f);
    addFloat ("filterDecay", "Filter Decay", Range (0.0f, 1.0f), 0.0f);
    addFloat ("filterSustain", "Filter Sustain", Range (0.0f, 1.0f), 0.0f);
    addFloat ("filterRelease", "Filter Release", Range (0.0f, 1.0f), 0.0f);
    addFloat ("eiiEnvelopeAmount", "EII Filter Envelope Amount", Range (-50.0f, 50.0f), 0.0f);
    addFloat ("eiiKeyTracking", "EII Filter Keyboard Tracking", Range (0.0f, 1.0f), 0.5f);
    addFloat ("eiiVelocityResonance", "EII Velocity to Resonance", Range (0.0f, 1.0f), 0.0f);
    addFloat ("eiiVelocityAttack", "EII Velocity to Filter Attack", Range (0.0f, 1.0f), 0.0f);
    addBool ("eiiVoiceVariation", "EII Voice Variation", true);
    addInt ("rootNote", "Root Note", 0, 127, 72);

    // LFOs
    addFloat ("lfo1Rate", "LFO 1 Rate", Range (0.0f, 1.0f), 0.0f);
    addFloat ("lfo1Depth", "LFO 1 Depth", Range (0.0f, 1.0f), 0.0f);
    addFloat ("lfo2Rate", "LFO 2 Rate", Range (0.0f, 1.0f), 0.0f);
    addFloat ("lfo2Depth", "LFO 2 Depth", Range (0.0f, 1.0f), 0.0f);
    addChoice ("lfo1Waveform", "LFO 1 Waveform", lfoWaveformChoices(), 0);
    addChoice ("lfo2Waveform", "LFO 2 Waveform", lfoWaveformChoices(), 0);
    addBool ("lfo1Sync", "LFO 1 Tempo Sync", false);
    addBool ("lfo2Sync", "LFO 2 Tempo Sync", false);
    addBool ("lfo1Retrigger", "LFO 1 Retrigger", false);
    addBool ("lfo2Retrigger", "LFO 2 Retrigger", false);
    addChoice ("lfo1Phase", "LFO 1 Phase", lfoPhaseChoices(), 0);
    addChoice ("lfo2Phase", "LFO 2 Phase", lfoPhaseChoices(), 0);

    // Character and Karvo models
    addFloat ("characterDrive", "Character Drive", Range (0.0f, 99.0f, 1.0f), 0.0f);
    // The default is an index: 2 selects "16".
    addChoice ("characterBits", "Character Bits", characterBitsChoices(), 2);
    addFloat ("characterRate", "Character Rate", Range (16000.0f, 44100.0f, 1.0f), 44100.0f);
    addChoice ("karvoMode", "Karvo Mode", karvoModeChoices(), 0);
    addFloat ("karvoAmount", "Karvo Amount", Range (0.0f, 1.0f), 1.0f);
    addFloat ("karvoDrive", "Karvo Drive", Range (0.0f, 12.0f, 0.01f), 0.0f);
    addBool ("karvoAuthentic", "Karvo Authentic", false);
    addFloat ("cmiTrackingRatio", "CMI IIx Tracking Ratio", Range (0.05f, 0.75f, 0.001f), 0.5f);
    addFloat ("s950VirtualRate", "S950 Virtual Rate", Range (7500.0f, 48000.0f, 1.0f), 30000.0f);
    addBool ("fz1DcfEnabled", "FZ-1 DCF", false);
    addFloat ("fz1PoleBlend", "FZ-1 Pole Blend", Range (0.0f, 1.0f), 0.5f);

    // Modulation routing
    addChoice ("lfo1Destination", "LFO 1 Destination", lfoDestinationChoices(), 0);
    addChoice ("lfo2Destination", "LFO 2 Destination", lfoDestinationChoices(), 0);
    // Index 1, so both LFOs start at "100%".
    addChoice ("lfo1Amount", "LFO 1 Amount", lfoAmountChoices(), 1);
    addChoice ("lfo2Amount", "LFO 2 Amount", lfoAmountChoices(), 1);
    addBool ("modWheelToCutoff", "Mod Wheel to Cutoff", false);

    // Effect section
    addChoice ("sfxType", "SFX Type", effectTypeChoices(), 0);
    addChoice ("sfxTypeB", "SFX Type B", effectTypeChoices(), 0);
    addChoice ("sfxRouting", "SFX Routing", effectRoutingChoices(), 0);
    addFloat ("sfxFeedback", "SFX Feedback", Range (0.0f, 0.92f), 0.0f); // capped below 1 so the feedback routing stays stable
    addBool ("sfxSync", "SFX Tempo Sync", false);
    // Index 1 is "1/8".
    addChoice ("sfxSyncDivision", "SFX Sync Division", syncDivisionChoices(), 1);
    addBool ("sfxBypass", "SFX Bypass", false);
    addFloat ("sfxMix", "SFX Mix", Range (0.0f, 1.0f), 1.0f);
    addFloat ("sfxOutput", "SFX Output", Range (-24.0f, 6.0f, 0.1f), 0.0f);

    for (const juce::String letter : { "A", "B" })
    {
        // IDs are put together from pieces, as in "sfxReverbA" + "Mode", so a text search for the
        // full ID finds nothing here. All three parameters of A come before those of B.
        const auto prefix = "sfxReverb" + letter;
        addChoice (prefix + "Mode", prefix + " Mode", reverbModeChoices(), 0);
        addFloat (prefix + "PreDelay", prefix + " Pre-Delay", Range (0.0f, 150.0f, 0.1f), 18.0f);
        addFloat (prefix + "Damping", prefix + " High Damping", Range (0.0f, 1.0f), 0.45f);
    }

    for (const juce::String letter : { "A", "B" })
    {
        // Gives IDs such as "metalADist". The processor's constructor joins the same prefixes and
        // suffixes to find these parameters, so a rename has to be made in both places.
        const auto prefix = "metal" + letter;

        // The effect slots look up these suffixes in this order, so keep them aligned.
        auto makeMetalParameter = [&] (const juce::String& suffix, float min, float max, float def)
        {
            addFloat (prefix + suffix, prefix + " " + suffix, Range (min, max), def);
        };

        makeMetalParameter ("Dist", 0.0f, 1.0f, 0.45f);
        makeMetalParameter ("Low", -15.0f, 15.0f, 0.0f);
        makeMetalParameter ("High", -15.0f, 15.0f, 0.0f);
        makeMetalParameter ("Middle", -15.0f, 15.0f, 0.0f);

        // Log mapping puts the geometric centre (1 kHz) at mid-travel.
        addFloat (prefix + "MidFreq", prefix + " Mid Frequency",
                  Range (200.0f, 5000.0f,
                         [] (float start, float end, float t) { return logRangeFrom0To1 (start, end, t); },
                         [] (float start, float end, float v) { return logRangeTo0To1 (start, end, v); }),
                  1000.0f);

        // MidFreq bypasses the small helper only for its custom range. It still counts as the
        // fifth of the eight controls, so these three have to stay after it.
        makeMetalParameter ("Level", -60.0f, 12.0f, -6.0f);
        makeMetalParameter ("Mix", 0.0f, 1.0f, 1.0f);
        makeMetalParameter ("Input", -24.0f, 24.0f, 0.0f);
    }

    addFloat ("sfxDry", "SFX Dry", Range (0.0f, 1.0f), 1.0f);
    addFloat ("sfxWet", "SFX FX", Range (0.0f, 1.0f), 0.35f);
    addFloat ("sfxDryA", "SFX FX1 Dry", Range (0.0f, 1.0f), 1.0f);
    addFloat ("sfxWetA", "SFX FX1 FX", Range (0.0f, 1.0f), 0.35f);
    addFloat ("sfxDryB", "SFX FX2 Dry", Range (0.0f, 1.0f), 1.0f);
    addFloat ("sfxWetB", "SFX FX2 FX", Range (0.0f, 1.0f), 0.35f);
    // The default of 1 is the middle of the range, leaving equal room to narrow and to widen.
    addFloat ("sfxWidth", "SFX Stereo Width", Range (0.0f, 2.0f), 1.0f);

    // E2 engine controls, added after the original release (version hint 1)
    constexpr int e2Version = 1;
    // This block skips the helpers because they would give these parameters hint 0.
    params.push_back (std::make_unique<Bool> (id ("E2_ENABLE", e2Version), "E2 Engine Enable", true));
    params.push_back (std::make_unique<Float> (id ("E2_INPUT_GAIN", e2Version), "E2 Input Gain", Range (0.25f, 4.0f), 1.0f));
    params.push_back (std::make_unique<Float> (id ("E2_COMPANDING_AMOUNT", e2Version), "E2 Companding", Range (0.0f, 1.0f), 1.0f));
    params.push_back (std::make_unique<Float> (id ("E2_QUANTIZATION_AMOUNT", e2Version), "E2 Quantization", Range (0.0f, 1.0f), 1.0f));
    params.push_back (std::make_unique<Float> (id ("E2_DAC_CHARACTER", e2Version), "E2 DAC Character", Range (0.0f, 1.0f), 0.25f));
    params.push_back (std::make_unique<Float> (id ("E2_ALIAS_AMOUNT", e2Version), "E2 Alias Amount", Range (0.0f, 1.0f), 0.65f));
    params.push_back (std::make_unique<Float> (id ("E2_OUTPUT_GAIN", e2Version), "E2 Output Gain", Range (0.25f, 4.0f), 1.0f));
    params.push_back (std::make_unique<Bool> (id ("E2_FILTER_BYPASS", e2Version), "E2 Analog Filter Bypass", false));

    // The layout's iterator constructor moves the pointers out of the vector, so params holds only
    // nulls afterwards and must not be used again.
    return { params.begin(), params.end() };
}

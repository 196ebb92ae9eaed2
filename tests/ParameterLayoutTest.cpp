/*
 * Pins down the parameter list that createParameters() gives to hosts: order, IDs, names, ranges,
 * defaults, choice items and version hints. A stub processor owns the parameter tree, and a
 * hand-written table built with small row helpers says what each position must hold. The first
 * test walks the tree and the table side by side. The others probe what a table row can't show:
 * the value at a point of a skewed or logarithmic curve, and the snapping and clamping of values
 * written through the host's path. Each test gets a new processor, while the table is built once
 * and shared read-only.
 */
#include "core/ParameterLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Minimal processor: just enough to host the parameter tree the way the plug-in does.
class LayoutHostProcessor final : public juce::AudioProcessor
{
public:
    // Empty bus properties give a processor without audio inputs or outputs. The parameter tree
    // doesn't need them, and no test here processes audio.
    LayoutHostProcessor() : AudioProcessor (BusesProperties()) {}

    const juce::String getName() const override                         { return "LayoutHost"; }
    void prepareToPlay (double, int) override                           {}
    void releaseResources() override                                    {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                        { return 0.0; }
    bool acceptsMidi() const override                                   { return true; }
    bool producesMidi() const override                                  { return false; }
    juce::AudioProcessorEditor* createEditor() override                 { return nullptr; }
    bool hasEditor() const override                                     { return false; }
    int getNumPrograms() override                                       { return 1; }
    int getCurrentProgram() override                                    { return 0; }
    void setCurrentProgram (int) override                               {}
    const juce::String getProgramName (int) override                    { return {}; }
    void changeProgramName (int, const juce::String&) override          {}
    void getStateInformation (juce::MemoryBlock&) override              {}
    void setStateInformation (const void*, int) override                {}

    // Constructing the tree registers the parameters with *this, which is why
    // processor.getParameters() later lists them in layout order. The AudioProcessor base is
    // already built when this member is initialised. The null argument means there is no undo
    // manager.
    juce::AudioProcessorValueTreeState state { *this, nullptr, "PARAMETERS", createParameters() };
};

// Says which JUCE parameter class a row must turn out to be, and so which cast and extra checks
// the table test runs for it.
enum class Kind { Float, Choice, Bool, Int };

// One row of the expected table. The helpers below fill it by position, so the order of the
// members matters: swapping two floats here would still compile but would put, say, a skew into
// the interval of every row.
struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // Plain units, not normalised ones. The defaults describe a continuous, linear 0 to 1 range:
    // interval 0 means no snapping and skew 1 means no bend.
    float min = 0.0f, max = 1.0f, interval = 0.0f, skew = 1.0f;
    // The default in plain units too: the item's index for a choice, 0 or 1 for a bool.
    float def = 0.0f;
    std::vector<const char*> items {};
    // Set for ranges whose curve isn't described by a skew factor. The table test then leaves out
    // the skew comparison.
    bool logarithmic = false;
    bool automatable = true;
    // The expected JUCE version hint. Rows keep 0 unless they are wrapped in v1(), as the E2_ rows
    // are.
    int version = 0;
};

// The default comes before interval and skew in the arguments, though it comes after them in
// Expected, so that most rows can leave the last two out.
Expected flt (const char* id, const char* name, float min, float max, float def, float interval = 0.0f, float skew = 1.0f)
{
    return { id, name, Kind::Float, min, max, interval, skew, def };
}

// Reuses flt() with no interval and the neutral skew, then marks the row. Only the end points, the
// default and the class are checked from the table; the curve between them has its own test.
Expected logFlt (const char* id, const char* name, float min, float max, float def)
{
    auto e = flt (id, name, min, max, def);
    e.logarithmic = true;
    return e;
}

// A choice spans the indices 0 to n - 1 in steps of 1: the five playback modes give 0 to 4. The
// list must not be empty, because size() - 1 is unsigned and would wrap round to a huge maximum.
Expected choice (const char* id, const char* name, std::vector<const char*> items, int def)
{
    // The items are left out here and moved in afterwards, since items.size() is still needed to
    // work out the maximum.
    Expected e { id, name, Kind::Choice, 0.0f, float (items.size() - 1), 1.0f, 1.0f, float (def) };
    e.items = std::move (items);
    return e;
}

// JUCE gives a bool parameter a 0 to 1 range with interval 1, so the generic range checks apply to
// these rows as well.
Expected boolean (const char* id, const char* name, bool def)
{
    return { id, name, Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f };
}

// Whole-number steps, with both ends included: polyphony 1 to 128 can reach 128.
Expected integer (const char* id, const char* name, int min, int max, int def)
{
    return { id, name, Kind::Int, float (min), float (max), 1.0f, 1.0f, float (def) };
}

// Wraps another helper's row and returns the changed copy. Hidden rows stay in the table at their
// own index, because a parameter that can't be automated still takes up a place in the processor's
// list.
Expected hidden (Expected e) { e.automatable = false; return e; }
Expected v1 (Expected e)     { e.version = 1; return e; }

// In this and the lists below, an item's position is the value its parameter holds, so the order
// counts as much as the spelling. Moving an item would give a stored index another meaning.
const std::vector<const char*> playbackModes { "ONCE", "LOOP FORWARD", "LOOP BIDIRECTIONAL", "BACKWARD", "LOOP & RELEASE" };
// Fourteen items, so the filterType row gets a maximum of 13. The order differs from that of
// karvoModes: S1000 is index 10 here and 2 there, so an index from one list can't be used in the
// other.
const std::vector<const char*> filterTypes { "12 dB", "24 dB", "36 dB", "4 POLES", "S-950", "FZ-1 DCF", "ASR10", "S760", "NORTH POLE",
                                             "KORG DSS-1", "S1000", "EII Analog LP", "EIII Analog LP", "CMI IIx Tracking Filter" };
const std::vector<const char*> lfoWaveforms { "NONE", "SINE", "TRIANGLE", "SAW", "SQUARE", "SAMPLE & HOLD" };
const std::vector<const char*> lfoPhases { "0", "90", "180", "270" };
const std::vector<const char*> characterBits { "8", "12", "16" };
const std::vector<const char*> karvoModes { "MODERN", "AKAI S950", "AKAI S1000", "CASIO FZ-1", "ENSONIQ ASR10",
                                            "ROLAND S760", "KORG DSS-1", "EII Analog", "EIII Analog", "CMI IIx" };
const std::vector<const char*> lfoDestinations { "NONE", "CUTOFF", "RESONANCE", "PAN", "PITCH", "VOLUME", "SAMPLE START", "VEL > DEPTH" };
const std::vector<const char*> lfoAmounts { "50%", "100%" };
const std::vector<const char*> effectTypes { "NONE", "REVERB", "DELAY", "CHORUS", "FLANGER", "METAL ZONE", "PHASER", "PING-PONG DELAY" };
const std::vector<const char*> effectRoutings { "FX1 > FX2", "PARALLEL", "FX2 > FX1", "FX1 ONLY", "FX2 ONLY", "FEEDBACK" };
const std::vector<const char*> syncDivisions { "1/4", "1/8", "1/8D", "1/16" };
const std::vector<const char*> reverbModes { "ROOM", "PLATE", "HALL" };

// The host-visible list, in host order.
const std::vector<Expected>& expectedLayout()
{
    // A function-local static is built on the first call, which comes from a running test. By then
    // the item lists above, which the rows copy, have been initialised.
    static const std::vector<Expected> table {
        flt ("master", "Master", 0.0f, 1.0f, 0.8f),
        flt ("pan", "Pan", -1.0f, 1.0f, 0.0f),
        integer ("polyphony", "Polyphony", 1, 128, 32),
        flt ("glide", "Glide", 0.0f, 1.0f, 0.0f),
        flt ("time", "Time", 0.0f, 1.0f, 0.0f),
        flt ("tune", "Tune", -24.0f, 24.0f, 0.0f),
        flt ("attack", "Attack", 0.0f, 5.0f, 0.0f),
        flt ("decay", "Decay", 0.0f, 5.0f, 0.25f),
        flt ("sustain", "Sustain", 0.0f, 1.0f, 1.0f),
        flt ("release", "Release", 0.01f, 5.0f, 0.25f),
        flt ("noise", "Noise", 0.0f, 1.0f, 0.0f),
        flt ("velocityAmp", "Velocity to Amp", 0.0f, 1.0f, 0.0f),
        flt ("velocityFc", "Velocity to Cutoff", 0.0f, 1.0f, 0.0f),
        flt ("velocityPan", "Velocity to Pan", 0.0f, 1.0f, 0.0f),

        flt ("sampleStart", "Sample Start", 0.0f, 1.0f, 0.0f),
        flt ("sampleEnd", "Sample End", 0.0f, 1.0f, 1.0f),
        hidden (flt ("loopStart", "Loop Start", 0.0f, 1.0f, 0.0f)),
        hidden (flt ("loopEnd", "Loop End", 0.0f, 1.0f, 1.0f)),
        flt ("fadeIn", "Fade In", 0.0f, 1.0f, 0.0f),
        flt ("fadeOut", "Fade Out", 0.0f, 1.0f, 0.0f),
        hidden (choice ("playbackMode", "Playback Mode", playbackModes, 0)),

        choice ("filterType", "Filter Type", filterTypes, 0),
        flt ("cutoff", "Cutoff", 20.0f, 20000.0f, 18000.0f, 1.0f, 0.35f),
        flt ("resonance", "Resonance", 0.0f, 1.0f, 0.0f),
        flt ("filterAttack", "Filter Attack", 0.0f, 1.0f, 0.0f),
        flt ("filterDecay", "Filter Decay", 0.0f, 1.0f, 0.0f),
        flt ("filterSustain", "Filter Sustain", 0.0f, 1.0f, 0.0f),
        flt ("filterRelease", "Filter Release", 0.0f, 1.0f, 0.0f),
        flt ("eiiEnvelopeAmount", "EII Filter Envelope Amount", -50.0f, 50.0f, 0.0f),
        flt ("eiiKeyTracking", "EII Filter Keyboard Tracking", 0.0f, 1.0f, 0.5f),
        flt ("eiiVelocityResonance", "EII Velocity to Resonance", 0.0f, 1.0f, 0.0f),
        flt ("eiiVelocityAttack", "EII Velocity to Filter Attack", 0.0f, 1.0f, 0.0f),
        boolean ("eiiVoiceVariation", "EII Voice Variation", true),
        integer ("rootNote", "Root Note", 0, 127, 72),

        flt ("lfo1Rate", "LFO 1 Rate", 0.0f, 1.0f, 0.0f),
        flt ("lfo1Depth", "LFO 1 Depth", 0.0f, 1.0f, 0.0f),
        flt ("lfo2Rate", "LFO 2 Rate", 0.0f, 1.0f, 0.0f),
        flt ("lfo2Depth", "LFO 2 Depth", 0.0f, 1.0f, 0.0f),
        choice ("lfo1Waveform", "LFO 1 Waveform", lfoWaveforms, 0),
        choice ("lfo2Waveform", "LFO 2 Waveform", lfoWaveforms, 0),
        boolean ("lfo1Sync", "LFO 1 Tempo Sync", false),
        boolean ("lfo2Sync", "LFO 2 Tempo Sync", false),
        boolean ("lfo1Retrigger", "LFO 1 Retrigger", false),
        boolean ("lfo2Retrigger", "LFO 2 Retrigger", false),
        choice ("lfo1Phase", "LFO 1 Phase", lfoPhases, 0),
        choice ("lfo2Phase", "LFO 2 Phase", lfoPhases, 0),

        flt ("characterDrive", "Character Drive", 0.0f, 99.0f, 0.0f, 1.0f),
        choice ("characterBits", "Character Bits", characterBits, 2),
        flt ("characterRate", "Character Rate", 16000.0f, 44100.0f, 44100.0f, 1.0f),
        choice ("karvoMode", "Karvo Mode", karvoModes, 0),
        flt ("karvoAmount", "Karvo Amount", 0.0f, 1.0f, 1.0f),
        flt ("karvoDrive", "Karvo Drive", 0.0f, 12.0f, 0.0f, 0.01f),
        boolean ("karvoAuthentic", "Karvo Authentic", false),
        flt ("cmiTrackingRatio", "CMI IIx Tracking Ratio", 0.05f, 0.75f, 0.5f, 0.001f),
        flt ("s950VirtualRate", "S950 Virtual Rate", 7500.0f, 48000.0f, 30000.0f, 1.0f),
        boolean ("fz1DcfEnabled", "FZ-1 DCF", false),
        flt ("fz1PoleBlend", "FZ-1 Pole Blend", 0.0f, 1.0f, 0.5f),

        choice ("lfo1Destination", "LFO 1 Destination", lfoDestinations, 0),
        choice ("lfo2Destination", "LFO 2 Destination", lfoDestinations, 0),
        choice ("lfo1Amount", "LFO 1 Amount", lfoAmounts, 1),
        choice ("lfo2Amount", "LFO 2 Amount", lfoAmounts, 1),
        boolean ("modWheelToCutoff", "Mod Wheel to Cutoff", false),

        choice ("sfxType", "SFX Type", effectTypes, 0),
        choice ("sfxTypeB", "SFX Type B", effectTypes, 0),
        choice ("sfxRouting", "SFX Routing", effectRoutings, 0),
        flt ("sfxFeedback", "SFX Feedback", 0.0f, 0.92f, 0.0f),
        boolean ("sfxSync", "SFX Tempo Sync", false),
        choice ("sfxSyncDivision", "SFX Sync Division", syncDivisions, 1),
        boolean ("sfxBypass", "SFX Bypass", false),
        flt ("sfxMix", "SFX Mix", 0.0f, 1.0f, 1.0f),
        flt ("sfxOutput", "SFX Output", -24.0f, 6.0f, 0.0f, 0.1f),
        choice ("sfxReverbAMode", "sfxReverbA Mode", reverbModes, 0),
        flt ("sfxReverbAPreDelay", "sfxReverbA Pre-Delay", 0.0f, 150.0f, 18.0f, 0.1f),
        flt ("sfxReverbADamping", "sfxReverbA High Damping", 0.0f, 1.0f, 0.45f),
        choice ("sfxReverbBMode", "sfxReverbB Mode", reverbModes, 0),
        flt ("sfxReverbBPreDelay", "sfxReverbB Pre-Delay", 0.0f, 150.0f, 18.0f, 0.1f),
        flt ("sfxReverbBDamping", "sfxReverbB High Damping", 0.0f, 1.0f, 0.45f),
        flt ("metalADist", "metalA Dist", 0.0f, 1.0f, 0.45f),
        flt ("metalALow", "metalA Low", -15.0f, 15.0f, 0.0f),
        flt ("metalAHigh", "metalA High", -15.0f, 15.0f, 0.0f),
        flt ("metalAMiddle", "metalA Middle", -15.0f, 15.0f, 0.0f),
        logFlt ("metalAMidFreq", "metalA Mid Frequency", 200.0f, 5000.0f, 1000.0f),
        flt ("metalALevel", "metalA Level", -60.0f, 12.0f, -6.0f),
        flt ("metalAMix", "metalA Mix", 0.0f, 1.0f, 1.0f),
        flt ("metalAInput", "metalA Input", -24.0f, 24.0f, 0.0f),
        flt ("metalBDist", "metalB Dist", 0.0f, 1.0f, 0.45f),
        flt ("metalBLow", "metalB Low", -15.0f, 15.0f, 0.0f),
        flt ("metalBHigh", "metalB High", -15.0f, 15.0f, 0.0f),
        flt ("metalBMiddle", "metalB Middle", -15.0f, 15.0f, 0.0f),
        logFlt ("metalBMidFreq", "metalB Mid Frequency", 200.0f, 5000.0f, 1000.0f),
        flt ("metalBLevel", "metalB Level", -60.0f, 12.0f, -6.0f),
        flt ("metalBMix", "metalB Mix", 0.0f, 1.0f, 1.0f),
        flt ("metalBInput", "metalB Input", -24.0f, 24.0f, 0.0f),
        flt ("sfxDry", "SFX Dry", 0.0f, 1.0f, 1.0f),
        flt ("sfxWet", "SFX FX", 0.0f, 1.0f, 0.35f),
        flt ("sfxDryA", "SFX FX1 Dry", 0.0f, 1.0f, 1.0f),
        flt ("sfxWetA", "SFX FX1 FX", 0.0f, 1.0f, 0.35f),
        flt ("sfxDryB", "SFX FX2 Dry", 0.0f, 1.0f, 1.0f),
        flt ("sfxWetB", "SFX FX2 FX", 0.0f, 1.0f, 0.35f),
        flt ("sfxWidth", "SFX Stereo Width", 0.0f, 2.0f, 1.0f),

        v1 (boolean ("E2_ENABLE", "E2 Engine Enable", true)),
        v1 (flt ("E2_INPUT_GAIN", "E2 Input Gain", 0.25f, 4.0f, 1.0f)),
        v1 (flt ("E2_COMPANDING_AMOUNT", "E2 Companding", 0.0f, 1.0f, 1.0f)),
        v1 (flt ("E2_QUANTIZATION_AMOUNT", "E2 Quantization", 0.0f, 1.0f, 1.0f)),
        v1 (flt ("E2_DAC_CHARACTER", "E2 DAC Character", 0.0f, 1.0f, 0.25f)),
        v1 (flt ("E2_ALIAS_AMOUNT", "E2 Alias Amount", 0.0f, 1.0f, 0.65f)),
        v1 (flt ("E2_OUTPUT_GAIN", "E2 Output Gain", 0.25f, 4.0f, 1.0f)),
        v1 (boolean ("E2_FILTER_BYPASS", "E2 Analog Filter Bypass", false)),
    };
    return table;
}

// Relative above 1 and absolute below it: 18000 may be off by 0.18, while 0.25 may be off by
// 0.00001. Values go through a 0 to 1 float and back, which costs large numbers more in absolute
// terms, and a purely relative limit would shrink to nothing at a default of 0.
float tolerance (float v) { return 1.0e-5f * std::max (1.0f, std::abs (v)); }

// Looks a parameter up by ID and hands back a reference, so callers needn't test for null.
juce::RangedAudioParameter& param (LayoutHostProcessor& p, const char* id)
{
    auto* result = p.state.getParameter (id);
    // Throws because gtest's ASSERT macros only work in functions returning void. The framework
    // reports the exception as a failure of the running test, with the missing ID in its message.
    if (result == nullptr)
        throw std::runtime_error (std::string ("missing parameter ") + id);
    return *result;
}

// Sets a plain value the way a host or attachment does and returns what the tree then holds.
float storeThroughHost (LayoutHostProcessor& p, const char* id, float plain)
{
    // convertTo0to1 already snaps and clamps the plain value to the parameter's range before it is
    // normalised, so input outside the range is allowed here. Going through param() first also
    // means an unknown ID throws before the raw value below is dereferenced.
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
    // The raw value is held in plain units, not 0 to 1, so it can be compared directly with a
    // table or case value.
    return p.state.getRawParameterValue (id)->load();
}

// A fresh tree per test, so values written through the host never leak between tests.
class ParameterLayoutTest : public testing::Test
{
protected:
    LayoutHostProcessor processor;
};

} // namespace

// Compares by index rather than by ID, so a parameter that was inserted, removed or moved shows up
// even when its own settings are right. A new parameter needs a row at the matching place in
// expectedLayout().
TEST_F (ParameterLayoutTest, MatchesTheHostVisibleTable)
{
    const auto& params = processor.getParameters();
    const auto& table = expectedLayout();

    // Stops the test when the lengths differ, since the loop below pairs both lists by index.
    ASSERT_EQ (params.size(), (int) table.size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& e = table[i];
        // Adds the index and ID to any failure in this pass; without it a mismatch would give only
        // two values and no hint which row they belong to.
        SCOPED_TRACE (testing::Message() << "index " << i << " (" << e.id << ")");

        // getParameters() returns the base class, which knows nothing of IDs or ranges. A failed
        // cast ends the test, because everything below dereferences the result.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), juce::String (e.id));
        // The argument is the longest name the caller accepts; 1024 is far above any name in the
        // table, so nothing is cut off.
        EXPECT_EQ (ranged->getName (1024), juce::String (e.name));
        EXPECT_EQ (ranged->getVersionHint(), e.version);
        EXPECT_EQ (ranged->isAutomatable(), e.automatable);
        // One expectation for the whole table: no parameter carries a unit label, and all have the
        // generic category. A parameter that needs either would first need a field for it in
        // Expected.
        EXPECT_TRUE (ranged->getLabel().isEmpty());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // Both the live value of a fresh tree and the host's reset default must match.
        EXPECT_NEAR (processor.state.getRawParameterValue (e.id)->load(), e.def, tolerance (e.def));
        // getDefaultValue() is normalised, so it is converted to plain units first. For a skewed
        // range such as cutoff the two differ widely.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.def, tolerance (e.def));

        // Start, end and interval are checked for every kind, which is why the choice, bool and
        // int helpers fill them in too.
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min);
        EXPECT_FLOAT_EQ (range.end, e.max);
        EXPECT_FLOAT_EQ (range.interval, e.interval);

        switch (e.kind)
        {
            case Kind::Float:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                // A logarithmic row has no expected skew to compare.
                // MetalMidFrequencyIsLogarithmic checks its curve instead.
                if (! e.logarithmic)
                {
                    EXPECT_FLOAT_EQ (range.skew, e.skew);
                }
                break;

            case Kind::Choice:
                // The pointer is null when the parameter is of another class, and the else branch
                // then reports that instead of dereferencing it. The bool and int cases follow the
                // same pattern.
                if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged))
                {
                    // Both sides become std::string before they are compared. The row stores const
                    // char pointers, and comparing those would compare addresses rather than text.
                    std::vector<std::string> actualItems;
                    for (const auto& item : c->choices)
                        actualItems.push_back (item.toStdString());
                    EXPECT_EQ (actualItems, std::vector<std::string> (e.items.begin(), e.items.end()));
                    EXPECT_EQ (c->getIndex(), (int) e.def);
                }
                else
                {
                    ADD_FAILURE() << "not a choice parameter";
                }
                break;

            case Kind::Bool:
                if (auto* b = dynamic_cast<juce::AudioParameterBool*> (ranged))
                    EXPECT_EQ (b->get(), e.def != 0.0f);
                else
                    ADD_FAILURE() << "not a bool parameter";
                break;

            case Kind::Int:
                if (auto* n = dynamic_cast<juce::AudioParameterInt*> (ranged))
                {
                    // The parameter's own integer range is read as well as the float range above,
                    // and the end is the highest value it can take: 127 for rootNote.
                    EXPECT_EQ (n->getRange().getStart(), (int) e.min);
                    EXPECT_EQ (n->getRange().getEnd(), (int) e.max);
                    EXPECT_EQ (n->get(), (int) e.def);
                }
                else
                {
                    ADD_FAILURE() << "not an int parameter";
                }
                break;
        }
    }
}

// Checks skew and interval together. The position is bent first and the result snapped to the 1 Hz
// grid counted from 20 Hz, so the value at half travel depends on both.
TEST_F (ParameterLayoutTest, CutoffMidTravelSnapsToWholeHertz)
{
    auto& cutoff = param (processor, "cutoff");

    // With skew 0.35, half travel covers 0.5 to the power 1 / 0.35, about 0.138, of the 19980 Hz
    // span. That is 2757.46 Hz, which rounds to 2757 and with the 20 Hz start gives 2777.
    const double expected = 20.0 + std::round (19980.0 * std::pow (0.5, 1.0 / 0.35));
    EXPECT_FLOAT_EQ (cutoff.convertFrom0to1 (0.5f), (float) expected);
    // Ties the formula above to a fixed number, so a mistake in the formula can't go unnoticed by
    // matching the same mistake in the range.
    EXPECT_FLOAT_EQ ((float) expected, 2777.0f);
}

// Both metal units must follow 200 × 25^x, where 25 is the ratio of 5000 to 200. Equal steps of
// travel then multiply the frequency by equal factors.
TEST_F (ParameterLayoutTest, MetalMidFrequencyIsLogarithmic)
{
    struct Case { float normalised; double hertz; };
    // Both ends, the middle and a quarter: sqrt(200 × 5000) is 1000 Hz at 0.5, and 200 × 25^0.25
    // is about 447.2 Hz at 0.25. A linear range would give 2600 and 1400 Hz there.
    const Case cases[] { { 0.0f, 200.0 }, { 0.5f, std::sqrt (200.0 * 5000.0) }, { 1.0f, 5000.0 }, { 0.25f, 200.0 * std::pow (25.0, 0.25) } };

    for (const char* id : { "metalAMidFreq", "metalBMidFreq" })
    {
        auto& midFreq = param (processor, id);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << id << " at " << c.normalised);
            // The limit is a tenth of a percent, so 1 Hz at 1000 Hz. The next check runs the
            // conversion the other way, since the host path uses both directions and they must be
            // inverses.
            EXPECT_NEAR (midFreq.convertFrom0to1 (c.normalised), c.hertz, 1.0e-3 * c.hertz);
            EXPECT_NEAR (midFreq.convertTo0to1 ((float) c.hertz), c.normalised, 1.0e-5);
        }
    }

    // No snapping: an arbitrary frequency is stored unchanged.
    EXPECT_NEAR (storeThroughHost (processor, "metalAMidFreq", 1234.5f), 1234.5f, 0.01f);
}

// The cases share one processor, but each writes a different parameter, so no case depends on an
// earlier one.
TEST_F (ParameterLayoutTest, HostValuesSnapAndClampToTheirRanges)
{
    struct Case { const char* id; float plainIn; float expected; };
    // The first five cases test snapping, the rest the lower limits. Steps are counted from the
    // range's start: sfxOutput -3.14 lies 20.86 above -24, the nearest 0.1 step is 20.9, and the
    // result is -3.1. Release 0 is raised to its minimum of 0.01, while attack and decay accept 0.
    const Case cases[] {
        { "karvoDrive", 3.14159f, 3.14f },
        { "cmiTrackingRatio", 0.12345f, 0.123f },
        { "sfxOutput", -3.14f, -3.1f },
        { "sfxReverbBPreDelay", 18.26f, 18.3f },
        { "characterRate", 22050.4f, 22050.0f },
        { "release", 0.0f, 0.01f },
        { "attack", 0.0f, 0.0f },
        { "decay", 0.0f, 0.0f },
        { "E2_INPUT_GAIN", 0.1f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The fixed limit is far below each interval, so landing on a neighbouring step fails. At
        // 22050 adjacent floats are about 0.002 apart, so there the value has to match exactly.
        EXPECT_NEAR (storeThroughHost (processor, c.id, c.plainIn), c.expected, 1.0e-4f);
    }
}

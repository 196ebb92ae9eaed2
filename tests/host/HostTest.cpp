// Loads the built VST3 bundle through its factory, as a DAW does, and checks what a host sees.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
// Running total of failed checks, which check() raises and main turns into the exit code. A failed
// check doesn't end the run, so one run can report several faults.
int failures = 0;

void check (bool condition, const juce::String& what)
{
    // std::endl flushes each line, so if the plug-in brings the process down, the output still
    // shows the last check that finished.
    std::cout << (condition ? "  ok    " : "  FAIL  ") << what << std::endl;

    if (! condition)
        ++failures;
}

// Both values must have the same type T, which is why callers wrap expected text in juce::String.
// T also needs == and a conversion to juce::String for the failure message.
template <typename T>
void checkEqual (const T& actual, const T& expected, const juce::String& what)
{
    const bool same = actual == expected;
    check (same, what + (same ? juce::String() : " (got \"" + juce::String (actual) + "\", expected \"" + juce::String (expected) + "\")"));
}

// The host-visible parameter names, in host order.
const char* const expectedParameterNames[] = {
    "Master", "Pan", "Polyphony", "Glide", "Time", "Tune", "Attack", "Decay", "Sustain", "Release",
    "Noise", "Velocity to Amp", "Velocity to Cutoff", "Velocity to Pan",
    "Sample Start", "Sample End", "Loop Start", "Loop End", "Fade In", "Fade Out", "Playback Mode",
    "Filter Type", "Cutoff", "Resonance", "Filter Attack", "Filter Decay", "Filter Sustain", "Filter Release",
    "EII Filter Envelope Amount", "EII Filter Keyboard Tracking", "EII Velocity to Resonance",
    "EII Velocity to Filter Attack", "EII Voice Variation", "Root Note",
    "LFO 1 Rate", "LFO 1 Depth", "LFO 2 Rate", "LFO 2 Depth", "LFO 1 Waveform", "LFO 2 Waveform",
    "LFO 1 Tempo Sync", "LFO 2 Tempo Sync", "LFO 1 Retrigger", "LFO 2 Retrigger", "LFO 1 Phase", "LFO 2 Phase",
    "Character Drive", "Character Bits", "Character Rate", "Karvo Mode", "Karvo Amount", "Karvo Drive",
    "Karvo Authentic", "CMI IIx Tracking Ratio", "S950 Virtual Rate", "FZ-1 DCF", "FZ-1 Pole Blend",
    "LFO 1 Destination", "LFO 2 Destination", "LFO 1 Amount", "LFO 2 Amount", "Mod Wheel to Cutoff",
    "SFX Type", "SFX Type B", "SFX Routing", "SFX Feedback", "SFX Tempo Sync", "SFX Sync Division",
    "SFX Bypass", "SFX Mix", "SFX Output",
    "sfxReverbA Mode", "sfxReverbA Pre-Delay", "sfxReverbA High Damping",
    "sfxReverbB Mode", "sfxReverbB Pre-Delay", "sfxReverbB High Damping",
    "metalA Dist", "metalA Low", "metalA High", "metalA Middle", "metalA Mid Frequency", "metalA Level",
    "metalA Mix", "metalA Input",
    "metalB Dist", "metalB Low", "metalB High", "metalB Middle", "metalB Mid Frequency", "metalB Level",
    "metalB Mix", "metalB Input",
    "SFX Dry", "SFX FX", "SFX FX1 Dry", "SFX FX1 FX", "SFX FX2 Dry", "SFX FX2 FX", "SFX Stereo Width",
    "E2 Engine Enable", "E2 Input Gain", "E2 Companding", "E2 Quantization", "E2 DAC Character",
    "E2 Alias Amount", "E2 Output Gain", "E2 Analog Filter Bypass",
};

// Taken from the table, so adding a name moves the expected bypass position with it. The table
// holds 108 names, so index 108 is the first parameter after them, the 109th when counted from
// one.
constexpr int numExpectedParameters = (int) std::size (expectedParameterNames);

// Builds a layout with exactly one bus each way. A disabled set still takes its place as a bus, so
// "no input" means one bus with no channels, not a missing bus.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Compares what the bundle scan found, before main creates the instance that the later checks use.
void checkDescription (const juce::PluginDescription& d)
{
    checkEqual (d.name, juce::String ("ZUV Sampler 1.0"), "plug-in name");
    checkEqual (d.manufacturerName, juce::String ("Karvo"), "vendor");
    checkEqual (d.category, juce::String ("Instrument|Synth"), "category");
    checkEqual (d.version, juce::String ("1.0.0"), "version");
    check (d.isInstrument, "declared as an instrument");
}

void checkParameters (juce::AudioPluginInstance& plugin)
{
    const auto& params = plugin.getParameters();
    // Strictly greater, because one more parameter has to follow the 108 named ones: the bypass
    // looked up at the end.
    check (params.size() > numExpectedParameters, "at least 109 host parameters (" + juce::String (params.size()) + ")");

    // Stops before indexing past the end: juce::Array gives a null pointer there, and getName
    // would be called on it.
    if (params.size() <= numExpectedParameters)
        return;

    for (int i = 0; i < numExpectedParameters; ++i)
        checkEqual (params[i]->getName (128), juce::String (expectedParameterNames[i]), "parameter " + juce::String (i + 1) + " name");

    // Compares pointers, so the bypass must be the very parameter object at index 108, not merely
    // one with a fitting name.
    auto* bypass = plugin.getBypassParameter();
    check (bypass != nullptr && params[numExpectedParameters] == bypass, "parameter 109 is the wrapper's bypass");
}

void checkLayouts (juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;

    // VST3 lets a host deactivate any bus, so a disabled output is refused only by the processor
    // itself (a unit test covers that).

    struct Case { Set in, out; bool accepted; const char* what; };
    // The accepted cases cover mono and stereo; the refused ones put six channels on one side at a
    // time, so the output and the input limits are tested separately.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, "stereo in, stereo out" },
        { Set::disabled(), Set::stereo(), true, "no input, stereo out" },
        { Set::mono(), Set::mono(), true, "mono in, mono out" },
        { Set::stereo(), Set::mono(), true, "stereo in, mono out" },
        { Set::stereo(), Set::create5point1(), false, "5.1 output" },
        { Set::create5point1(), Set::stereo(), false, "5.1 input" },
    };

    // Passes when the plug-in's answer equals the expected one, so a refused layout that gets
    // accepted fails just like the reverse.
    for (const auto& c : cases)
        check (plugin.checkBusesLayoutSupported (makeLayout (c.in, c.out)) == c.accepted,
               juce::String ("layout ") + c.what + (c.accepted ? " accepted" : " refused"));

    // Settles on stereo both ways after the queries, matching the two-channel buffer that
    // checkProcessing passes in next.
    plugin.setBusesLayout (makeLayout (Set::stereo(), Set::stereo()));
}

void checkProcessing (juce::AudioPluginInstance& plugin)
{
    // The wrapper announces a latency change asynchronously; let the message loop deliver it.
    auto preparedLatency = [&plugin] (double rate)
    {
        // The order matters: prepare at the new rate, run the message loop for 200 ms, then read.
        // Reading straight after prepareToPlay could return the latency of the previous rate.
        plugin.prepareToPlay (rate, 512);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        return plugin.getLatencySamples();
    };

    // 44.1 kHz goes first and 48 kHz second, so the block processed below runs with the plug-in
    // prepared at 48 kHz.
    const int latency44 = preparedLatency (44100.0);
    const int latency48 = preparedLatency (48000.0);
    std::cout << "  latency at 44.1 kHz: " << latency44 << ", at 48 kHz: " << latency48 << std::endl;

    // 3 ms at 44.1 kHz is 132.3 samples, or 132 whole ones, so a larger figure shows that latency
    // beyond the look-ahead is reported too.
    check (latency44 > 132, "latency reported at 44.1 kHz");
    // Only the limiter's 3 ms look-ahead depends on the rate: 144 - 132 samples.
    checkEqual (latency48 - latency44, 12, "latency grows by the look-ahead at 48 kHz");

    // Two channels and 512 samples, the block size given to prepareToPlay. Both MIDI events, at
    // samples 10 and 400, fall inside it.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 400);
    plugin.processBlock (buffer, midi);

    // Once a sample fails, the && keeps the result false for the rest of the scan, so one bad
    // sample in either channel is enough.
    bool finite = true;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            finite = finite && std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f;

    check (finite, "a block with MIDI processed to finite output within [-1, 1]");
    // No zone is loaded through the host, so the note plays nothing.
    check (buffer.getMagnitude (0, buffer.getNumSamples()) == 0.0f, "the note plays silence with no zone loaded");
    // Closes the prepareToPlay calls above; the state checks that follow run on an unprepared
    // plug-in.
    plugin.releaseResources();
}

// The host keeps the plug-in's own state (IComponent) base64-encoded inside an XML element of its
// own; these convert between the two.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // Stays empty when the data isn't JUCE's binary XML or has no IComponent child.
    juce::MemoryBlock component;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

// The reverse of componentState: it wraps component bytes the way the host stores them, so a test
// can hand the plug-in a state made by hand. toBase64Encoding writes JUCE's own form, with the
// byte count in front, which fromBase64Encoding expects.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    return hostState;
}

void checkState (juce::AudioPluginInstance& plugin)
{
    // Index 0 is Master, the first name in expectedParameterNames. Its values here are normalised,
    // from 0 to 1.
    auto* master = plugin.getParameters()[0];
    master->setValueNotifyingHost (0.25f);

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    check (saved.getSize() > 0, "state saved");

    // Moves Master well away from the saved 0.25, so only the restored state can bring it back.
    master->setValueNotifyingHost (0.9f);
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    // The small tolerance allows for float rounding when the value is converted to the parameter's
    // range and back.
    check (std::abs (master->getValue() - 0.25f) < 1.0e-4f, "state restored (Master back to its saved value)");

    // Restored once, an empty instrument saves the very bytes it was restored from.
    juce::MemoryBlock again;
    plugin.getStateInformation (again);
    // Compares the IComponent bytes alone, leaving out anything else the host keeps in its own
    // state.
    check (componentState (again) == componentState (saved), "restored state saves the same bytes");
}

// JUCE's VST3 wrapper ends the component state with a trailer of its own: 8 zero bytes, a
// ValueTree holding its bypass flag, the tree's length as 8 bytes and "JUCEPrivateData".
constexpr char trailerWord[] = "JUCEPrivateData";
// Leaves out the string's terminating zero: sizeof gives 16, the word has 15 characters.
constexpr size_t trailerWordSize = sizeof (trailerWord) - 1;
// The fixed bytes around the tree: the 15-byte word, the 8 zero bytes and the 8-byte length, 31 in
// all.
constexpr size_t trailerFraming = trailerWordSize + 2 * sizeof (juce::int64);

// The plug-in's own part of a component state the wrapper wrote: what comes before the trailer.
juce::MemoryBlock pluginPart (const juce::MemoryBlock& component)
{
    // Returns an empty block when the trailer is absent or its length can't fit, so callers can
    // tell failure by the size.
    const auto size = component.getSize();
    const auto* bytes = static_cast<const char*> (component.getData());

    // The size test comes first: below 31 bytes the unsigned subtractions here and below could
    // wrap and point outside the data.
    if (size < trailerFraming || std::memcmp (bytes + size - trailerWordSize, trailerWord, trailerWordSize) != 0)
        return {};

    // The length field sits directly before the word, so it starts 23 bytes from the end.
    const auto treeSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + size - trailerWordSize - sizeof (juce::int64));
    // Checking the length against size - 31 keeps the next subtraction from wrapping. With 100
    // bytes and a tree of 20, the plug-in's part is the first 49.
    return treeSize <= size - trailerFraming ? juce::MemoryBlock (bytes, size - trailerFraming - treeSize) : juce::MemoryBlock();
}

// The plug-in's part followed by a trailer holding `tree`, its length field saying `statedLength`.
juce::MemoryBlock withTrailer (const juce::MemoryBlock& part, const juce::MemoryBlock& tree, juce::uint64 statedLength)
{
    // Writes the fields in the order pluginPart reads them from the end. The stated length is
    // independent of the tree's real size, so a caller can make it wrong on purpose; when the two
    // agree, pluginPart gives back `part`.
    juce::MemoryOutputStream out;
    out.write (part.getData(), part.getSize());
    out.writeInt64 (0);
    out.write (tree.getData(), tree.getSize());
    out.writeInt64 ((juce::int64) statedLength);
    out.write (trailerWord, trailerWordSize);
    return out.getMemoryBlock();
}

// Trees each holding the next, `levels` deep, written flat; the outermost says Bypass is off. JUCE's
// reader recurses once per level.
juce::MemoryBlock nestedTrees (int levels, int innermostChildren = 0)
{
    // Follows ValueTree's stream format: type name, property count, properties, child count, then
    // the children. As a child comes straight after its parent's count, a plain loop can write any
    // depth without recursion.
    juce::MemoryOutputStream out;

    for (int level = 1; level <= levels; ++level)
    {
        // Only the outermost tree carries the wrapper's type name and a property. Each inner level
        // is a one-letter name with no properties, 5 bytes with its child count, so 800 levels
        // take about 4 KB and 60,000 about 300 KB.
        out.writeString (level == 1 ? trailerWord : "t");
        out.writeCompressedInt (level == 1 ? 1 : 0);

        if (level == 1)
        {
            out.writeString ("Bypass");
            juce::var (false).writeToStream (out);
        }

        // Each level but the last announces one child, the next level. The last announces
        // `innermostChildren`, though none are written, so a nonzero value is a count with no data
        // behind it.
        out.writeCompressedInt (level < levels ? 1 : innermostChildren);
    }

    return out.getMemoryBlock();
}

// A state the wrapper wrote comes back exactly, its bypass flag with it. A trailer the wrapper
// would overflow its stack, read outside the state or allocate without bound on is ignored, the
// bypass flag left as it was; the plug-in's part of the state still loads.
void checkStateTrailer (juce::AudioPluginInstance& plugin)
{
    auto* master = plugin.getParameters()[0];
    auto* bypass = plugin.getBypassParameter();

    // The lambdas below use the pointer without a test, so the function reports one failure and
    // leaves.
    if (bypass == nullptr)
    {
        check (false, "a bypass parameter for the trailer's flag");
        return;
    }

    const auto setBoth = [&] (float masterValue, bool bypassed)
    {
        master->setValueNotifyingHost (masterValue);
        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    };

    const auto restore = [&plugin] (const juce::MemoryBlock& state)
    {
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    };

    juce::MemoryBlock part;

    // Runs with both flag values, as a wrapper that ignored the flag, or always set it the same
    // way, could still pass with one of them.
    for (const bool bypassed : { true, false })
    {
        const juce::String what = bypassed ? "bypassed" : "not bypassed";
        setBoth (0.25f, bypassed);
        juce::MemoryBlock saved, again;
        plugin.getStateInformation (saved);

        // Sets both parameters to something other than what was saved, so each check passes only
        // if the restore changed them.
        setBoth (0.9f, ! bypassed);
        restore (saved);
        check (std::abs (master->getValue() - 0.25f) < 1.0e-4f, "a state saved " + what + " restores Master");
        check ((bypass->getValue() >= 0.5f) == bypassed, "a state saved " + what + " restores the bypass flag");
        plugin.getStateInformation (again);
        check (componentState (again) == componentState (saved), "a state saved " + what + " saves the same bytes again");
        // Keeps the plug-in's own bytes for the damaged trailers below. They were saved with
        // Master at 0.25, the value those cases look for.
        part = pluginPart (componentState (saved));
    }

    // Without this part the cases below would have no plug-in state to load, so an empty one is
    // reported here first.
    check (part.getSize() > 0, "the plug-in's part of the state found before the trailer");
    const auto plainTree = nestedTrees (1);
    // States the tree's true size, so the length check has nothing to object to and the tree's
    // contents are the only fault.
    const auto fitting = [&part] (const juce::MemoryBlock& tree) { return withTrailer (part, tree, tree.getSize()); };
    // The length field says `more` bytes more than the largest trailer the state could hold.
    const auto overLong = [&part, &plainTree] (juce::uint64 more)
    {
        // The whole state is part + 31 + tree bytes, so the largest tree length that fits is part
        // + tree. Adding 1 gives the smallest length that doesn't fit; adding 31 + 1,000 goes
        // 1,000 bytes past the full state size.
        return withTrailer (part, plainTree, part.getSize() + plainTree.getSize() + more);
    };

    struct Case { const char* what; juce::MemoryBlock component; };
    // The first three have an honest length around a hostile tree, the last three a harmless tree
    // with a false length. Read as a signed number, 2^64 - 1 becomes -1.
    const Case cases[] = {
        { "a trailer 60,000 trees deep", fitting (nestedTrees (60000)) },
        { "a trailer 800 trees deep, 4 KB long", fitting (nestedTrees (800)) },
        { "a trailer stating 2^31 - 1 children", fitting (nestedTrees (1, 0x7fffffff)) },
        { "a trailer length one byte more than the state holds", overLong (1) },
        { "a trailer length 1,000 bytes beyond the state's", overLong (trailerFraming + 1000) },
        { "a trailer length of 2^64 - 1", withTrailer (part, plainTree, ~(juce::uint64) 0) },
    };

    for (const auto& c : cases)
    {
        // Bypass is switched on because the trees say it is off: if the wrapper applied the
        // trailer, the flag would drop. Master at 0.9 shows in the same way whether the plug-in's
        // part was loaded.
        setBoth (0.9f, true);
        restore (hostStateFor (c.component));
        check (std::abs (master->getValue() - 0.25f) < 1.0e-4f, juce::String ("after ") + c.what + ", the plug-in's state loads");
        check (bypass->getValue() >= 0.5f, juce::String ("after ") + c.what + ", the bypass flag is left as it was");
    }

    // Turns bypass off again, so later checks don't run on a bypassed plug-in.
    bypass->setValueNotifyingHost (0.0f);
}

// Plays one note and returns what the plug-in renders over a few blocks.
juce::AudioBuffer<float> renderNote (juce::AudioPluginInstance& plugin)
{
    // Both instances under comparison go through this same sequence, from preparation to release,
    // so a difference in the audio comes from their state and not from how they were driven.
    plugin.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> rendered (2, 4 * 512);
    juce::AudioBuffer<float> block (2, 512);

    for (int b = 0; b < 4; ++b)
    {
        // processBlock works in place, so without clearing, the last block's output would be fed
        // back as input.
        block.clear();
        juce::MidiBuffer midi;

        // The note starts at the first sample and gets no note-off, so it is held through all four
        // blocks, 2,048 samples or about 46 ms.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        plugin.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            rendered.copyFrom (ch, b * 512, block, ch, 0, 512);
    }

    plugin.releaseResources();
    return rendered;
}

// A state holding a loaded zone, saved through VST3 and restored into a fresh instance, plays the
// same audio.
void checkStateWithZone (juce::VST3PluginFormat& format, const juce::PluginDescription& description)
{
    // Declared before the instances, so the file outlasts them and is deleted only after both are
    // gone.
    const juce::TemporaryFile wav (".wav");
    {
        // Half a second of mono sine: 0.0627 radians per sample at 44.1 kHz is about 440 Hz. The
        // enclosing block ends the writer's life, which completes the file before the plug-in
        // opens it.
        juce::AudioBuffer<float> tone (1, 22050);

        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (0.0627 * i));

        juce::WavAudioFormat wavFormat;
        // The writer takes over the stream, hence release(); deleting the writer closes the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat.createWriterFor (wav.getFile().createOutputStream().release(),
                                                                                    44100.0, 1, 24, {}, 0));
        check (writer != nullptr && writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()), "test sample written");
    }

    juce::String error;
    auto original = format.createInstanceFromDescription (description, 44100.0, 512, error);
    auto fresh = format.createInstanceFromDescription (description, 44100.0, 512, error);

    if (original == nullptr || fresh == nullptr)
    {
        check (false, "instances for the state round trip " + error);
        return;
    }

    // The older XML-only state names a sample to load: the one way a host can put audio in a zone.
    juce::XmlElement xml ("PARAMETERS");
    xml.setAttribute ("samplePath", wav.getFile().getFullPathName());
    juce::MemoryBlock xmlState;
    juce::AudioProcessor::copyXmlToBinary (xml, xmlState);
    // Two layers: copyXmlToBinary makes the plug-in's own state, then hostStateFor wraps it as the
    // host would.
    const auto hostState = hostStateFor (xmlState);
    original->setStateInformation (hostState.getData(), (int) hostState.getSize());

    juce::MemoryBlock saved;
    original->getStateInformation (saved);
    const auto component = componentState (saved);
    // 22,050 frames at 4 bytes each are 88,200 bytes, so a larger state must hold far more than a
    // path to the file. The size test also ensures there are four bytes for memcmp to read.
    check (component.getSize() > 22050 * 4 && std::memcmp (component.getData(), "P3IE", 4) == 0,
           "state with a zone saved as preset data (" + juce::String ((int) component.getSize()) + " bytes)");

    // Only the fresh instance takes the state: the original plays on as the user heard it.
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());


    const auto expected = renderNote (*original);
    const auto actual = renderNote (*fresh);
    // Starting at 1 when the lengths differ makes the final comparison fail; otherwise it starts
    // at 0 and grows to the largest sample difference.
    float largest = expected.getNumSamples() == actual.getNumSamples() ? 0.0f : 1.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < std::min (expected.getNumSamples(), actual.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (expected.getSample (ch, i) - actual.getSample (ch, i)));

    // Two silent renders would match perfectly, so the original has to be audible for the
    // comparison to mean anything.
    check (expected.getMagnitude (0, expected.getNumSamples()) > 0.01f, "the restored zone sounds");

    // Restoring settles stored values into range once; from then on the state round-trips.
    juce::MemoryBlock restored, again;
    // Saves, restores and saves again on the same instance, then compares its two saves with each
    // other rather than with the original's.
    fresh->getStateInformation (restored);
    fresh->setStateInformation (restored.getData(), (int) restored.getSize());
    fresh->getStateInformation (again);
    check (componentState (again) == componentState (restored), "the fresh instance saves the same state");
    // One millionth of full scale is about -120 dB, which leaves room for float rounding but not
    // for an audible change.
    check (largest <= 1.0e-6f, "the fresh instance renders the same audio (largest difference "
                                   + juce::String (largest, 9) + ")");
}

void checkEditor (juce::AudioPluginInstance& plugin)
{
    check (plugin.hasEditor(), "has an editor");
    // The caller owns the editor that createEditorIfNeeded returns, so the unique_ptr deletes it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    check (editor != nullptr, "editor created");

    if (editor != nullptr)
    {
        checkEqual (editor->getWidth(), 1280, "editor width");
        checkEqual (editor->getHeight(), 731, "editor height");
        // The processor has to forget the editor before it is deleted: JUCE's editor destructor
        // asserts that it is no longer the active one.
        plugin.editorBeingDeleted (editor.get());
        editor.reset();
    }
}
} // namespace

// Exits with 0 when all checks pass, 1 when one fails or the plug-in can't be loaded, and 2 for
// wrong arguments, so a script can tell a bad call from a bad plug-in.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zuv_host_test <path to .vst3 bundle>" << std::endl;
        return 2;
    }

    // Starts JUCE's message manager, which checkProcessing's dispatch loop and the editor need.
    // Being declared first, it is shut down last, after the format and the plug-in.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::String bundle = juce::File (juce::String::fromUTF8 (argv[1])).getFullPathName();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    checkEqual (types.size(), 1, "one plug-in class in " + bundle);

    // Everything below uses types[0], so the run ends here; the count check above has already
    // printed the failure.
    if (types.isEmpty())
        return 1;

    checkDescription (*types[0]);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    check (plugin != nullptr, "instance created " + error);

    if (plugin == nullptr)
        return 1;

    checkEqual (plugin->getName(), juce::String ("ZUV Sampler 1.0"), "instance name");
    check (plugin->acceptsMidi() && ! plugin->producesMidi(), "MIDI in, no MIDI out");
    check (std::abs (plugin->getTailLengthSeconds() - 20.0) < 1.0e-9, "tail of 20 s");
    checkEqual (plugin->getNumPrograms(), 0, "no program list exposed");

    // The order matters: checkLayouts leaves the stereo layout that checkProcessing needs, and the
    // state checks expect an instrument with no zone. checkStateWithZone creates its own
    // instances, so its sample never reaches this one.
    checkParameters (*plugin);
    checkLayouts (*plugin);
    checkProcessing (*plugin);
    checkState (*plugin);
    checkStateTrailer (*plugin);
    checkStateWithZone (format, *types[0]);
    checkEditor (*plugin);

    // Destroys the plug-in before the summary, so a crash while unloading can't follow a line
    // saying that everything passed.
    plugin.reset();

    std::cout << (failures == 0 ? "all host checks passed" : juce::String (failures) + " host check(s) failed") << std::endl;
    return failures == 0 ? 0 : 1;
}

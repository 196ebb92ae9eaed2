/*
 * Sets up the sampler processor, prepares it for playback and answers the host's questions about
 * it. The constructor fills the synth with a fixed set of voices and zones, keeps its own arrays
 * for reaching them by index, and connects the metal controls to the output chain before listeners
 * and timer start. prepareToPlay() then sizes buffers, resets playback and display state, and
 * readies the output chain and voices for the sample rate. Status texts and preparation share
 * processorLock. The destructor undoes the setup, background jobs first.
 */
#include "core/PluginProcessor.h"

#include "core/BufferSizing.h"
#include "core/ParameterLayout.h"
#include "editor/PluginEditor.h"
#include "engine/voice/ZUVSamplerVoice.h"
#include "presets/AudioFileReader.h"

#include <cmath>

namespace
{
using zuvBuffers::roundHalfEven;
using zuvBuffers::sizeAndClear;
using zuvBuffers::sizeBuffer;

// Each voice's CMI IIx engine gets a small fixed deviation, like the analogue parts of one
// channel card of the original.
std::pair<float, float> cmiToleranceForVoice (int voiceIndex)
{
    // The multiplier is odd, so voices get different 16-bit values, and the same voice gets the
    // same one on every run. The next line maps 0..65535 onto -1..1: voice 0 gives 31153, about
    // -0.049, and voice 1 gives 62306, about 0.901, for a gain near 1.00063.
    const auto hash = (uint16_t) ((uint32_t) (voiceIndex + 1) * 31153u);
    const float variation = (float) hash / 32767.5f - 1.0f;
    return { 1.0f + 0.0007f * variation, 0.00008f * variation };
}

// Joined to "metalA" or "metalB" to form parameter IDs, so the spelling must match
// createParameters(). The position is also the control's index in the values handed to the output
// chain.
constexpr std::array<const char*, ZUVBrovSamplerAudioProcessor::numMetalControls> metalSuffixes {
    "Dist", "Low", "High", "Middle", "MidFreq", "Level", "Mix", "Input"
};
} // namespace

// Used both to add and to remove the listeners, which keeps the two in balance.
const std::array<const char*, 10> ZUVBrovSamplerAudioProcessor::listenedParameterIDs {
    "karvoMode", "filterType", "attack", "decay", "sustain", "release",
    "filterAttack", "filterDecay", "filterSustain", "filterRelease"
};

ZUVBrovSamplerAudioProcessor::ZUVBrovSamplerAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameters())
{
    registerSampleFormats (formatManager);
    synth.setRolandModel (&performanceModel);

    for (int i = 0; i < numVoices; ++i)
    {
        auto voice = std::make_unique<ZUVSamplerVoice>();
        voice->setVoiceIndex (i);

        auto& cmi = voice->getKarvoManager().getCmiIixKarvo();
        std::tie (cmi.toleranceGain, cmi.toleranceOffset) = cmiToleranceForVoice (i);

        // The raw pointer is noted before release() hands ownership to the synth; the array is
        // only a way to reach the voice by index.
        voices[(size_t) i] = voice.get();
        synth.addVoice (voice.release());
    }

    for (int i = 0; i < numZones; ++i)
    {
        auto* zone = new ZUVSamplerSound();
        zone->zoneName = "ZONE " + juce::String (i + 1);
        zones[(size_t) i] = zone;
        // The reference-counted Ptr takes charge of the new sound, and the synth keeps its own
        // reference.
        synth.addSound (juce::SynthesiserSound::Ptr (zone));
    }

    currentZone = zones[0];

    OutputChain::MetalControlValues metalValues {};

    for (size_t slot = 0; slot < numSlots; ++slot)
    {
        const juce::String prefix = slot == 0 ? "metalA" : "metalB";

        // Fetches the address of the live value, not a copy, so later reads see parameter changes
        // without another string lookup. An ID absent from the layout would give a null pointer
        // here.
        for (size_t k = 0; k < metalSuffixes.size(); ++k)
            metalValues[slot][k] = parameters.getRawParameterValue (prefix + metalSuffixes[k]);
    }

    outputChain.setMetalControls (metalValues);

    for (auto* id : listenedParameterIDs)
        parameters.addParameterListener (id, this);

    // Loader threads take weak references to post work back; the shared reference is made here,
    // on the message thread, so they never race to create it.
    juce::WeakReference<ZUVBrovSamplerAudioProcessor> { this };

    // Comes last, so the first tick finds voices, zones and listeners in place.
    startTimerHz (60);
}

ZUVBrovSamplerAudioProcessor::~ZUVBrovSamplerAudioProcessor()
{
    // Loader threads call into the processor: they end before anything else is torn down.
    backgroundJobs.cancelAndJoin();

    stopTimer();

    // Has to happen in the body, while parameters and this object are both still alive.
    for (auto* id : listenedParameterIDs)
        parameters.removeParameterListener (id, this);
}

const juce::String ZUVBrovSamplerAudioProcessor::getName() const { return "ZUV Sampler 1.0"; }
void ZUVBrovSamplerAudioProcessor::releaseResources() {}
double ZUVBrovSamplerAudioProcessor::getTailLengthSeconds() const { return 20.0; }
bool ZUVBrovSamplerAudioProcessor::acceptsMidi() const { return true; }
bool ZUVBrovSamplerAudioProcessor::producesMidi() const { return false; }
bool ZUVBrovSamplerAudioProcessor::isMidiEffect() const { return false; }
bool ZUVBrovSamplerAudioProcessor::hasEditor() const { return true; }
int ZUVBrovSamplerAudioProcessor::getNumPrograms() { return 1; }
int ZUVBrovSamplerAudioProcessor::getCurrentProgram() { return 0; }
void ZUVBrovSamplerAudioProcessor::setCurrentProgram (int) {}
const juce::String ZUVBrovSamplerAudioProcessor::getProgramName (int) { return "Default"; }
void ZUVBrovSamplerAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* ZUVBrovSamplerAudioProcessor::createEditor()
{
    return new ZUVBrovSamplerAudioProcessorEditor (*this);
}

void ZUVBrovSamplerAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::ScopedLock sl (processorLock);

    const int blockSize = std::max (0, samplesPerBlock);

    // Four milliseconds of audio: 192 frames at 48 kHz. The floor of 16 takes over below 4 kHz.
    const int tailFrames = std::max (16, roundHalfEven (0.004 * sampleRate));
    sizeAndClear (presetChangeTail.audio, 2, tailFrames);
    sizeBuffer (presetChangeTail.scratch, 2, tailFrames);
    // Set to the end of the freshly cleared tail, so no frames remain after it.
    presetChangeTail.position = tailFrames;

    synth.setCurrentPlaybackSampleRate (sampleRate);

    // The output chain and the voices' prepareKarvo() get this floored rate, while the synth above
    // gets the host's rate unchanged. The two differ only below 22050.
    processingRate = std::max (sampleRate, 22050.0);
    const double rate = processingRate;

    sharedLfoPhases = { 0.0, 0.0 };
    modWheelValue.store (0.0f, std::memory_order_relaxed);
    displayState.pitchWheelDisplay.exchange (0.0f);
    displayState.modWheelDisplay.exchange (0.0f);
    displayState.outputPeakLeft.exchange (0.0f);
    displayState.outputPeakRight.exchange (0.0f);
    displayState.playheadPosition.exchange (-1.0f);
    displayState.midiActivity.exchange (false);

    const float master = parameters.getRawParameterValue ("master")->load();
    outputChain.prepare (rate, blockSize, master * presetMakeupGain.load());
    // Read after prepare(), so the host hears of the latency that belongs to the new settings.
    setLatencySamples (outputChain.getLatencySamples());

    for (auto* voice : voices)
        voice->prepareKarvo (rate);

    // Runs after the voices are prepared, so the current settings reach engines already set to the
    // new rate.
    applyVoiceParameters();
}

bool ZUVBrovSamplerAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The main set belongs to the first bus, so an empty bus list is caught before asking and
    // counts as disabled.
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                    : layouts.getMainInputChannelSet();
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                      : layouts.getMainOutputChannelSet();

    const bool inputOk = input == juce::AudioChannelSet::disabled()
                      || input == juce::AudioChannelSet::mono()
                      || input == juce::AudioChannelSet::stereo();
    // A disabled output is refused, though a disabled input is accepted. Input and output widths
    // need not match.
    const bool outputOk = output == juce::AudioChannelSet::mono()
                       || output == juce::AudioChannelSet::stereo();

    return inputOk && outputOk;
}

juce::String ZUVBrovSamplerAudioProcessor::getStatusText() const
{
    // The lock covers the copy made for the return value, so setStatusText() can't replace the
    // string halfway through.
    const juce::ScopedLock sl (processorLock);
    return statusText;
}

void ZUVBrovSamplerAudioProcessor::setStatusText (const juce::String& text)
{
    const juce::ScopedLock sl (processorLock);
    statusText = text;
}

juce::String ZUVBrovSamplerAudioProcessor::getKontaktImportMessage() const
{
    const juce::ScopedLock sl (processorLock);
    return kontaktImportMessage;
}

ZUVSamplerVoice* ZUVBrovSamplerAudioProcessor::getVoice (int index) const
{
    // An index out of range gives nullptr, so callers have to check.
    return juce::isPositiveAndBelow (index, numVoices) ? voices[(size_t) index] : nullptr;
}

ZUVSamplerSound* ZUVBrovSamplerAudioProcessor::getZone (int index) const noexcept
{
    // Unlike getVoice(), this clamps: -1 gives the first zone and numZones the last, so a wrong
    // index shows up as the wrong zone and not as null.
    return zones[(size_t) juce::jlimit (0, numZones - 1, index)];
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in wrapper calls this function to create the instance and takes ownership of it.
    return new ZUVBrovSamplerAudioProcessor();
}

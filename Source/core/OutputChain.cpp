// The output chain after the voices: stereo collapse, jingle, the two effect slots with their
// routing, width, latency alignment with the dry/wet mix, the output stage, clip and meters.

#include "core/OutputChain.h"

#include "core/BufferSizing.h"
#include "core/PluginProcessor.h"

#include <cmath>

namespace
{
using zuvBuffers::roundHalfEven;
using zuvBuffers::sizeAndClear;
using zuvBuffers::sizeBuffer;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A short loop of sixteen notes, in hertz.
constexpr std::array<float, 16> jingleNotes {
    493.88f, 987.77f, 739.99f, 622.25f, 987.77f, 739.99f, 622.25f, 523.25f,
    1046.5f, 783.99f, 659.25f, 1046.5f, 783.99f, 659.25f, 622.25f, 698.46f
};

int channelsOf (const juce::AudioBuffer<float>& buffer)
{
    // The rings, the scratch buffers and the effects hold two channels, so wider buffers are
    // processed on their first two only.
    return std::min (2, buffer.getNumChannels());
}

// Copies the first channels of one buffer into another, over n samples.
void copyChannels (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source, int channels, int n)
{
    for (int ch = 0; ch < channels; ++ch)
        destination.copyFrom (ch, 0, source, ch, 0, n);
}
} // namespace

// Gives the delay time in seconds: fixed without sync, otherwise the chosen fraction of a beat. At
// 120 BPM, division 2 gives 60 / 120 * 0.75 = 0.375 s. Without a play head, or without a positive
// tempo from it, 120 BPM is used.
double ZUVBrovSamplerAudioProcessor::syncedDelaySeconds (bool sync, int division)
{
    if (! sync)
        return 0.32;

    static constexpr std::array<double, 4> beats { 1.0, 0.5, 0.75, 0.25 };
    double tempo = 120.0;

    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 0.0)
                tempo = *bpm;

    // Clamped in double: an absurd host tempo must not overflow the sample count.
    return juce::jlimit (0.0, 10.0, 60.0 / tempo * beats[(size_t) juce::jlimit (0, 3, division)]);
}

ZUVBrovSamplerAudioProcessor::EffectSettings ZUVBrovSamplerAudioProcessor::readEffectSettings()
{
    const auto& e = blockParameters.effects;
    EffectSettings s;
    s.types = e.types;
    s.routing = e.routing;
    s.feedback = e.feedback;
    s.dry = e.dry;
    s.fx = e.fx;
    s.width = e.width;
    s.mix = juce::jlimit (0.0f, 1.0f, e.mix);
    s.outputLevel = juce::Decibels::decibelsToGain (juce::jlimit (-24.0f, 6.0f, e.outputDb));
    s.bypass = e.bypass;
    s.master = juce::jlimit (0.0f, 1.0f, e.master);
    // Resolved once per block, so all chunks of a long block use the same delay time.
    s.delaySeconds = syncedDelaySeconds (e.tempoSync, e.syncDivision);
    s.reverbModes = e.reverbModes;
    s.preDelayMs = e.preDelayMs;
    s.damping = e.damping;

    for (size_t slot = 0; slot < numSlots; ++slot)
    {
        s.dry[slot] = juce::jlimit (0.0f, 1.0f, s.dry[slot]);
        const auto type = s.types[slot];
        const bool fullFx = type == EffectType::chorus || type == EffectType::phaser || type == EffectType::pingPong;
        s.fx[slot] = juce::jlimit (0.0f, fullFx ? 1.0f : 0.25f, s.fx[slot]);
    }

    return s;
}

void ZUVBrovSamplerAudioProcessor::runOutputChain (juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    outputChain.process (buffer, readEffectSettings(), novationStereoMode, presetMakeupGain);

    // Measured after the final clip, so the meters show what leaves the plug-in. A mono buffer
    // shows its level on both sides.
    const float left = channels > 0 ? buffer.getMagnitude (0, 0, numSamples) : 0.0f;
    const float right = channels > 1 ? buffer.getMagnitude (1, 0, numSamples) : left;
    displayState.outputPeakLeft.exchange (juce::jlimit (0.0f, 1.0f, left));
    displayState.outputPeakRight.exchange (juce::jlimit (0.0f, 1.0f, right));
}

//==============================================================================
void OutputChain::prepare (double sampleRate, int samplesPerBlock, float outputGain)
{
    rate = sampleRate;
    const int blockSize = std::max (0, samplesPerBlock);

    // About 0.18 ms: 8.64 samples at 48 kHz round to 9, while 34.56 at 192 kHz are held at 32. The
    // limit stays inside the 64-sample ring.
    stereoCollapseDelay = juce::jlimit (1, 32, roundHalfEven (rate * 0.00018));
    sizeAndClear (stereoCollapseRing, 1, 64);
    stereoCollapseWritePosition = 0;

    const int effectBlock = std::max (512, blockSize);
    outputStage.prepare (rate, effectBlock, outputGain);

    for (auto& metal : metalZones)
        metal.prepare (rate, effectBlock);

    const int metalLatency = metalZones[0].getLatencySamples();
    // A delay of 2L needs 2L + 1 places, the extra one for the sample being written. With L = 3
    // the ring has 7 places and can delay by 0 to 6 samples.
    sizeAndClear (wetAlignRing, 2, 2 * metalLatency + 1);
    sizeAndClear (dryAlignRing, 2, 2 * metalLatency + 1);
    wetAlignPosition = dryAlignPosition = 0;
    // process cuts chunks to the length of fxChain, which is effectBlock, and this buffer is at
    // least as long, so a whole chunk fits.
    sizeBuffer (dryCopy, 2, std::max (8192, blockSize));

    // One place more than L, because delaySlotOutput delays by the ring's length minus one.
    for (auto& ring : parallelAlignRing)
        sizeAndClear (ring, 2, metalLatency + 1);

    parallelAlignPosition = {};

    // The slots hand these effects blocks of up to effectBlock samples.
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) effectBlock, 2 };

    for (auto& reverb : reverbs)
    {
        reverb.prepare (spec);
        reverb.reset();
    }

    for (auto& chorus : choruses)
    {
        chorus.prepare (spec);
        chorus.reset();
    }

    for (auto& phaser : phasers)
    {
        phaser.prepare (spec);
        phaser.reset();
    }

    for (auto& chorus : stereoChoruses)
        chorus.prepare (rate, blockSize);

    sizeBuffer (fxChain, 2, effectBlock);

    for (auto& scratch : fxScratch)
        sizeBuffer (scratch, 2, effectBlock);

    // Two seconds of delay. Longer synced times are clamped where the line is read: a beat at 20
    // BPM lasts 3 s but plays just under 2 s late.
    for (auto& line : fxDelayLine)
        sizeAndClear (line, 2, std::max (1, roundHalfEven (2.0 * rate)));

    // At 48 kHz this is 7248 samples, which leaves a little room above a pre-delay of 150 ms.
    for (auto& line : fxPreDelayLine)
        sizeAndClear (line, 2, std::max (1, roundHalfEven (0.151 * rate)));

    fxDelayPosition = {};
    fxPreDelayPosition = {};
}

int OutputChain::getLatencySamples() const noexcept
{
    // Every path reaches the output stage two Metal Zone latencies late, whatever the slots hold.
    return outputStage.getLatencySamples() + 2 * metalZones[0].getLatencySamples();
}

void OutputChain::startJingle() noexcept
{
    // Only flags are set here. The phase, note index and sample counter are changed by addJingle
    // alone, which also carries out the reset.
    jingleResetRequested.store (true);
    jinglePlaying.store (true);
}

void OutputChain::stopJingle() noexcept
{
    jinglePlaying.store (false);
    // Asking for the reset here as well rewinds the tune, so nothing of the interrupted note is
    // left for the next start.
    jingleResetRequested.store (true);
}

void OutputChain::process (juce::AudioBuffer<float>& buffer, const Settings& settings, bool collapse,
                           const std::atomic<float>& makeupGain)
{
    const int channels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    for (size_t slot = 0; slot < numSlots; ++slot)
        stereoChoruses[slot].setActive (settings.types[slot] == EffectType::chorus);

    // A block longer than announced runs in chunks the prepared buffers can hold, so no stage is
    // skipped. The chunk refers to the block's own memory (no allocation).
    const int capacity = std::max (1, fxChain.getNumSamples());

    // With a capacity of 512, a block of 1200 samples runs as 512, 512 and 176. The capacity is at
    // least 1, since a step of zero would keep this loop from ending.
    for (int start = 0; start < numSamples; start += capacity)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), channels, start,
                                        std::min (capacity, numSamples - start));
        processChunk (chunk, settings, collapse, makeupGain);
    }
}

void OutputChain::processChunk (juce::AudioBuffer<float>& chunk, const Settings& settings, bool collapse,
                                const std::atomic<float>& makeupGain)
{
    const int channels = channelsOf (chunk);
    const int n = chunk.getNumSamples();
    const int metalLatency = metalZones[0].getLatencySamples();

    // Both steps come before the dry copy is taken, so the collapse and the jingle are heard on
    // the dry path and under bypass too.
    collapseStereo (chunk, collapse);
    addJingle (chunk);

    copyChannels (dryCopy, chunk, channels, n);

    const bool anyEffect = settings.types[0] != EffectType::none || settings.types[1] != EffectType::none;

    // The section runs under bypass as well, so the delay lines and effect states stay current for
    // the moment bypass is lifted. With both slots empty it is skipped, and the width control with
    // it.
    if (anyEffect)
        runEffectSection (chunk, settings);

    // Every path reaches the output stage 2L late, whatever the slots hold.
    int alignment = 2 * metalLatency;

    if (! settings.bypass)
    {
        // The wet path gets only the delay it still lacks. One Metal Zone in series has already
        // used up L, so L remains; two leave 0. In parallel each branch comes out L late, which
        // leaves L again. A slot the routing does not play takes nothing off.
        if (settings.routing == EffectRouting::parallel && anyEffect)
            alignment = metalLatency;
        else
            for (size_t slot = 0; slot < numSlots; ++slot)
                if (settings.types[slot] == EffectType::metalZone
                    && ! (settings.routing == EffectRouting::onlyA && slot == 1) && ! (settings.routing == EffectRouting::onlyB && slot == 0))
                    alignment -= metalLatency;
    }

    const int wetLength = wetAlignRing.getNumSamples();
    const int dryLength = dryAlignRing.getNumSamples();

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* wet = chunk.getWritePointer (ch);
        auto* wetRing = wetAlignRing.getWritePointer (ch);
        auto* dryRing = dryAlignRing.getWritePointer (ch);
        const auto* dry = dryCopy.getReadPointer (ch);
        int wetPosition = wetAlignPosition, dryPosition = dryAlignPosition;

        for (int i = 0; i < n; ++i)
        {
            // Written before it is read, so an alignment of 0 returns the current sample. With L =
            // 3 and an alignment of 6, the read falls one place ahead, on the sample written six
            // steps ago.
            wetRing[wetPosition] = wet[i];
            wet[i] = wetRing[(wetPosition + wetLength - alignment) % wetLength];
            wetPosition = (wetPosition + 1) % wetLength;

            // The next place holds the oldest sample, so the dry signal keeps its full 2L delay
            // whatever the effects do.
            const float delayedDry = dryRing[(dryPosition + 1) % dryLength];
            dryRing[dryPosition] = dry[i];
            dryPosition = (dryPosition + 1) % dryLength;

            // Bypass takes the delayed dry signal too, so switching it does not shift the timing;
            // mix and output level are left out.
            wet[i] = settings.bypass ? delayedDry
                                     : (wet[i] * settings.mix + delayedDry * (1.0f - settings.mix)) * settings.outputLevel;
        }

        // Every channel starts from the same stored position, and the last one saves where it
        // ended. Saving after the first would start the second n places too far on.
        if (ch == channels - 1)
        {
            wetAlignPosition = wetPosition;
            dryAlignPosition = dryPosition;
        }
    }

    outputStage.process (chunk, settings.master * makeupGain.load (std::memory_order_relaxed));

    // Hard clip: nothing non-finite or beyond full scale leaves the plug-in.
    for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
    {
        // This covers all channels of the chunk, including those beyond the two that the effects
        // work on.
        auto* data = chunk.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            data[i] = std::isfinite (data[i]) ? juce::jlimit (-1.0f, 1.0f, data[i]) : 0.0f;
    }
}

void OutputChain::collapseStereo (juce::AudioBuffer<float>& chunk, bool collapse)
{
    if (! collapse || chunk.getNumChannels() < 2)
    {
        // Switching the collapse off empties the ring, so a later start does not replay old
        // samples. A mono chunk with the collapse on leaves the ring as it is.
        if (! collapse)
        {
            stereoCollapseRing.clear();
            stereoCollapseWritePosition = 0;
        }

        return;
    }

    auto* left = chunk.getWritePointer (0);
    auto* right = chunk.getWritePointer (1);
    const int n = chunk.getNumSamples();
    double sl = 0.0, sr = 0.0, sp = 0.0, sm = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double l = left[i], r = right[i];
        // Energies over the whole chunk: left, right, sum and difference. They are kept in double
        // because many small squares are added up.
        sl += l * l;
        sr += r * r;
        sp += (l + r) * (l + r);
        sm += (l - r) * (l - r);
    }

    // Two cases count as collapsed: the difference has at most 5 percent of the sum's amplitude
    // (0.05 squared is 0.0025), or one side has at most 2 percent of the other's energy and the
    // louder side is not silent. Sound on the left only gives equal sum and difference energies
    // and is caught by the second test.
    const bool collapsed = 0.0025 * sp >= sm
                        || (std::min (sl, sr) <= 0.02 * std::max (sl, sr) && std::max (sl, sr) > 1.0e-12);

    if (! collapsed)
    {
        // Real stereo passes through untouched, and the history is dropped so that it cannot leak
        // into a later collapse.
        stereoCollapseRing.clear();
        stereoCollapseWritePosition = 0;
        return;
    }

    // Brings the mono mix to the average energy of the two channels. Equal channels give a gain of
    // 1. Left only with energy 1 gives a mix energy of 0.25 against an average of 0.5, so the gain
    // is the root of 2, about 1.41. Near silence it stays at 1 to avoid dividing by almost
    // nothing.
    const float gain = 0.25 * sp > 1.0e-12 ? (float) juce::jlimit (0.5, 1.5, std::sqrt ((sl + sr) / (2.0 * 0.25 * sp))) : 1.0f;
    auto* ring = stereoCollapseRing.getWritePointer (0);
    const int ringLength = stereoCollapseRing.getNumSamples();

    for (int i = 0; i < n; ++i)
    {
        const float m = (left[i] + right[i]) * 0.5f * gain;
        const float earlier = ring[(stereoCollapseWritePosition + ringLength - stereoCollapseDelay) % ringLength];
        ring[stereoCollapseWritePosition] = m;
        stereoCollapseWritePosition = (stereoCollapseWritePosition + 1) % ringLength;
        left[i] = m;
        // The weights add up to 1, so slow signals keep their level on the right. The small
        // delayed share is what makes the two sides differ.
        right[i] = 0.82f * m + 0.18f * earlier;
    }
}

void OutputChain::addJingle (juce::AudioBuffer<float>& chunk)
{
    // Taken before the playing flag is tested, so a stop rewinds the tune even though nothing
    // sounds.
    if (jingleResetRequested.exchange (false))
    {
        jinglePhase = 0.0;
        jingleNoteIndex = 0;
        jingleSamplesLeft = 0;
    }

    if (! jinglePlaying.load (std::memory_order_relaxed) || rate <= 0.0)
        return;

    const int noteLength = std::max (1, (int) std::lround (0.14 * rate));

    for (int i = 0; i < chunk.getNumSamples(); ++i)
    {
        if (jingleSamplesLeft <= 0)
        {
            // The index wraps after the last note, so the tune loops until it is stopped. Each
            // note starts at phase 0, where the wave is zero, which softens the onset.
            jingleNoteFrequency = jingleNotes[(size_t) jingleNoteIndex];
            jingleNoteIndex = (jingleNoteIndex + 1) % (int) jingleNotes.size();
            jinglePhase = 0.0;
            jingleSamplesLeft = noteLength;
        }

        // Runs from 0 to just under 1 within a note. A note has 6720 samples at 48 kHz, and its
        // last 12 percent play at a quarter of the level to set it off from the next.
        const double elapsed = 1.0 - (double) jingleSamplesLeft / noteLength;
        const float level = elapsed < 0.88 ? 1.0f : 0.25f;
        // The fundamental and its octave together stay below 1.22 * 0.075, about 0.092, so the
        // jingle adds little to the peaks.
        const float sample = (float) (std::sin (jinglePhase) + 0.22 * std::sin (2.0 * jinglePhase)) * 0.075f * level;

        for (int ch = 0; ch < chunk.getNumChannels(); ++ch)
            chunk.addSample (ch, i, sample);

        jinglePhase += twoPi * jingleNoteFrequency / rate;

        // Dropping whole turns changes neither sine, since the octave then moves by whole turns
        // too, and it keeps the phase small and precise.
        if (jinglePhase >= twoPi)
            jinglePhase = std::fmod (jinglePhase, twoPi);

        --jingleSamplesLeft;
    }
}

void OutputChain::runEffectSection (juce::AudioBuffer<float>& block, const Settings& s)
{
    const int channels = channelsOf (block);
    const int n = block.getNumSamples();

    // fxChain carries the input of the slot that runs next. Each active slot reads it and writes
    // its result to both block and fxChain; an empty slot changes neither. Serial routing is
    // therefore just two calls in a row.
    copyChannels (fxChain, block, channels, n);

    auto runSlot = [&] (size_t slot) { processEffectSlot (slot, block, s); };

    switch (s.routing)
    {
        case EffectRouting::serialAB: runSlot (0); runSlot (1); break;
        case EffectRouting::serialBA: runSlot (1); runSlot (0); break;
        case EffectRouting::onlyA: runSlot (0); break;
        case EffectRouting::onlyB: runSlot (1); break;

        case EffectRouting::parallel:
        {
            // A Metal Zone branch is L late by itself, and any other branch is delayed by L here,
            // so the two line up when they are added.
            runSlot (0);

            if (s.types[0] != EffectType::metalZone)
                delaySlotOutput (block, parallelAlignRing[0], parallelAlignPosition[0]);

            // Slot A has finished with its scratch and slot B uses the other one, so this buffer
            // can hold A's result without a further copy.
            auto& savedA = fxScratch[0];
            copyChannels (savedA, block, channels, n);
            // Slot B must start from the same input as slot A, so both block and fxChain go back
            // to the dry copy.
            copyChannels (block, dryCopy, channels, n);
            copyChannels (fxChain, dryCopy, channels, n);

            runSlot (1);

            if (s.types[1] != EffectType::metalZone)
                delaySlotOutput (block, parallelAlignRing[1], parallelAlignPosition[1]);

            // Halving the sum keeps two equal branches at their original level. With only one slot
            // filled, that branch is used alone at full level and the empty branch's dry signal is
            // left out.
            if (s.types[0] != EffectType::none && s.types[1] != EffectType::none)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    block.addFrom (ch, 0, savedA, ch, 0, n);
                    block.applyGain (ch, 0, n, 0.5f);
                }
            }
            else if (s.types[0] != EffectType::none)
            {
                copyChannels (block, savedA, channels, n);
            }

            break;
        }

        case EffectRouting::feedback:
        {
            runSlot (0);

            // With slot A empty its output is the unprocessed chain.
            const auto& processedA = s.types[0] != EffectType::none ? fxScratch[0] : fxChain;
            // For effects mixed at the end of processEffectSlot, the scratch holds the wet signal
            // alone, so slot A's dry and effect levels do not count here.
            const float fb = juce::jlimit (0.0f, 0.92f, s.feedback);

            // The dry share must line up with slot A's output: Metal Zone delays it by L.
            const juce::AudioBuffer<float>* alignedDry = &dryCopy;

            if (s.types[0] == EffectType::metalZone)
            {
                auto& delayedDry = fxScratch[1]; // free until slot B loads it
                copyChannels (delayedDry, dryCopy, channels, n);
                // The scratch is usually longer than the chunk. The view limits the delay to n
                // samples, as delaySlotOutput works through the whole buffer it is given.
                juce::AudioBuffer<float> view (delayedDry.getArrayOfWritePointers(), channels, 0, n);
                delaySlotOutput (view, parallelAlignRing[0], parallelAlignPosition[0]);
                alignedDry = &delayedDry;
            }

            for (int ch = 0; ch < channels; ++ch)
            {
                // With slot A empty, a and chain are the same memory; each sample is read before
                // it is overwritten. For a = 0.8, dry = 0.4 and fb = 0.25 the result is 0.2 + 0.3
                // = 0.5, which goes into slot B.
                const auto* a = processedA.getReadPointer (ch);
                const auto* dry = alignedDry->getReadPointer (ch);
                auto* out = block.getWritePointer (ch);
                auto* chain = fxChain.getWritePointer (ch);

                for (int i = 0; i < n; ++i)
                    out[i] = chain[i] = juce::jlimit (-2.0f, 2.0f, a[i] * fb + dry[i] * (1.0f - fb));
            }

            runSlot (1);
            break;
        }

        default:
            break;
    }

    if (! s.bypass && block.getNumChannels() >= 2)
    {
        // Width scales the difference between the sides: 0 gives mono and 1 changes nothing. Left
        // 1 and right 0 at 1.6 give a mid of 0.5 and a side of 0.8, hence 1.3 and -0.3.
        const float w = juce::jlimit (0.0f, 1.6f, s.width);
        auto* left = block.getWritePointer (0);
        auto* right = block.getWritePointer (1);

        for (int i = 0; i < n; ++i)
        {
            const float mid = (left[i] + right[i]) * 0.5f;
            const float side = (left[i] - right[i]) * 0.5f * w;
            left[i] = mid + side;
            right[i] = mid - side;
        }
    }
}

void OutputChain::processEffectSlot (size_t slot, juce::AudioBuffer<float>& block, const Settings& s)
{
    const auto type = s.types[slot];

    if (type == EffectType::none)
        return;

    const int channels = channelsOf (block);
    const int n = block.getNumSamples();
    auto& scratch = fxScratch[slot];

    // The effect works on a copy, because fxChain is still needed below as the unprocessed input
    // for the dry share.
    copyChannels (scratch, fxChain, channels, n);

    // The effects run on two channels, prepared so; a mono block feeds both and keeps the first.
    if (channels == 1)
        scratch.copyFrom (1, 0, fxChain, 0, 0, n);

    if (type == EffectType::metalZone)
    {
        const auto& values = metalParameterValues[slot];
        const MetalZoneEffect::Controls controls { values[0]->load(), values[1]->load(), values[2]->load(), values[3]->load(),
                                                   values[4]->load(), values[5]->load(), values[6]->load(), values[7]->load() };
        // The Metal Zone's output replaces the signal entirely; the slot's dry and effect levels
        // are not applied to it.
        metalZones[slot].process (scratch, n, controls);
        copyChannels (block, scratch, channels, n);
        copyChannels (fxChain, block, channels, n);
        return;
    }

    if (type == EffectType::chorus)
    {
        // This chorus is handed the dry and effect levels and mixes them itself, so it returns
        // before the shared mix at the end could apply them twice.
        stereoChoruses[slot].process (scratch, n, s.dry[slot], s.fx[slot]);
        copyChannels (block, scratch, channels, n);
        copyChannels (fxChain, block, channels, n);
        return;
    }

    // In-place view of the slot's scratch for the JUCE effects.
    juce::dsp::AudioBlock<float> scratchBlock (scratch.getArrayOfWritePointers(), 2, (size_t) n);
    juce::dsp::ProcessContextReplacing<float> context (scratchBlock);

    switch (type)
    {
        case EffectType::reverb:
        {
            const int mode = s.reverbModes[slot];
            juce::Reverb::Parameters parameters;
            // Modes 0, 1 and 2 go from a small room to a large one. A damping of 0.2 stays 0.2 in
            // mode 0, becomes 0.144 in mode 1 and is raised to 0.45 in mode 2.
            parameters.roomSize = mode == 2 ? 0.92f : (mode == 1 ? 0.68f : 0.42f);
            parameters.damping = mode == 2 ? std::max (s.damping[slot], 0.45f) : (mode == 1 ? s.damping[slot] * 0.72f : s.damping[slot]);
            // Wet signal only: the slot's dry share is added by the shared mix below.
            parameters.wetLevel = 1.0f;
            parameters.dryLevel = 0.0f;
            parameters.width = 1.0f;
            parameters.freezeMode = 0.0f;
            reverbs[slot].setParameters (parameters);

            auto& line = fxPreDelayLine[slot];
            const int length = line.getNumSamples();
            // 20 ms at 48 kHz are 960 samples. The upper limit is one less than the line's length,
            // since a full length would land on the sample just written.
            const int preDelay = juce::jlimit (0, length - 1, (int) std::lround (s.preDelayMs[slot] * rate * 0.001));
            int position = fxPreDelayPosition[slot];

            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto* data = line.getWritePointer (ch);
                    const float x = scratch.getSample (ch, i);
                    // The line is filled even when the pre-delay is 0, so raising it later finds
                    // recent sound there.
                    data[position] = x;

                    if (preDelay > 0)
                        scratch.setSample (ch, i, data[(position + length - preDelay) % length]);
                }

                position = (position + 1) % length;
            }

            fxPreDelayPosition[slot] = position;
            reverbs[slot].process (context);
            break;
        }

        case EffectType::delay:
        {
            auto& line = fxDelayLine[slot];
            const int length = line.getNumSamples();
            // Three taps at the full, half and quarter time: 0.32 s at 48 kHz gives 15360, 7680
            // and 3840 samples. None falls below 1, since a distance of 0 would read the line's
            // oldest sample.
            const int d = juce::jlimit (1, length - 1, (int) std::lround (rate * s.delaySeconds));
            const int h2 = d / 2 < 2 ? 1 : d / 2;
            const int h4 = d / 4 < 2 ? 1 : d / 4;
            int position = fxDelayPosition[slot];

            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < channels; ++ch)
                {
                    auto* data = line.getWritePointer (ch);
                    const float t1 = data[(position + length - d) % length];
                    const float t2 = data[(position + length - h2) % length];
                    const float t3 = data[(position + length - h4) % length];
                    const float x = scratch.getSample (ch, i);
                    // The feedback shares add up to 0.52, below 1, so the repeats die away.
                    data[position] = x + 0.3f * t1 + 0.14f * t2 + 0.08f * t3;
                    // The tap weights add up to 1. The input itself is not in the wet signal; it
                    // comes back through the dry level.
                    scratch.setSample (ch, i, 0.62f * t1 + 0.25f * t2 + 0.13f * t3);
                }

                position = (position + 1) % length;
            }

            fxDelayPosition[slot] = position;
            break;
        }

        case EffectType::flanger:
            choruses[slot].setRate (0.18f);
            choruses[slot].setDepth (0.72f);
            choruses[slot].setCentreDelay (5.5f);
            choruses[slot].setFeedback (0.38f);
            // Fully wet, as for the phaser below, because the shared mix adds the dry signal.
            choruses[slot].setMix (1.0f);
            choruses[slot].process (context);
            break;

        case EffectType::phaser:
            phasers[slot].setRate (0.32f);
            phasers[slot].setDepth (0.72f);
            phasers[slot].setCentreFrequency (900.0f);
            phasers[slot].setFeedback (0.22f);
            phasers[slot].setMix (1.0f);
            phasers[slot].process (context);
            break;

        case EffectType::pingPong:
        {
            auto& line = fxDelayLine[slot];
            const int length = line.getNumSamples();
            // This effect uses the same line and position as the plain delay in this slot, so
            // changing between the two carries on with the sound already stored.
            const int d = juce::jlimit (1, length - 1, (int) std::lround (rate * s.delaySeconds));
            int position = fxDelayPosition[slot];
            auto* lineLeft = line.getWritePointer (0);
            auto* lineRight = line.getWritePointer (1);

            for (int i = 0; i < n; ++i)
            {
                const int tap = (position + length - d) % length;
                const float a = lineLeft[tap];

                if (channels >= 2)
                {
                    const float b = lineRight[tap];
                    // Each side is fed by the other one's tap. An impulse of 1 on the left comes
                    // out left after d, right after 2d at 0.38 and left again after 3d at about
                    // 0.144.
                    lineLeft[position] = scratch.getSample (0, i) + 0.38f * b;
                    lineRight[position] = scratch.getSample (1, i) + 0.38f * a;
                    scratch.setSample (0, i, a);
                    scratch.setSample (1, i, b);
                }
                else
                {
                    // With one channel there is no side to cross to, so the line feeds itself and
                    // works as a simple echo.
                    lineLeft[position] = scratch.getSample (0, i) + 0.38f * a;
                    scratch.setSample (0, i, a);
                }

                position = (position + 1) % length;
            }

            fxDelayPosition[slot] = position;
            break;
        }

        default:
            break;
    }

    const float dry = s.dry[slot];
    const float fx = juce::jlimit (0.0f, 0.25f, s.fx[slot]);

    for (int ch = 0; ch < channels; ++ch)
    {
        // The shared mix for the effects that left only their wet signal in the scratch: with dry
        // 1 and fx 0.25, an input of 0.4 and a wet sample of 0.2 give 0.45.
        auto* out = block.getWritePointer (ch);
        const auto* chain = fxChain.getReadPointer (ch);
        const auto* wet = scratch.getReadPointer (ch);

        for (int i = 0; i < n; ++i)
            out[i] = chain[i] * dry + wet[i] * fx;
    }

    // Hands the mixed result on as the input of the slot that runs next.
    copyChannels (fxChain, block, channels, n);
}

void OutputChain::delaySlotOutput (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& ring, int& position)
{
    const int length = ring.getNumSamples();
    const int channels = std::min ({ 2, buffer.getNumChannels(), ring.getNumChannels() });
    int end = position;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto* delayed = ring.getWritePointer (ch);
        int p = position;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Stored first, then replaced by the oldest place in the ring. With a length of 5, the
            // sample written at place 0 comes out when p reaches 4, so it is four samples late.
            delayed[p] = data[i];
            data[i] = delayed[(p + 1) % length];
            p = (p + 1) % length;
        }

        // Each channel walks the ring from the same start, so the position may only be moved on
        // after the last of them.
        end = p;
    }

    position = end;
}

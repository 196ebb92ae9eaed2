/*
 * Decides which voices a note starts, stops or steals, and how the voices are rendered. noteOn()
 * hands the note either to the active Roland patch or to the zones; both paths work out what will
 * play, stop what still rings on that key, then take a voice from findFreeVoice(), which falls
 * back on findVoiceToSteal() when none is free. Note-on, note-off and stealing hold the
 * synthesiser's lock, which is re-entrant, so stealing can take it again inside a note-on.
 */
#include "engine/voice/ZUVLayeredSynthesiser.h"

#include "engine/voice/RolandLayerSelection.h"
#include "engine/voice/ZUVSamplerSound.h"
#include "engine/voice/ZUVSamplerVoice.h"

#include <algorithm>
#include <array>

namespace
{
// JUCE indexes its per-channel tables by channel - 1.
int clampChannel (int midiChannel)
{
    return juce::jlimit (1, 16, midiChannel);
}

// A grouped zone's group and member number index the allocation tables; a zone whose numbers lie
// outside them cannot take part in a round robin.
bool isValidMember (const ZUVSamplerSound& zone)
{
    return juce::isPositiveAndBelow (zone.zoneVariant.group, ZUVLayeredSynthesiser::numGroups)
        && juce::isPositiveAndBelow (zone.zoneVariant.variant, ZUVLayeredSynthesiser::numMembers);
}
} // namespace

void ZUVLayeredSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    const juce::ScopedLock sl (lock);

    const int channel = clampChannel (midiChannel);
    const int velocityNumber = velocityToMidi (velocity);

    // A patch in use takes over completely: if it has no layer for this key, the zones are not
    // tried instead.
    if (rolandModel != nullptr
        && juce::isPositiveAndBelow (rolandModel->activePatch, zuvRoland::Model::numPatches)
        && rolandModel->patches[(size_t) rolandModel->activePatch].inUse)
        startRolandLayers (channel, midiNoteNumber, velocity, velocityNumber);
    else
        startZones (channel, midiNoteNumber, velocity, velocityNumber);
}

void ZUVLayeredSynthesiser::startRolandLayers (int channel, int note, float velocity, int velocityNumber)
{
    const auto selection = zuvRoland::select (*rolandModel, rolandModel->activePatch, note, velocityNumber);

    // Returning before the stop below means a key the patch does not cover leaves ringing voices
    // alone.
    if (selection.count == 0)
        return;

    // Done once before the loop; inside it, the second layer would release the first one just
    // started.
    stopVoicesOnNote (channel, note);

    for (int i = 0; i < selection.count; ++i)
    {
        const auto& layer = selection.layers[(size_t) i];

        // Tone and zone numbers come from the model and are used as indexes, so each is checked
        // first. A bad one drops its own layer and the other can still play.
        if (! juce::isPositiveAndBelow (layer.tone, zuvRoland::Model::numTones))
            continue;

        const auto& tone = rolandModel->tones[(size_t) layer.tone];

        if (! juce::isPositiveAndBelow (tone.zone, getNumSounds()))
            continue;

        auto* sound = getSound (tone.zone).get();

        if (sound == nullptr)
            continue;

        if (auto* voice = findFreeVoice (sound, channel, note, true))
        {
            // Must come before startVoice(): the voice's startNote() consumes the pending layer,
            // and without one it would play the sound as a plain zone.
            if (auto* samplerVoice = dynamic_cast<ZUVSamplerVoice*> (voice))
                samplerVoice->setRolandLayer (tone, layer.gain, layer.detune);

            startVoice (voice, sound, channel, note, velocity);
        }
    }
}

void ZUVLayeredSynthesiser::startZones (int channel, int note, float velocity, int velocityNumber)
{
    // Which members of each group may answer this note, and the member each group plays.
    std::array<std::array<bool, numMembers>, numGroups> eligible {};
    // A group with no eligible member stays at 0. The second pass repeats the tests of the first,
    // so it finds no zone to play for such a group either.
    std::array<int, numGroups> chosenMember {};

    for (int i = 0; i < getNumSounds(); ++i)
    {
        auto* zone = dynamic_cast<ZUVSamplerSound*> (getSound (i).get());

        // Group 0 takes no part in the round robin; its zones are judged one by one in the second
        // pass.
        if (zone == nullptr || zone->zoneVariant.group <= 0 || ! isValidMember (*zone))
            continue;

        // Flags are kept per member number, so zones that share a group and a member count as one
        // choice and sound together when it is picked.
        if (zone->appliesToNote (note) && zone->appliesToChannel (channel)
            && zone->containsVelocity (velocityNumber) && zone->windowGain (velocityNumber) > 0.0f)
            eligible[(size_t) zone->zoneVariant.group][(size_t) zone->zoneVariant.variant] = true;
    }

    // Key 60 on channel 2 gives column 60 + 128 = 188, so each channel and key keeps its own place
    // in the rotation.
    const int column = juce::jlimit (0, 127, note) + 128 * (channel - 1);

    for (int group = 1; group < numGroups; ++group)
    {
        const auto& flags = eligible[(size_t) group];
        const auto count = (uint32_t) std::count (flags.begin(), flags.end(), true);

        if (count == 0)
            continue;

        auto& counter = roundRobinCounters[(size_t) group][(size_t) column];
        // The counter moves on once for each note the group can answer. The remainder fits the
        // members eligible now, whose number may change with velocity: with members 0, 2 and 5
        // eligible and the counter at 4, pick is 4 % 3 = 1, which is member 2.
        auto pick = counter++ % count;

        for (int member = 0; member < numMembers; ++member)
        {
            // pick goes down only at eligible members, because the && skips the decrement for the
            // others.
            if (flags[(size_t) member] && pick-- == 0)
            {
                chosenMember[(size_t) group] = member;
                break;
            }
        }
    }

    // Ringing voices are stopped when the first sound that passes every test turns up. A note that
    // matches nothing therefore stops nothing, and later zones of the same note do not cut off
    // earlier ones.
    bool stoppedRinging = false;

    for (int i = 0; i < getNumSounds(); ++i)
    {
        auto* sound = getSound (i).get();

        if (sound == nullptr || ! sound->appliesToNote (note) || ! sound->appliesToChannel (channel))
            continue;

        // A sound of another type has no velocity window or group and plays on key and channel
        // alone.
        if (auto* zone = dynamic_cast<ZUVSamplerSound*> (sound))
        {
            if (! zone->containsVelocity (velocityNumber))
                continue;

            const int group = zone->zoneVariant.group;

            if (group > 0 && ! isValidMember (*zone))
                continue;

            // A window gain of 0 drops grouped zones only. An ungrouped zone still starts a voice,
            // which then plays at level 0.
            if (group > 0 && (zone->zoneVariant.variant != chosenMember[(size_t) group]
                              || zone->windowGain (velocityNumber) <= 0.0f))
                continue;
        }

        if (! stoppedRinging)
        {
            stopVoicesOnNote (channel, note);
            stoppedRinging = true;
        }

        if (auto* voice = findFreeVoice (sound, channel, note, true))
            startVoice (voice, sound, channel, note, velocity);
    }
}

void ZUVLayeredSynthesiser::stopVoicesOnNote (int channel, int note)
{
    // Tails are allowed, so a repeated key overlaps the old note's release. The voice has the last
    // word: its stopNote() lets an unfinished one-shot slice or mode 5 note play on.
    for (auto* voice : voices)
        if (voice->getCurrentlyPlayingNote() == note && voice->isPlayingChannel (channel))
            stopVoice (voice, 1.0f, true);
}

void ZUVLayeredSynthesiser::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    // The same channel noteOn played the note on.
    const int channel = clampChannel (midiChannel);

    for (auto* voice : voices)
    {
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && voice->isPlayingChannel (channel)
            && voice->getCurrentlyPlayingSound() != nullptr)
        {
            // Recorded even when a pedal keeps the note sounding, because lifting the pedal later
            // stops only voices whose key is up.
            voice->setKeyDown (false);

            if (! (voice->isSustainPedalDown() || voice->isSostenutoPedalDown()))
                stopVoice (voice, velocity, allowTailOff);
        }
    }
}

void ZUVLayeredSynthesiser::renderVoices (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // Voices whose filters gain from sharing their chains wait here until a group is full.
    std::array<ZUVSamplerVoice*, ZUVSamplerVoice::maxGroup> waiting {};
    int numWaiting = 0;

    // Splits the waiting voices into the largest groups first: seven become four, two and one
    // rendered alone. Halving down to 2 leaves at most one over.
    const auto renderWaiting = [&]
    {
        int v = 0;

        for (int size = ZUVSamplerVoice::maxGroup; size >= 2; size /= 2)
            for (; v + size <= numWaiting; v += size)
                ZUVSamplerVoice::renderGroup (waiting.data() + v, size, output, startSample, numSamples);

        if (v < numWaiting)
            waiting[(size_t) v]->renderNextBlock (output, startSample, numSamples);

        numWaiting = 0;
    };

    for (auto* voice : voices)
    {
        auto* samplerVoice = dynamic_cast<ZUVSamplerVoice*> (voice);

        if (samplerVoice == nullptr || ! samplerVoice->isVoiceActive() || ! samplerVoice->gainsFromPairing())
        {
            // The waiting voices go first so that voices are added to the output in list order;
            // float sums depend on the order, so a change would alter the output slightly.
            renderWaiting();
            voice->renderNextBlock (output, startSample, numSamples);
            continue;
        }

        waiting[(size_t) numWaiting++] = samplerVoice;

        if (numWaiting == ZUVSamplerVoice::maxGroup)
            renderWaiting();
    }

    renderWaiting();
}

juce::SynthesiserVoice* ZUVLayeredSynthesiser::addVoice (juce::SynthesiserVoice* newVoice)
{
    // The framework's addVoice() is not virtual, so the reserve happens only when the call is made
    // through this class. It follows the add, so the count includes the new voice.
    const juce::ScopedLock sl (lock);
    auto* added = juce::Synthesiser::addVoice (newVoice);
    stealCandidates.reserve ((size_t) voices.size());
    return added;
}

juce::SynthesiserVoice* ZUVLayeredSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int,
                                                                 int midiNoteNumber) const
{
    jassert (! voices.isEmpty());

    const juce::ScopedLock sl (lock);

    // The lowest and highest notes still held (by key or pedal) are spared while others exist.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    stealCandidates.clear(); // keeps its capacity

    for (auto* voice : voices)
    {
        // Voices that refuse the sound, disabled ones among them, never become candidates.
        if (! voice->canPlaySound (soundToPlay))
            continue;

        jassert (voice->isVoiceActive()); // a free voice would have been taken instead

        stealCandidates.push_back (voice);

        if (! voice->isPlayingButReleased())
        {
            const int note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    // Every candidate is sounding, so each has its own note-on count: the order is unique.
    std::sort (stealCandidates.begin(), stealCandidates.end(),
               [] (const juce::SynthesiserVoice* a, const juce::SynthesiserVoice* b) { return a->wasStartedBefore (*b); });

    // With a single note held, it is the low one and nothing else is spared.
    if (top == low)
        top = nullptr;

    const auto isSpared = [&] (const juce::SynthesiserVoice* voice) { return voice == low || voice == top; };

    // Each pass below takes the oldest match. The same note comes first and ignores the sparing,
    // so a repeated bass or top note takes over its own voice.
    for (auto* voice : stealCandidates)
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber)
            return voice;

    // Next come voices let go by both key and pedals, which are already fading.
    for (auto* voice : stealCandidates)
        if (! isSpared (voice) && voice->isPlayingButReleased())
            return voice;

    // Then voices whose key is up but which a pedal still holds.
    for (auto* voice : stealCandidates)
        if (! isSpared (voice) && ! voice->isKeyDown())
            return voice;

    // Then voices whose key is still down, apart from the lowest and highest notes.
    for (auto* voice : stealCandidates)
        if (! isSpared (voice))
            return voice;

    // Only spared voices are left: the top one goes before the bass note.
    return top != nullptr ? top : low;
}

void ZUVLayeredSynthesiser::handleProgramChange (int, int programNumber)
{
    // A program number out of range or naming an unused patch keeps the current patch. A change
    // affects later notes only, since a sounding voice works from its own copy of the tone.
    if (rolandModel != nullptr && juce::isPositiveAndBelow (programNumber, zuvRoland::Model::numPatches)
        && rolandModel->patches[(size_t) programNumber].inUse)
        rolandModel->activePatch = programNumber;
}

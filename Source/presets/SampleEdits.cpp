// Destructive edits of a zone's audio (normalise, truncate, de-click) and their undo.
//
// An installed buffer is never written: an edit reads the zone's buffer outside the lock, builds
// a new one, and swaps it in under the lock only if the zone still holds the buffer it read, so
// an edit lands in the zone it was made for or nowhere. Whatever the swap lets go of is freed on
// this thread after unlocking; a slice preview still playing the old audio hands its reference to
// the release pool instead of freeing it on the audio thread.

#include "core/PluginProcessor.h"
#include "presets/PeakNormalisation.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;
using Processor = ZUVBrovSamplerAudioProcessor;

constexpr float halfPi = 1.5707964f;
constexpr int fallbackCrossfade = 353; // 8 ms at 44.1 kHz

// The audio an edit starts from; holding the buffer keeps it alive while the edit reads it.
struct EditSource
{
    int zone = 0;
    SampleBuffer buffer;
    double sourceRate = 0.0; // 0 when no zone is selected
};

std::optional<EditSource> captureSelectedZone (Processor& p)
{
    const juce::ScopedLock sl (p.getProcessorLock());

    if (p.currentZone != nullptr && p.currentZone->sliceZone)
        return std::nullopt;

    return EditSource { p.selectedZone.load(), p.currentSampleBuffer,
                        p.currentZone != nullptr ? p.currentZone->sourceRate : 0.0 };
}

SampleBuffer makeBufferLike (const juce::AudioBuffer<float>& source, int frames)
{
    return std::make_shared<juce::AudioBuffer<float>> (source.getNumChannels(), frames);
}

// Caller holds the lock. Stops every note and puts the edited audio into the zone, provided the
// zone still holds the audio the edit read; what it replaces goes into `released`.
bool swapInEditedAudio (Processor& p, const EditSource& source, SampleBuffer edited, std::vector<SampleBuffer>& released)
{
    auto& z = *p.zones[(size_t) source.zone];

    if (z.sliceZone || z.sampleBuffer != source.buffer)
        return false;

    p.synth.allNotesOff (0, false);
    released.push_back (std::exchange (z.sampleBuffer, edited));

    if (p.selectedZone.load() == source.zone)
        released.push_back (std::exchange (p.currentSampleBuffer, std::move (edited)));

    return true;
}

// The preset reader's rule for the Roland model: every tone's audio long enough, and tones that
// share a wave playing one buffer. An edit that breaks it would make the next save unloadable.
bool rolandModelFitsZones (const Processor& p)
{
    const auto& tones = p.performanceModel.tones;

    const auto bufferOf = [&p] (const zuvRoland::Tone& tone) -> const juce::AudioBuffer<float>*
    {
        return juce::isPositiveAndBelow (tone.zone, Processor::numZones) ? p.zones[(size_t) tone.zone]->sampleBuffer.get()
                                                                          : nullptr;
    };

    for (const auto& tone : tones)
    {
        if (! tone.inUse)
            continue;

        const auto* buffer = bufferOf (tone);

        if (buffer == nullptr || tone.sampleEnd > buffer->getNumSamples())
            return false;

        if (juce::isPositiveAndBelow (tone.sharedWaveTone, zuvRoland::Model::numTones)
            && bufferOf (tones[(size_t) tone.sharedWaveTone]) != buffer)
            return false;
    }

    return true;
}

bool rolandModelUsesZone (const Processor& p, int zone)
{
    return std::any_of (p.performanceModel.tones.begin(), p.performanceModel.tones.end(),
                        [zone] (const zuvRoland::Tone& tone) { return tone.inUse && tone.zone == zone; });
}

// Caller holds the lock; `previous` comes in empty and takes the old model, to be freed after
// unlocking. The synthesiser keeps pointing at performanceModel.
void resetRolandModel (Processor& p, zuvRoland::Model& previous)
{
    std::swap (p.performanceModel, previous);
}

// Caller holds the lock. The slice zones of the zone's programs follow its new audio, and a Roland
// model the new audio no longer fits is reset.
void followNewSourceAudio (Processor& p, int zone, zuvRoland::Model& previousModel)
{
    p.propagateSliceSourceData (zone);

    if (! rolandModelFitsZones (p))
        resetRolandModel (p, previousModel);
}

// The swap of an edit that keeps the length: the zone and its slice zones take the new audio.
bool replaceSourceAudio (Processor& p, const EditSource& source, SampleBuffer edited)
{
    std::vector<SampleBuffer> released;
    zuvRoland::Model previousModel;

    const juce::ScopedLock sl (p.getProcessorLock());

    if (! swapInEditedAudio (p, source, std::move (edited), released))
        return false;

    followNewSourceAudio (p, source.zone, previousModel);
    return true;
}

//==============================================================================
// The frames a truncation keeps: [first, first + length).
struct KeptRange
{
    int first = 0;
    int length = 1;
};

// Fractions and products in single precision, as the range parameters themselves are.
KeptRange keptRange (float sampleStart, float sampleEnd, int frames)
{
    const float s = juce::jlimit (0.0f, 1.0f, sampleStart);
    const float e = sampleEnd < s ? s : std::min (sampleEnd, 1.0f);
    const int first = juce::jlimit (0, frames - 1, (int) std::floor (s * (float) frames));
    const int last = (int) std::ceil (e * (float) frames);
    const int end = last > first ? std::min (last, frames) : first + 1;
    return { first, end - first };
}

SampleBuffer truncatedCopy (const juce::AudioBuffer<float>& source, KeptRange kept)
{
    auto result = makeBufferLike (source, kept.length);

    if (source.hasBeenCleared())
        result->clear();
    else
        for (int ch = 0; ch < source.getNumChannels(); ++ch)
            result->copyFrom (ch, 0, source, ch, kept.first, kept.length);

    return result;
}

// Caller holds the lock. Moves the slices of the zone's programs into the kept range; a slice
// left with nothing is dropped with its zone, and a program left with no slice disappears.
void remapSlices (Processor& p, int zone, KeptRange kept, const SampleBuffer& edited, std::vector<SampleBuffer>& released)
{
    for (auto& program : p.slicePrograms)
    {
        if (program.sourceZone != zone)
            continue;

        std::vector<ZUVSliceDefinition> remaining;

        for (auto& slice : program.slices)
        {
            const int newStart = juce::jlimit (0, kept.length, slice.start - kept.first);
            const int newEnd = juce::jlimit (0, kept.length, slice.end - kept.first);
            const bool hasZone = juce::isPositiveAndBelow (slice.zone, Processor::numZones);

            if (newEnd > newStart)
            {
                slice.start = newStart;
                slice.end = newEnd;

                if (hasZone)
                {
                    auto& z = *p.zones[(size_t) slice.zone];
                    z.sliceStart = newStart;
                    z.sliceEnd = newEnd;
                    released.push_back (std::exchange (z.sampleBuffer, edited));
                }

                remaining.push_back (std::move (slice));
            }
            else if (hasZone)
            {
                auto& z = *p.zones[(size_t) slice.zone];
                z.inUse = false;
                released.push_back (std::move (z.sampleBuffer));
            }
        }

        program.slices = std::move (remaining);

        if (! program.slices.empty())
        {
            program.regionStart = program.slices.front().start;
            program.regionEnd = program.slices.back().end;
            program.firstNote = program.slices.front().note;
        }
    }

    std::erase_if (p.slicePrograms, [] (const ZUVSliceProgram& program) { return program.slices.empty(); });
}

// Where an equal-power crossfade at the loop's end goes, or nothing when the loop leaves no room.
struct Crossfade
{
    int loopStart = 0;
    int loopEnd = 0;
    int length = 0;
};

std::optional<Crossfade> placeCrossfade (float loopStart, float loopEnd, int frames, int longest)
{
    const float a = juce::jlimit (0.0f, 0.999f, loopStart);
    const float b = loopEnd < a + 0.001f ? a + 0.001f : std::min (loopEnd, 1.0f);

    int s = (int) std::lround ((double) a * frames);
    s = std::min (s <= 0 ? 1 : s, frames - 2);
    int e = std::min ((int) std::lround ((double) b * frames), frames - 1);
    e = std::max (e, s + 2);

    if (e - s < 32)
        return std::nullopt;

    const int room = std::min ({ s, (e - s) / 3, frames - e });

    if (room < 8)
        return std::nullopt;

    return Crossfade { s, e, std::min (room, std::max (16, longest)) };
}

// The loop's last samples fade from their own audio into the audio just before the loop start,
// so the wrap from loopEnd - 1 to loopStart continues the way the audio before loopStart does.
// Blending in the audio after the loop start instead would end the fade on frame
// loopStart + length - 1 and jump back from there.
SampleBuffer deClickedCopy (const juce::AudioBuffer<float>& source, Crossfade fade)
{
    auto result = std::make_shared<juce::AudioBuffer<float>> (source);
    const int out = fade.loopEnd - fade.length;
    const int partner = fade.loopStart - fade.length;

    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        const float* in = source.getReadPointer (ch);
        float* dest = result->getWritePointer (ch);

        for (int j = 0; j < fade.length; ++j)
        {
            const float theta = (float) (j + 1) / (float) (fade.length + 1) * halfPi;
            dest[out + j] = std::cos (theta) * in[out + j] + std::sin (theta) * in[partner + j];
        }
    }

    return result;
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::normalizeSample()
{
    const auto source = captureSelectedZone (*this);

    if (! source.has_value() || source->buffer == nullptr)
        return false;

    auto edited = zuvPeak::normalizedCopy (*source->buffer);

    if (edited == nullptr)
        return false;

    return replaceSourceAudio (*this, *source, std::move (edited));
}

bool ZUVBrovSamplerAudioProcessor::truncateSample()
{
    const auto source = captureSelectedZone (*this);

    if (! source.has_value() || source->buffer == nullptr || source->buffer->getNumSamples() == 0
        || source->buffer->getNumChannels() == 0)
        return false;

    const auto kept = keptRange (readParameter ("sampleStart"), readParameter ("sampleEnd"),
                                 source->buffer->getNumSamples());
    auto edited = truncatedCopy (*source->buffer, kept);
    bool stillSelected = false;

    {
        std::vector<SampleBuffer> released;
        zuvRoland::Model previousModel;

        const juce::ScopedLock sl (processorLock);

        if (! swapInEditedAudio (*this, *source, edited, released))
            return false;

        remapSlices (*this, source->zone, kept, edited, released);

        // Tone positions count frames of the audio before the cut.
        if (rolandModelUsesZone (*this, source->zone))
            resetRolandModel (*this, previousModel);

        stillSelected = selectedZone.load() == source->zone;
    }

    // The whole of the new audio is the range now; another zone's range is left alone.
    if (stillSelected)
        for (const auto& [id, value] : { std::pair { "sampleStart", 0.0f }, { "sampleEnd", 1.0f },
                                         { "loopStart", 0.0f }, { "loopEnd", 1.0f } })
            writeParameter (id, value);

    return true;
}

bool ZUVBrovSamplerAudioProcessor::deClickSample()
{
    const auto source = captureSelectedZone (*this);

    if (! source.has_value() || source->buffer == nullptr || source->buffer->getNumSamples() < 64
        || source->buffer->getNumChannels() == 0)
        return false;

    const int longest = source->sourceRate > 0.0 ? (int) std::lround (source->sourceRate * 0.008) : fallbackCrossfade;
    const auto fade = placeCrossfade (readParameter ("loopStart"), readParameter ("loopEnd"),
                                      source->buffer->getNumSamples(), longest);

    if (! fade.has_value())
        return false;

    auto edited = deClickedCopy (*source->buffer, *fade);

    return replaceSourceAudio (*this, *source, std::move (edited));
}

bool ZUVBrovSamplerAudioProcessor::restoreSampleData (int zone, std::shared_ptr<const juce::AudioBuffer<float>> snapshot)
{
    return restoreSampleData (zone, std::move (snapshot), nullptr);
}

bool ZUVBrovSamplerAudioProcessor::restoreSampleData (int zone, std::shared_ptr<const juce::AudioBuffer<float>> snapshot,
                                                      const juce::AudioBuffer<float>* expected)
{
    if (snapshot == nullptr || zone < 0 || zone >= numZones)
        return false;

    auto copy = std::make_shared<juce::AudioBuffer<float>> (*snapshot);

    std::vector<SampleBuffer> released;
    zuvRoland::Model previousModel;

    const juce::ScopedLock sl (processorLock);
    auto& z = *zones[(size_t) zone];

    if (z.sliceZone || (expected != nullptr && z.sampleBuffer.get() != expected))
        return false;

    // Audio shorter than a slice of the zone would leave slices that the next load refuses.
    int needed = 1;

    for (const auto& program : slicePrograms)
        if (program.sourceZone == zone)
            for (const auto& slice : program.slices)
                needed = std::max (needed, slice.end);

    if (copy->getNumSamples() < needed || copy->getNumChannels() == 0)
        return false;

    // Undo puts the snapshot back over whatever the zone holds now.
    const EditSource current { zone, z.sampleBuffer };
    swapInEditedAudio (*this, current, std::move (copy), released);
    followNewSourceAudio (*this, zone, previousModel);
    return true;
}

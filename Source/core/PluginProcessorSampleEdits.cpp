// Destructive edits of a zone's audio (normalise, truncate, de-click) and their undo.
//
// An installed buffer is never written: an edit reads the zone's buffer outside the lock, builds
// a new one, and swaps it in under the lock only if the zone still holds the buffer it read, so
// an edit lands in the zone it was made for or nowhere. Whatever the swap lets go of is freed on
// this thread after unlocking; a slice preview still playing the old audio hands its reference to
// the release pool instead of freeing it on the audio thread.

#include "core/PluginProcessor.h"
#include "presets/PeakNormalisation.h"
#include "presets/SampleEdits.h"
#include "presets/SliceOperations.h"

#include <algorithm>
#include <optional>

namespace
{
using Processor = ZUVBrovSamplerAudioProcessor;
}

// The audio an edit starts from; holding the buffer keeps it alive while the edit reads it.
struct ZUVBrovSamplerAudioProcessor::EditSource
{
    int zone = 0;
    SampleBuffer buffer;
    double sourceRate = 0.0; // 0 when no zone is selected
};

std::optional<Processor::EditSource> Processor::captureSelectedZone()
{
    const juce::ScopedLock sl (getProcessorLock());

    if (currentZone != nullptr && currentZone->sliceZone)
        return std::nullopt;

    return EditSource { getSelectedZone(), currentSampleBuffer,
                        currentZone != nullptr ? currentZone->sourceRate : 0.0 };
}

// Caller holds the lock. Stops every note and puts the edited audio into the zone, provided the
// zone still holds the audio the edit read; what it replaces goes into `released`.
bool Processor::swapInEditedAudio (const EditSource& source, SampleBuffer edited, std::vector<SampleBuffer>& released)
{
    auto& z = *getZone (source.zone);

    if (z.sliceZone || z.sampleBuffer != source.buffer)
        return false;

    getSynth().allNotesOff (0, false);
    released.push_back (std::exchange (z.sampleBuffer, edited));

    if (getSelectedZone() == source.zone)
        released.push_back (std::exchange (currentSampleBuffer, std::move (edited)));

    return true;
}

// The preset reader's rule for the Roland model: every tone's audio long enough, and tones that
// share a wave playing one buffer. An edit that breaks it would make the next save unloadable.
bool Processor::rolandModelFitsZones() const
{
    const auto& tones = performanceModel.tones;

    const auto bufferOf = [this] (const zuvRoland::Tone& tone) -> const juce::AudioBuffer<float>*
    {
        return juce::isPositiveAndBelow (tone.zone, Processor::numZones) ? getZone (tone.zone)->sampleBuffer.get()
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

bool Processor::rolandModelUsesZone (int zone) const
{
    return std::any_of (performanceModel.tones.begin(), performanceModel.tones.end(),
                        [zone] (const zuvRoland::Tone& tone) { return tone.inUse && tone.zone == zone; });
}

// Caller holds the lock; `previous` comes in empty and takes the old model, to be freed after
// unlocking. The synthesiser keeps pointing at performanceModel.
void Processor::resetRolandModel (zuvRoland::Model& previous)
{
    std::swap (performanceModel, previous);
}

// Caller holds the lock. The slice zones of the zone's programs follow its new audio, and a Roland
// model the new audio no longer fits is reset.
void Processor::followNewSourceAudio (int zone, zuvRoland::Model& previousModel)
{
    propagateSliceSourceData (zone);

    if (! rolandModelFitsZones ())
        resetRolandModel (previousModel);
}

// The swap of an edit that keeps the length: the zone and its slice zones take the new audio.
bool Processor::replaceSourceAudio (const EditSource& source, SampleBuffer edited)
{
    std::vector<SampleBuffer> released;
    zuvRoland::Model previousModel;

    const juce::ScopedLock sl (getProcessorLock());

    if (! swapInEditedAudio (source, std::move (edited), released))
        return false;

    followNewSourceAudio (source.zone, previousModel);
    return true;
}

// Caller holds the lock. Moves the slices of the zone's programs into the kept range; a slice
// left with nothing is dropped with its zone, and a program left with no slice disappears.
void Processor::remapSlices (int zone, zuvSampleEdit::KeptRange kept, const SampleBuffer& edited,
                             std::vector<SampleBuffer>& released)
{
    const auto isZone = [] (int z) { return juce::isPositiveAndBelow (z, Processor::numZones); };

    for (auto& program : slicePrograms)
    {
        if (program.sourceZone != zone)
            continue;

        for (const int dropped : zuvSlice::keepWithinCut (program, kept.first, kept.length))
        {
            if (isZone (dropped))
            {
                auto& z = *getZone (dropped);
                z.inUse = false;
                released.push_back (std::move (z.sampleBuffer));
            }
        }

        for (const auto& slice : program.slices)
        {
            if (isZone (slice.zone))
            {
                auto& z = *getZone (slice.zone);
                z.sliceStart = slice.start;
                z.sliceEnd = slice.end;
                released.push_back (std::exchange (z.sampleBuffer, edited));
            }
        }
    }

    std::erase_if (slicePrograms, [] (const ZUVSliceProgram& program) { return program.slices.empty(); });
}

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::normalizeSample()
{
    const auto source = captureSelectedZone ();

    if (! source.has_value() || source->buffer == nullptr)
        return false;

    auto edited = zuvPeak::normalizedCopy (*source->buffer);

    if (edited == nullptr)
        return false;

    return replaceSourceAudio (*source, std::move (edited));
}

bool ZUVBrovSamplerAudioProcessor::truncateSample()
{
    const auto source = captureSelectedZone ();

    if (! source.has_value() || source->buffer == nullptr || source->buffer->getNumSamples() == 0
        || source->buffer->getNumChannels() == 0)
        return false;

    const auto kept = zuvSampleEdit::keptRange (readParameter ("sampleStart"), readParameter ("sampleEnd"),
                                                source->buffer->getNumSamples());
    auto edited = zuvSampleEdit::truncatedCopy (*source->buffer, kept);
    bool stillSelected = false;

    {
        std::vector<SampleBuffer> released;
        zuvRoland::Model previousModel;

        const juce::ScopedLock sl (processorLock);

        if (! swapInEditedAudio (*source, edited, released))
            return false;

        remapSlices (source->zone, kept, edited, released);

        // Tone positions count frames of the audio before the cut.
        if (rolandModelUsesZone (source->zone))
            resetRolandModel (previousModel);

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
    const auto source = captureSelectedZone ();

    if (! source.has_value() || source->buffer == nullptr || source->buffer->getNumSamples() < 64
        || source->buffer->getNumChannels() == 0)
        return false;

    const auto fade = zuvSampleEdit::placeCrossfade (readParameter ("loopStart"), readParameter ("loopEnd"),
                                                     source->buffer->getNumSamples(),
                                                     zuvSampleEdit::longestCrossfade (source->sourceRate));

    if (! fade.has_value())
        return false;

    auto edited = zuvSampleEdit::deClickedCopy (*source->buffer, *fade);

    return replaceSourceAudio (*source, std::move (edited));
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
    swapInEditedAudio (current, std::move (copy), released);
    followNewSourceAudio (zone, previousModel);
    return true;
}

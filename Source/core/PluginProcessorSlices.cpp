// Slice programs: creating and updating the slice zones of a source zone, handing a new source
// buffer on to them, and the slice preview the audio callback plays.

#include "core/PluginProcessor.h"
#include "presets/SliceOperations.h"

#include <bitset>
#include <cmath>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;
using zuvSlice::chooseSourceKey;
using zuvSlice::Keys;
using zuvSlice::maxCreatedSlices;
using zuvSlice::otherProgramNotes;

constexpr int numZones = ZUVBrovSamplerAudioProcessor::numZones;
constexpr int maxNameCharacters = 80;

bool isZoneIndex (int zone) noexcept
{
    return zone >= 0 && zone < numZones;
}

int frameCount (const ZUVSamplerSound& zone) noexcept
{
    return zone.sampleBuffer != nullptr ? zone.sampleBuffer->getNumSamples() : 0;
}

// A zone that can be sliced: loaded, not a slice itself, and holding the audio the caller saw.
bool isEditableSource (const ZUVSamplerSound& zone, const juce::AudioBuffer<float>* expectedBuffer) noexcept
{
    return zone.inUse && zone.sampleBuffer != nullptr && ! zone.sliceZone
        && (expectedBuffer == nullptr || zone.sampleBuffer.get() == expectedBuffer);
}

juce::String sliceNameStem (const ZUVSamplerSound& source)
{
    return source.zoneName.substring (0, maxNameCharacters) + "_Slice_";
}

// Makes `zone` play `slice` of the source's audio with the source's level, tuning and envelopes.
void makeSliceZone (ZUVSamplerSound& zone, const ZUVSamplerSound& source, const ZUVSliceDefinition& slice,
                    const juce::String& name, bool fixedPitch, bool edgeFade, std::vector<SampleBuffer>& released)
{
    released.push_back (std::exchange (zone.sampleBuffer, source.sampleBuffer));
    zone.sourceFile = source.sourceFile;
    zone.sourceRate = source.sourceRate;
    zone.lowVelocity = source.lowVelocity;
    zone.highVelocity = source.highVelocity;
    zone.zoneVariant = source.zoneVariant;
    zone.zoneGain = source.zoneGain;
    zone.zonePan = source.zonePan;
    zone.zoneTune = source.zoneTune;
    zone.akaiPcm = source.akaiPcm;
    zone.akaiEnvelope = source.akaiEnvelope;
    zone.zoneName = name;
    zone.rootKey = slice.root;
    zone.lowKey = zone.highKey = slice.note;
    zone.workingLoopEnabled = false;
    zone.nativeLoopEnabled = false;
    zone.fixedPitch = fixedPitch;
    zone.zonePlaybackMode = -1;
    zone.sliceZone = true;
    zone.sliceStart = slice.start;
    zone.sliceEnd = slice.end;
    zone.sliceEdgeFade = edgeFade;
    zone.sliceEnabled = slice.enabled;
    zone.sliceMode = slice.mode;
    zone.sliceDirection = slice.direction;
    zone.inUse = true;
}
} // namespace

//==============================================================================
bool ZUVBrovSamplerAudioProcessor::createSliceZones (int sourceZone, const std::vector<int>& markers, int firstNote,
                                                     bool edgeFade, int& sourceKey, juce::String& error,
                                                     const juce::AudioBuffer<float>* expectedBuffer)
{
    error.clear();
    sourceKey = -1;

    const auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    // Buffers this lets go of are freed after unlocking.
    std::vector<SampleBuffer> released;
    released.reserve (markers.size() + 1);

    const juce::ScopedLock sl (processorLock);

    if (! isZoneIndex (sourceZone))
        return fail ("Select a source sample first.");

    auto& source = *zones[(size_t) sourceZone];

    if (! isEditableSource (source, expectedBuffer))
        return fail ("The selected zone is not an editable source sample.");

    const int frames = frameCount (source);
    const auto markerCount = (int64_t) markers.size();
    const auto sliceCount = (int) markerCount - 1;

    if (firstNote < 0 || markerCount < 3 || markerCount > maxCreatedSlices + 1 || (int64_t) firstNote + sliceCount > 128
        || markers.front() < 0 || markers.back() > frames)
        return fail ("Invalid slice count, markers or MIDI note range.");

    // 5 ms, rounded to nearest with ties to even (220 frames at 44.1 kHz).
    const auto minimumSlice = std::max (2, (int) std::nearbyint (source.sourceRate * 0.005));

    for (size_t i = 1; i < markers.size(); ++i)
        if ((int64_t) markers[i] - markers[i - 1] < minimumSlice)
            return fail ("Slices must be at least 5 ms long.");

    std::vector<int> freeZones;
    freeZones.reserve ((size_t) sliceCount);

    for (int z = 0; z < numZones && (int) freeZones.size() < sliceCount; ++z)
        if (z != sourceZone && ! zones[(size_t) z]->inUse)
            freeZones.push_back (z);

    if ((int) freeZones.size() < sliceCount)
        return fail ("Not enough empty zones for these slices (160 zones maximum).");

    Keys range;

    for (int note = firstNote; note < firstNote + sliceCount; ++note)
        range.set ((size_t) note);

    const auto otherNotes = otherProgramNotes (slicePrograms, sourceZone, slicePrograms.size());
    const auto key = chooseSourceKey (source.rootKey, range | otherNotes);

    if (! key.has_value())
        return fail ("Leave one MIDI key outside the slice range for the source sample.");

    sourceKey = *key;

    if ((range & otherNotes).any())
        return fail ("The MIDI range overlaps another slice program from this source.");

    auto program = zuvSlice::programFromMarkers (sourceZone, markers, firstNote, freeZones, sliceNameStem (source));

    if (! program.isValid (frames))
        return fail ("Invalid slice metadata.");

    synth.allNotesOff (0, false);
    released.push_back (std::move (slicePreview.buffer));

    for (const auto& slice : program.slices)
        makeSliceZone (*zones[(size_t) slice.zone], source, slice, slice.name, true, edgeFade, released);

    source.lowKey = source.highKey = sourceKey;

    const auto first = program.slices.front().zone;
    selectedZone.exchange (first);
    currentZone = zones[(size_t) first];
    released.push_back (std::exchange (currentSampleBuffer, currentZone->sampleBuffer));

    slicePrograms.push_back (std::move (program));
    return true;
}

bool ZUVBrovSamplerAudioProcessor::updateSliceProgram (size_t programIndex, ZUVSliceProgram edited, bool edgeFade,
                                                       juce::String& error,
                                                       const juce::AudioBuffer<float>* expectedBuffer)
{
    error.clear();

    const auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    std::vector<SampleBuffer> released;
    released.reserve (edited.slices.size() + 1);

    const juce::ScopedLock sl (processorLock);

    if (programIndex >= slicePrograms.size() || edited.sourceZone != slicePrograms[programIndex].sourceZone
        || ! isZoneIndex (edited.sourceZone))
        return fail ("The slice program is no longer available.");

    auto& stored = slicePrograms[programIndex];
    auto& source = *zones[(size_t) stored.sourceZone];

    if (! isEditableSource (source, expectedBuffer))
        return fail ("The source sample has changed. Reopen Slice Sound.");

    const int frames = frameCount (source);

    if (edited.slices.empty() || (int) edited.slices.size() > maxCreatedSlices || edited.regionStart < 0
        || edited.regionEnd > frames)
        return fail ("Invalid slice region or count.");

    // A slice keeps the zone of the stored slice with its id; a new slice takes the lowest empty zone.
    std::bitset<numZones> taken;

    for (auto& slice : edited.slices)
    {
        const auto match = std::find_if (stored.slices.begin(), stored.slices.end(),
                                         [&slice] (const ZUVSliceDefinition& s) { return s.id == slice.id; });
        int zone = -1;

        if (match != stored.slices.end())
        {
            zone = match->zone;
        }
        else
        {
            for (int z = 0; z < numZones && zone < 0; ++z)
                if (z != edited.sourceZone && ! taken[(size_t) z] && ! zones[(size_t) z]->inUse)
                    zone = z;

            if (zone < 0)
                return fail ("Not enough empty zones for the new slices.");
        }

        if (isZoneIndex (zone) && taken[(size_t) zone])
            return fail ("A destination zone is assigned twice.");

        if (isZoneIndex (zone))
            taken.set ((size_t) zone);

        slice.zone = zone;
    }

    if (! edited.isValid (frames))
        return fail ("Slice markers or MIDI notes overlap or leave the source region.");

    auto notes = otherProgramNotes (slicePrograms, edited.sourceZone, programIndex);

    for (const auto& slice : edited.slices)
    {
        if (notes[(size_t) slice.note])
            return fail ("The MIDI note overlaps another slice program from this source.");

        notes.set ((size_t) slice.note);
    }

    const auto key = chooseSourceKey (source.lowKey, notes);

    if (! key.has_value())
        return fail ("Leave a MIDI key outside the slice range for the source.");

    for (const auto& slice : stored.slices)
        if (isZoneIndex (slice.zone) && ! taken[(size_t) slice.zone])
            zones[(size_t) slice.zone]->inUse = false;

    for (const auto& slice : edited.slices)
    {
        const auto name = slice.name.isNotEmpty() ? slice.name : sliceNameStem (source) + juce::String (slice.note);
        makeSliceZone (*zones[(size_t) slice.zone], source, slice, name, false, edgeFade, released);
    }

    source.lowKey = source.highKey = *key;

    const auto first = edited.slices.front().zone;
    selectedZone.exchange (first);
    currentZone = zones[(size_t) first];
    released.push_back (std::exchange (currentSampleBuffer, currentZone->sampleBuffer));

    stored = std::move (edited);
    return true;
}

std::vector<ZUVSliceProgram> ZUVBrovSamplerAudioProcessor::getSlicePrograms() const
{
    const juce::ScopedLock sl (processorLock);
    return slicePrograms;
}

// What they replace is freed after unlocking, as everywhere the audio thread may be waiting.
void ZUVBrovSamplerAudioProcessor::setSlicePrograms (std::vector<ZUVSliceProgram> programs)
{
    const juce::ScopedLock sl (processorLock);
    slicePrograms.swap (programs);
}

void ZUVBrovSamplerAudioProcessor::setPerformanceModel (zuvRoland::Model model)
{
    const juce::ScopedLock sl (processorLock);
    std::swap (performanceModel, model);
}

void ZUVBrovSamplerAudioProcessor::setSlicePreview (SlicePreview preview)
{
    const juce::ScopedLock sl (processorLock);
    std::swap (slicePreview, preview);
}

void ZUVBrovSamplerAudioProcessor::propagateSliceSourceData (int zone)
{
    if (! isZoneIndex (zone))
        return;

    const auto& buffer = zones[(size_t) zone]->sampleBuffer;

    for (const auto& program : slicePrograms)
        if (program.sourceZone == zone)
            for (const auto& slice : program.slices)
                if (isZoneIndex (slice.zone))
                    zones[(size_t) slice.zone]->sampleBuffer = buffer;
}

bool ZUVBrovSamplerAudioProcessor::getZoneSliceFade (int zone) const
{
    if (! isZoneIndex (zone))
        return true;

    const juce::ScopedLock sl (processorLock);
    return zones[(size_t) zone]->sliceEdgeFade;
}

//==============================================================================
void ZUVBrovSamplerAudioProcessor::startSlicePreview (int zone, int start, int end, bool edgeFade, bool reverse)
{
    if (! isZoneIndex (zone))
        return;

    SampleBuffer previous; // let go of after unlocking

    const juce::ScopedLock sl (processorLock);
    const auto& z = *zones[(size_t) zone];

    if (z.sampleBuffer == nullptr || start < 0 || start >= end || end > frameCount (z))
        return;

    previous = std::exchange (slicePreview.buffer, z.sampleBuffer);
    slicePreview.startFrame = start;
    slicePreview.endFrame = end;
    slicePreview.position = reverse ? end - 1 : start;
    slicePreview.step = (reverse ? -z.sourceRate : z.sourceRate) / std::max (processingRate, 1.0);
    slicePreview.edgeFade = edgeFade;
}

void ZUVBrovSamplerAudioProcessor::stopSlicePreview()
{
    SampleBuffer previous; // let go of after unlocking

    const juce::ScopedLock sl (processorLock);
    previous = std::move (slicePreview.buffer);
}

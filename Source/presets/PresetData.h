#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include "engine/character/ZUVDspVersions.h"
#include "formats/InstrumentDescription.h"
#include "formats/ReadResult.h"
#include "presets/RolandModel.h"
#include "presets/ZUVSliceProgram.h"

#include <array>
#include <memory>
#include <vector>

// The P3IE preset data: the whole instrument (parameter XML, 160 zone records with their audio)
// in one block of bytes, used both as a preset file and as the host's plug-in state.
//
// The writer works on a snapshot the processor takes under its lock; the reader takes bytes and
// gives back either everything staged and checked, or a message. Neither touches the processor.
namespace zuvPreset
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;

inline constexpr int numZones = 160;
inline constexpr int32_t magic = 0x45493350; // "P3IE"
inline constexpr int32_t firstVersion = 1;
inline constexpr int32_t plainVersion = 11;
inline constexpr int32_t rolandVersion = 12;
inline constexpr int64_t maxFrames = 100'000'000;
inline constexpr int maxStoredChannels = 2;

// JUCE's VST3 wrapper passes the state's size on as a 32-bit int and appends its own trailer of
// a few dozen bytes; anything larger than this would be cut or wrapped in the host's project.
inline constexpr int64_t maxDataBytes = 0x7fffffffLL - 1024;

// One zone's stored fields. The writer fills it from a zone; the reader fills it from a zone
// record and the zone's side elements.
using PresetZone = ZoneDescription;

// What the writer stores; taken by the processor under its lock, written without it.
struct InstrumentSnapshot
{
    juce::ValueTree state;              // a deep copy of the parameter tree
    juce::String presetName;
    int karvoMode = 0, filterType = 0;  // the effective pair
    ZUVDspVersions dspVersions;
    std::vector<ZUVSliceProgram> slicePrograms;
    zuvRoland::Model rolandModel;
    std::array<PresetZone, numZones> zones;
    int selectedZone = 0;
};

// Builds the preset data of a snapshot: first the XML text and the exact size, then the bytes.
class PresetDataWriter
{
public:
    explicit PresetDataWriter (std::unique_ptr<const InstrumentSnapshot> snapshot);

    // False with a message when the parameter tree gives no XML or the data would be too large
    // for a host to keep.
    bool prepare (juce::String& error);

    int64_t getTotalSize() const noexcept { return totalSize; }

    // Writes every byte; false as soon as the stream refuses a write.
    bool write (juce::OutputStream& out) const;

private:
    std::unique_ptr<const InstrumentSnapshot> owned;
    const InstrumentSnapshot& snapshot;
    juce::MemoryBlock xmlText;
    int32_t version = plainVersion;
    int64_t totalSize = 0;
    std::array<int, numZones> sharedWith {}; // -1: the record carries its own audio
};

// An EMPTY_ZONE element: keys and levels for a zone that ends up without audio.
struct EmptyZoneSettings
{
    int index = 0;
    PresetZone settings;
};

// Everything a load installs, read and checked in full before the processor changes.
struct StagedPreset
{
    int32_t version = 0;
    std::unique_ptr<juce::XmlElement> xml;  // root "PARAMETERS"; the parameter tree is made from it
    ZUVDspVersions dspVersions;
    zuvRoland::Model rolandModel;
    std::vector<ZUVSliceProgram> slicePrograms;
    juce::String presetName;                // the name the load gives the preset
    juce::String storedPresetName;          // the root's "presetName" as stored
    int32_t selectedZone = 0;               // as stored, not clamped
    std::array<PresetZone, numZones> zones; // from version 6 on
    std::vector<EmptyZoneSettings> emptyZones;
    PresetZone legacySample;                // before version 6: the first record with audio

    bool holdsOneSample() const noexcept { return version < 6; }
};

// Why the first bytes of some data are no preset data of a known version; empty when they are.
juce::String headerRefusal (const void* data, size_t size);

// Reads and checks preset data. A preset file (fromHostState false) has its audio peak-normalised
// and takes its name from the file; a host state is kept exactly as stored.
ReadResult<StagedPreset> readPresetData (const void* data, size_t size, const juce::File& source, bool fromHostState);

// Side elements of the parameter XML that carry zone settings the records do not hold.
void writeZoneSideElements (juce::XmlElement& root, int index, const PresetZone& zone);

// Reads the AKAI_ENVELOPE, ZONE_VARIANT and SLICE_ZONE children into the zones; false with a
// message when one breaks its rules.
bool stageZoneSideElements (const juce::XmlElement& root, std::array<PresetZone, numZones>& zones, juce::String& error);

// AKAI_PCM and ZONE_PLAYBACK_MODE children (bad ones are skipped) and EMPTY_ZONE children (in
// document order).
void stageAkaiPcmElements (const juce::XmlElement& root, std::array<PresetZone, numZones>& zones);
std::vector<EmptyZoneSettings> stageEmptyZoneElements (const juce::XmlElement& root);

// Tags of the side elements the writer removes from the tree and writes anew.
extern const std::array<const char*, 8> rewrittenElementTags;
} // namespace zuvPreset

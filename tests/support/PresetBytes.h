/*
 * Turns a Preset description into bytes: build() writes the fixed header, the XML and the record
 * count, then passes each Record to writeRecord(), which picks the fields by version. Numbers go
 * out little-endian and strings as UTF-8 with a closing zero. Nothing is validated, so
 * contradictory fields are written as they stand.
 */
#pragma once

// Builds preset data byte by byte, field by field as the format lays them out, without the
// product's writer: tests of the reader use it for data of every version, broken data included.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace presetBytes
{
struct Record
{
    bool hasAudio = true;
    juce::String name = "ZONE";
    double rate = 44100.0;
    int root = 60, low = 0, high = 127;
    float gain = 1.0f;
    bool nativeLoop = false;
    int lowVelocity = 0, highVelocity = 127;
    float pan = 0.0f, tune = 0.0f;
    juce::String sourcePath;
    double nativeLoopStart = 0.0, nativeLoopEnd = 1.0;
    bool fixedPitch = false;
    bool workingLoop = false;
    int64_t workingLoopStart = 0, workingLoopEnd = 0;
    int workingLoopMode = 1;
    // From version 10 on, any value but -1 ends the record here, with no channels, frames or
    // samples after it.
    int shared = -1;
    int channels = 1;
    int frames = 4;
    std::vector<float> samples;  // channel-major; empty: 0.25 × (i + 1) / frames for every block
};

inline juce::String defaultXml()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><PARAMETERS presetName="RAW"><PARAM id="master" value="0.5"/></PARAMETERS>)";
}

struct Preset
{
    int32_t magic = 0x45493350;
    int32_t version = 11;
    juce::String xml = defaultXml();
    // A value here is written even when it disagrees with the records that follow.
    std::optional<int32_t> count; // none: the number of records
    int32_t selected = 0;
    std::vector<Record> records;
};

inline void writeRecord (juce::MemoryOutputStream& out, int version, const Record& r)
{
    out.writeByte (r.hasAudio ? 1 : 0);

    // A record without audio is one zero byte, whatever its other fields hold.
    if (! r.hasAudio)
        return;

    // The extra byte is the terminating zero, which getNumBytesAsUTF8() leaves out.
    out.write (r.name.toRawUTF8(), r.name.getNumBytesAsUTF8() + 1);
    out.writeDouble (r.rate);
    out.writeInt (r.root);
    out.writeInt (r.low);
    out.writeInt (r.high);

    // The version tests add up: version 7 has the gain, the loop flag and the next group, while
    // version 3 goes straight from the key range to the channels.
    if (version >= 4) out.writeFloat (r.gain);
    if (version >= 5) out.writeByte (r.nativeLoop ? 1 : 0);

    if (version >= 7)
    {
        out.writeInt (r.lowVelocity);
        out.writeInt (r.highVelocity);
        out.writeFloat (r.pan);
        out.writeFloat (r.tune);
        out.write (r.sourcePath.toRawUTF8(), r.sourcePath.getNumBytesAsUTF8() + 1);
        out.writeDouble (r.nativeLoopStart);
        out.writeDouble (r.nativeLoopEnd);
    }

    if (version >= 8) out.writeByte (r.fixedPitch ? 1 : 0);

    if (version >= 9)
    {
        out.writeByte (r.workingLoop ? 1 : 0);
        out.writeInt64 (r.workingLoopStart);
        out.writeInt64 (r.workingLoopEnd);
        out.writeInt (r.workingLoopMode);
    }

    if (version >= 10)
    {
        out.writeInt (r.shared);

        if (r.shared != -1)
            return;
    }

    out.writeInt (r.channels);
    out.writeInt (r.frames);

    // Given samples are written whole, without comparing their number with channels times frames.
    if (! r.samples.empty())
    {
        for (float s : r.samples)
            out.writeFloat (s);

        return;
    }

    // At most two blocks are written, even if the channel field says 5. Four frames give 0.0625,
    // 0.125, 0.1875 and 0.25 in each.
    const int blocks = r.channels >= 2 ? 2 : 1;

    for (int c = 0; c < blocks; ++c)
        for (int i = 0; i < r.frames; ++i)
            out.writeFloat (0.25f * (float) (i + 1) / (float) r.frames);
}

inline juce::MemoryBlock build (const Preset& p)
{
    juce::MemoryOutputStream out;
    out.writeInt (p.magic);
    out.writeInt (p.version);
    out.write (p.xml.toRawUTF8(), p.xml.getNumBytesAsUTF8() + 1);
    out.writeInt (p.count.value_or ((int32_t) p.records.size()));
    out.writeInt (p.selected);

    for (const auto& r : p.records)
        writeRecord (out, p.version, r);

    return out.getMemoryBlock();
}

// The XML text with extra children inside the root.
inline juce::String xmlWith (const juce::String& children, const juce::String& params = R"(<PARAM id="master" value="0.5"/>)")
{
    // The arguments are inserted unescaped, so they must already be XML markup.
    return R"(<?xml version="1.0" encoding="UTF-8"?><PARAMETERS presetName="RAW">)" + params + children + "</PARAMETERS>";
}
} // namespace presetBytes

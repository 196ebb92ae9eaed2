/*
 * Saves instruments as host states and preset files, loads them into fresh processors and compares
 * what comes back, then does the same with hand-built data of older versions, odd counts and
 * broken content. Most round trips start from buildInstrument or makeWave and are judged by
 * expectSameZones or by comparing saved bytes. Refused loads and failed saves must leave the
 * instrument, or the old file, as it was. The last tests take a state on a second thread while the
 * message thread is busy setting parameters or is blocked.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "support/EditorRig.h"
#include "support/PresetBytes.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using SampleBuffer = std::shared_ptr<juce::AudioBuffer<float>>;
using Processor = ZUVBrovSamplerAudioProcessor;

// Channel c, frame i: a deterministic wave whose largest magnitude is exactly peak (at frame 0).
SampleBuffer makeWave (int channels, int frames, float peak)
{
    // The other frames stay within 0.9 of the peak, so frame 0 alone decides the magnitude. Each
    // channel has its own frequency, so swapped channels would not compare equal. A peak of 0
    // gives pure silence.
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer->setSample (c, i, i == 0 ? peak : peak * 0.9f * (float) std::sin (0.01 * (i + 1) * (c + 1)));

    return buffer;
}

// The block starts empty and stays so if the processor declines to save, as it does for too much
// audio.
juce::MemoryBlock stateOf (Processor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

float parameter (Processor& p, const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

void setParameter (Processor& p, const char* id, float plain)
{
    // The host-facing setter takes 0 to 1, so the plain value is converted first; parameter()
    // reads back in plain units.
    auto* parameter = p.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Must come first: the byte comparison below uses a's sizes for both buffers and would read
    // past the end of a smaller b.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    // Compares bits rather than values, so even 0.0 against -0.0 counts as a difference.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// An instrument that uses every stored zone field, a shared buffer and settings of empty zones.
void buildInstrument (Processor& p)
{
    // The same buffer goes into zones 0 and 4. Saving and loading must give one shared buffer
    // again, not two equal ones. The ASSERTs here end only this function, and they need it to
    // return void.
    auto lead = makeWave (2, 1000, 0.25f);
    ASSERT_TRUE (p.installSampleInZone (0, lead, 48000.0, juce::File(), "LEAD"));
    ASSERT_TRUE (p.installSampleInZone (3, makeWave (1, 300, 0.5f), 22050.0, juce::File(), "BASS"));
    ASSERT_TRUE (p.installSampleInZone (4, lead, 48000.0, juce::File(), "LEAD COPY"));
    // Installed without a name: the zone then carries RECORDED TAKE, which the host state test
    // looks for.
    ASSERT_TRUE (p.installSampleInZone (6, makeWave (1, 50, 0.5f), 44100.0, juce::File(), {}));

    auto& z0 = *p.getZone (0);
    // Key and velocity values all differ, so two fields swapped in the format would show. The
    // fractions below, such as 0.125 and 37.5, are exact in binary, which lets the comparison
    // demand equality.
    z0.rootKey = 61; z0.lowKey = 40; z0.highKey = 70;
    z0.lowVelocity = 10; z0.highVelocity = 100;
    z0.zoneGain = 1.5f; z0.zonePan = -0.25f; z0.zoneTune = 37.5f;
    z0.nativeLoopEnabled = true; z0.nativeLoopStart = 0.125; z0.nativeLoopEnd = 0.75;
    z0.fixedPitch = true;
    // The loop lies inside the 1000 frames of the lead sample.
    z0.workingLoopEnabled = true; z0.workingLoopStart = 100; z0.workingLoopEnd = 900; z0.workingLoopMode = 4;
    z0.zoneVariant = { 2, 3, 4, 5 };
    z0.akaiEnvelope.amplitude = true;
    z0.akaiEnvelope.attack = 0.5f;
    z0.akaiEnvelope.sustain = 0.75f;
    z0.akaiEnvelope.release = 1.0f;
    // The file need not exist; only its path is compared.
    z0.sourceFile = juce::File ("/somewhere/lead.wav");

    auto& z3 = *p.getZone (3);
    // Exempts the zone's audio from normalising when it is loaded from a preset file.
    z3.akaiPcm = true;
    z3.zonePlaybackMode = 2;

    // Zones 9 and 12 hold no audio. Their key ranges, gains and variants must be saved all the
    // same, so the format can't skip empty zones altogether.
    auto& empty = *p.getZone (9);
    empty.rootKey = 50; empty.lowKey = 20; empty.highKey = 30;
    empty.lowVelocity = 5; empty.highVelocity = 90;
    empty.zoneGain = 0.5f; empty.zonePan = 0.5f; empty.zoneTune = -100.0f; empty.fixedPitch = true;
    p.getZone (12)->zoneVariant = { 7, 1, 0, 9 };

    p.setPresetName ("ROUND TRIP");
    setParameter (p, "cutoff", 1234.0f);
    setParameter (p, "polyphony", 8.0f);
}

// A host state keeps the audio and the source files exactly; a preset file normalises the audio
// and names itself as the source of zones that had none.
void expectSameZones (Processor& restored, Processor& original, bool hostState)
{
    for (int i = 0; i < Processor::numZones; ++i)
    {
        SCOPED_TRACE ("zone " + std::to_string (i));
        const auto& a = *restored.getZone (i);
        const auto& b = *original.getZone (i);

        // The fields from here to fixedPitch are kept for empty zones too; those after the
        // isLoaded check are compared for zones with audio only.
        EXPECT_EQ (a.isLoaded(), b.isLoaded());
        EXPECT_EQ (a.rootKey, b.rootKey);
        EXPECT_EQ (a.lowKey, b.lowKey);
        EXPECT_EQ (a.highKey, b.highKey);
        EXPECT_EQ (a.lowVelocity, b.lowVelocity);
        EXPECT_EQ (a.highVelocity, b.highVelocity);
        EXPECT_TRUE (a.zoneVariant == b.zoneVariant);
        EXPECT_EQ (a.zoneGain, b.zoneGain);
        EXPECT_EQ (a.zonePan, b.zonePan);
        EXPECT_EQ (a.zoneTune, b.zoneTune);
        EXPECT_EQ (a.fixedPitch, b.fixedPitch);

        if (! b.isLoaded())
            continue;

        EXPECT_EQ (a.zoneName, b.zoneName);
        EXPECT_EQ (a.sourceRate, b.sourceRate);
        EXPECT_EQ (a.akaiPcm, b.akaiPcm);
        EXPECT_EQ (a.zonePlaybackMode, b.zonePlaybackMode);
        EXPECT_TRUE (a.akaiEnvelope == b.akaiEnvelope);
        EXPECT_EQ (a.nativeLoopEnabled, b.nativeLoopEnabled);
        EXPECT_EQ (a.nativeLoopStart, b.nativeLoopStart);
        EXPECT_EQ (a.nativeLoopEnd, b.nativeLoopEnd);
        EXPECT_EQ (a.workingLoopEnabled, b.workingLoopEnabled);

        // The bounds of a loop that is off are not kept exactly by a load, so they count only
        // while it is on.
        if (b.workingLoopEnabled)
        {
            EXPECT_EQ (a.workingLoopStart, b.workingLoopStart);
            EXPECT_EQ (a.workingLoopEnd, b.workingLoopEnd);
            EXPECT_EQ (a.workingLoopMode, b.workingLoopMode);
        }
        if (hostState)
            EXPECT_EQ (a.sourceFile, b.sourceFile);

        if (hostState)
            EXPECT_TRUE (sameSamples (*a.sampleBuffer, *b.sampleBuffer));
    }
}

TEST (PresetData, HostStateGivesBackEveryZoneFieldAndTheAudioBitForBit)
{
    Processor original;
    buildInstrument (original);
    const auto state = stateOf (original);

    // A fresh processor, so whatever matches below must have come from the state and not from
    // leftovers.
    Processor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    expectSameZones (restored, original, true);
    EXPECT_EQ (restored.getZone (6)->zoneName, "RECORDED TAKE");
    // Compares the pointers, not the samples: equal copies would fail.
    EXPECT_EQ (restored.getZone (0)->sampleBuffer, restored.getZone (4)->sampleBuffer) << "one buffer, shared again";
    EXPECT_EQ (restored.getPresetName(), "ROUND TRIP");
    EXPECT_FLOAT_EQ (parameter (restored, "cutoff"), 1234.0f);
    EXPECT_FLOAT_EQ (parameter (restored, "polyphony"), 8.0f);
    // A host state sets no sample name, whereas a preset file sets its own file name, as the next
    // test checks.
    EXPECT_EQ (restored.getSampleName(), "NO SAMPLE");

    // A load gives a switched-off working loop a one-frame end; from then on the bytes are stable.
    const auto again = stateOf (restored);
    // Compares the second save with the third rather than with the first, because the first load
    // may still adjust loop bounds. The first and second saves must agree in size all the same.
    Processor third;
    third.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_TRUE (stateOf (third) == again) << "a restored instrument saves the same bytes";
    EXPECT_EQ (again.getSize(), state.getSize());
}

TEST (PresetData, PresetFileAudioComesBackPeakNormalised)
{
    const juce::TemporaryFile file (".RUVOZEVI");
    Processor original;
    buildInstrument (original);
    // Zone 8 is free in the built instrument. Its peak of 0 checks that normalising copes with
    // silence, where dividing by the peak has no meaning.
    ASSERT_TRUE (original.installSampleInZone (8, makeWave (1, 40, 0.0f), 44100.0, juce::File(), "SILENT"));
    ASSERT_TRUE (original.savePreset (file.getFile()));

    Processor loaded;
    ASSERT_TRUE (loaded.loadPreset (file.getFile()));
    expectSameZones (loaded, original, false);

    struct Case { int zone; float expectedPeak; const char* what; };
    // Zone 0 is scaled by 0.70794576 / 0.25, about 2.83, while zone 3 keeps its stored 0.5. The
    // peaks that get scaled are powers of two, so dividing and multiplying by them loses no bits
    // and the resulting peak can be compared exactly.
    const Case cases[] = {
        { 0, 0.70794576f, "a 0.25 peak rises to -3 dBFS" },
        { 3, 0.5f, "Akai PCM audio is never normalised" },
        { 6, 0.70794576f, "a 0.5 peak falls to -3 dBFS" },
        { 8, 0.0f, "silence stays silent" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& audio = *loaded.getZone (c.zone)->sampleBuffer;
        const auto& stored = *original.getZone (c.zone)->sampleBuffer;
        const float peak = std::max (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
        EXPECT_EQ (peak, c.expectedPeak);

        // Every sample by one factor: the shape stays.
        const float storedPeak = stored.getMagnitude (0, stored.getNumSamples());
        // Silence takes a factor of 1, since 0 / 0 would turn every expected sample into NaN.
        const float factor = storedPeak > 0.0f ? c.expectedPeak / storedPeak : 1.0f;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); i += 7)
                EXPECT_NEAR (audio.getSample (ch, i), stored.getSample (ch, i) * factor, 1.0e-6f);
    }

    // Pointer equality again: scaling zone by zone into separate copies would give the right
    // samples but lose the sharing.
    EXPECT_EQ (loaded.getZone (0)->sampleBuffer, loaded.getZone (4)->sampleBuffer) << "normalised once, still shared";
    EXPECT_EQ (loaded.getPresetName(), file.getFile().getFileNameWithoutExtension());
    EXPECT_EQ (loaded.getSampleName(), file.getFile().getFileNameWithoutExtension());
    EXPECT_EQ (loaded.getValueTreeState().state.getProperty ("presetPath").toString(), file.getFile().getFullPathName());
}

TEST (PresetData, BuffersOfMoreThanTwoChannelsAreStoredAsTheirFirstTwo)
{
    Processor original;
    // Three channels, of which the third must be dropped without a trace in the data: if the
    // stored channel count and the stored samples disagreed, the record of zone 1 would start at
    // the wrong byte.
    auto wide = makeWave (3, 100, 0.5f);
    ASSERT_TRUE (original.installSampleInZone (0, wide, 44100.0, juce::File(), "WIDE"));
    ASSERT_TRUE (original.installSampleInZone (1, makeWave (1, 10, 0.5f), 44100.0, juce::File(), "AFTER"));
    const auto state = stateOf (original);

    Processor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    const auto& audio = *restored.getZone (0)->sampleBuffer;
    // Stops the test here on a wrong count, since the loop below reads channels 0 and 1.
    ASSERT_EQ (audio.getNumChannels(), 2);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (audio.getReadPointer (c), wide->getReadPointer (c), 100 * sizeof (float)), 0);

    EXPECT_TRUE (sameSamples (*restored.getZone (1)->sampleBuffer, *original.getZone (1)->sampleBuffer))
        << "the record after it reads in step";
}

// Counts outside the range are clamped, not refused: 0 becomes mono and 7 becomes stereo.
TEST (PresetData, StoredChannelCountsGiveMonoOrStereo)
{
    struct Case { int storedChannels; int expected; };

    for (const auto& c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2, 2 }, Case { 7, 2 } })
    {
        SCOPED_TRACE (c.storedChannels);
        presetBytes::Preset preset;
        presetBytes::Record record;
        record.channels = c.storedChannels;
        preset.records = { record };

        Processor p;
        ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), juce::File(), true));
        EXPECT_EQ (p.getZone (0)->sampleBuffer->getNumChannels(), c.expected);
        // Looks at the last channel, so a second channel that was created but never filled would
        // fail.
        EXPECT_EQ (p.getZone (0)->sampleBuffer->getSample (c.expected - 1, 3), 0.25f);
    }
}

TEST (PresetData, RefusedDataLeavesTheInstrumentExactlyAsItWas)
{
    using presetBytes::Preset;
    using presetBytes::Record;

    // Builds valid data around the given records, so that each case differs from loadable data in
    // one respect. Version 11 is the default; cases that need another pass it.
    const auto withRecords = [] (std::vector<Record> records, int version = 11)
    {
        Preset p;
        p.version = version;
        p.records = std::move (records);
        return presetBytes::build (p);
    };

    // Drops bytes from the end of its own copy. bytesOff must not exceed the block's size, as the
    // unsigned subtraction would wrap. The first case passes size - 7 and so keeps 7 bytes.
    const auto cut = [] (juce::MemoryBlock block, size_t bytesOff)
    {
        block.setSize (block.getSize() - bytesOff);
        return block;
    };

    // The index counts records from 0 and must point to an earlier one that has audio. With two
    // records, shared (1) in second place points to itself and is refused.
    const auto shared = [] (int index) { Record r; r.shared = index; return r; };
    // Announces count frames but supplies a single sample, so 1000 frames run out of bytes.
    const auto frames = [] (int count) { Record r; r.frames = count; r.samples = { 0.5f }; return r; };
    const auto noAudio = [] { Record r; r.hasAudio = false; return r; };
    // Two records with audio back the XML, so indexes 0 and 1 name loaded zones and the refusal
    // comes from the child element alone.
    const auto withXml = [] (const juce::String& children, int version = 11)
    {
        Preset p;
        p.version = version;
        p.xml = presetBytes::xmlWith (children);
        p.records = { Record {}, Record {} };
        return presetBytes::build (p);
    };

    Preset otherMagic;
    otherMagic.magic = 0x46464952;
    Preset version0, version13;
    version0.version = 0;
    version13.version = 13;

    struct Case { const char* what; juce::MemoryBlock data; };
    // The UTF-8 case overwrites byte 8 + 15: the XML begins after the 8 header bytes, and its
    // character 15 is the X between the quotes. 0xe2 opens a three-byte sequence, but a quote
    // follows instead of a continuation byte. The ROLAND_MODEL element appears twice because
    // version 11 refuses its presence, while version 12 refuses its empty content.
    const Case cases[] = {
        { "7 bytes", cut (withRecords ({ Record {} }), withRecords ({ Record {} }).getSize() - 7) },
        { "another magic", presetBytes::build (otherMagic) },
        { "version 0", presetBytes::build (version0) },
        { "version 13", presetBytes::build (version13) },
        { "exactly 8 bytes", cut (withRecords ({}), withRecords ({}).getSize() - 8) },
        { "the XML without its zero byte", cut (withRecords ({}), withRecords ({}).getSize() - 100) },
        { "a root other than PARAMETERS", [] { Preset p; p.xml = "<STATE/>"; return presetBytes::build (p); }() },
        { "text that is not UTF-8", [] { Preset p; p.xml = R"(<PARAMETERS a="X"/>)"; auto b = presetBytes::build (p); static_cast<char*> (b.getData())[8 + 15] = (char) 0xe2; return b; }() },
        { "no zone table", cut (withRecords ({}), 4) },
        { "a record cut short", cut (withRecords ({ Record {}, Record {} }), 3) },
        { "a record that is announced but missing", [] { Preset p; p.count = 2; p.records = { Record {} }; return presetBytes::build (p); }() },
        { "0 frames", withRecords ({ frames (0) }) },
        { "100,000,001 frames", withRecords ({ frames (100'000'001) }) },
        { "too few sample bytes", withRecords ({ frames (1000) }) },
        { "audio shared with itself", withRecords ({ Record {}, shared (1) }) },
        { "audio shared with a later record", withRecords ({ Record {}, shared (2), Record {} }) },
        { "audio shared with record 160", withRecords ({ Record {}, shared (160) }) },
        { "audio shared with record -2", withRecords ({ Record {}, shared (-2) }) },
        { "audio shared with a record without audio", withRecords ({ noAudio(), shared (0) }) },
        { "engine revisions refused", withXml ("<KARVO_VERSIONS/>") },
        { "ZONE_VARIANT group 32", withXml (R"(<ZONE_VARIANT index="0" group="32" variant="0" fadeLow="0" fadeHigh="0"/>)") },
        { "ZONE_VARIANT without fadeHigh", withXml (R"(<ZONE_VARIANT index="0" group="1" variant="0" fadeLow="0"/>)") },
        { "ZONE_VARIANT twice for one zone", withXml (R"(<ZONE_VARIANT index="1" group="1" variant="0" fadeLow="0" fadeHigh="0"/><ZONE_VARIANT index="1" group="1" variant="0" fadeLow="0" fadeHigh="0"/>)") },
        { "SLICE_ZONE ending where it starts", withXml (R"(<SLICE_ZONE index="0" start="2" end="2"/>)") },
        { "SLICE_ZONE beyond its audio", withXml (R"(<SLICE_ZONE index="0" start="0" end="5"/>)") },
        { "AKAI_ENVELOPE for zone 160", withXml (R"(<AKAI_ENVELOPE index="160"/>)") },
        { "ROLAND_MODEL before version 12", withXml ("<ROLAND_MODEL/>") },
        { "a ROLAND_MODEL that does not read", withXml ("<ROLAND_MODEL/>", 12) },
        { "a SLICE_PROGRAM that does not read", withXml (R"(<SLICE_PROGRAM sourceZone="0"/>)") },
    };

    Processor p;
    p.prepareToPlay (44100.0, 256);
    buildInstrument (p);
    // An arbitrary mark: a refused load that reset or restarted the tail would change it.
    p.getPresetChangeTail().position = 5;
    const auto before = stateOf (p);
    // Held as a pointer, so a refused load that replaced the buffer with an equal copy would be
    // noticed as well.
    const auto buffersBefore = p.getZone (0)->sampleBuffer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.setStatusText ({});
        // Each case goes in as host state and then as preset file, and the checks below cover both
        // attempts together.
        EXPECT_FALSE (p.loadPresetData (c.data, juce::File(), true));
        EXPECT_FALSE (p.loadPresetData (c.data, juce::File ("/tmp/x.RUVOZEVI"), false));
        EXPECT_TRUE (p.getStatusText().startsWith ("The preset")) << p.getStatusText();
        EXPECT_TRUE (stateOf (p) == before);
        EXPECT_EQ (p.getZone (0)->sampleBuffer, buffersBefore);
        EXPECT_EQ (p.getPresetChangeTail().position, 5);
        EXPECT_EQ (p.getPresetName(), "ROUND TRIP");
    }
}

TEST (PresetData, TheZoneCountDecidesHowManyRecordsAreRead)
{
    struct Case { int count; int records; int loadedZones; };
    // The count wins over the records that are really there: 0 and -4 read none of the three, and
    // 300 is cut to the 160 zones, leaving the last of 161 records unread. Surplus bytes are no
    // reason to refuse the data.
    const Case cases[] = { { 0, 3, 0 }, { -4, 3, 0 }, { 20, 20, 20 }, { 300, 161, 160 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.count);
        presetBytes::Preset preset;
        preset.count = c.count;
        preset.records.resize ((size_t) c.records);

        Processor p;
        // A load replaces the whole instrument: with a count of 0 or 20, this sample in zone 100
        // must be gone, or the total would be one too high.
        ASSERT_TRUE (p.installSampleInZone (100, makeWave (1, 10, 0.5f), 44100.0, juce::File(), "OLD"));
        ASSERT_TRUE (p.loadPresetData (presetBytes::build (preset), juce::File(), true));

        int loaded = 0;

        for (int z = 0; z < Processor::numZones; ++z)
            loaded += p.isZoneLoaded (z) ? 1 : 0;

        EXPECT_EQ (loaded, c.loadedZones);

        if (c.loadedZones > 0)
            EXPECT_TRUE (p.isZoneLoaded (c.loadedZones - 1));
    }
}

TEST (PresetData, VersionFiveDataLoadsOnlyItsFirstSampleIntoZoneZero)
{
    presetBytes::Preset preset;
    preset.version = 5;
    preset.selected = 0;
    presetBytes::Record none, first, second;
    // The empty record comes first, so the sample that loads is the first one with audio, not
    // simply record 0. It still lands in zone 0.
    none.hasAudio = false;
    first.name = "first take";
    first.root = 48;
    first.frames = 8;
    second.name = "second";
    second.frames = 16;
    preset.records = { none, first, second, second };

    const juce::TemporaryFile file (".ZUV");
    const auto bytes = presetBytes::build (preset);
    ASSERT_TRUE (file.getFile().replaceWithData (bytes.getData(), bytes.getSize()));

    Processor p;
    ASSERT_TRUE (p.loadPreset (file.getFile()));

    for (int z = 1; z < Processor::numZones; ++z)
        EXPECT_FALSE (p.isZoneLoaded (z)) << z;

    ASSERT_TRUE (p.isZoneLoaded (0));
    // Name, root and length each differ from those of the second record, which shows which of the
    // two was taken. Its root also goes to the rootNote parameter.
    EXPECT_EQ (p.getZone (0)->zoneName, "first take");
    EXPECT_EQ (p.getZone (0)->rootKey, 48);
    EXPECT_EQ (p.getZone (0)->sampleBuffer->getNumSamples(), 8);
    EXPECT_EQ (p.getZone (0)->sampleBuffer->getMagnitude (0, 8), 0.70794576f);
    EXPECT_FLOAT_EQ (parameter (p, "rootNote"), 48.0f);
    EXPECT_EQ (p.getPresetName(), file.getFile().getFileNameWithoutExtension());
}

TEST (PresetData, XmlOnlyHostStateRestoresParametersNameAndRevisions)
{
    juce::XmlElement xml ("PARAMETERS");
    xml.setAttribute ("presetName", "OLD NOVATION STATE");
    // Points at a file that isn't there; the parameters and the name must be restored without it.
    xml.setAttribute ("presetPath", "/nowhere/missing.RUVOZEVI");
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "cutoff");
    param->setAttribute ("value", 555.0);

    juce::MemoryBlock state;
    // This is JUCE's own binary wrapping of XML, not the preset format: it has no zone records, so
    // it carries settings only.
    juce::AudioProcessor::copyXmlToBinary (xml, state);

    Processor p;
    // Set to 2 beforehand so that the 1 expected below must come from the load and not from a
    // starting value.
    auto versions = p.getDspVersions();
    versions.engineRevisions[8] = 2;
    p.setDspVersions (versions);
    p.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (parameter (p, "cutoff"), 555.0f);
    EXPECT_EQ (p.getPresetName(), "OLD NOVATION STATE");
    EXPECT_TRUE (p.isNovationStereoMode());
    EXPECT_EQ (p.getDspVersions().engineRevisions[8], 1) << "a state without revisions runs every engine at revision 1";
    // The suppression must not outlast the load.
    EXPECT_FALSE (p.isLoadSuppressed());
}

//==============================================================================
// A file stream that takes only so many bytes, like a disk that fills up during the write.
class FillingDiskStream : public juce::FileOutputStream
{
public:
    FillingDiskStream (const juce::File& file, int64_t capacity) : juce::FileOutputStream (file), room (capacity) {}

    bool write (const void* data, size_t bytes) override
    {
        // Writes the part that still fits and then reports failure, as a short write would. With a
        // capacity of 9, a write of 4 leaves 5; a following write of 8 puts 5 bytes on disk and
        // returns false.
        const auto taken = (size_t) std::min<int64_t> (room, (int64_t) bytes);
        room -= (int64_t) taken;
        return juce::FileOutputStream::write (data, taken) && taken == bytes;
    }

private:
    // Bytes still accepted. A write never takes more than this, so it stops at 0.
    int64_t room;
};

TEST (PresetData, AFailedWriteLeavesTheOldPresetFileWhole)
{
    // Gives an unused path but creates nothing, hence the next call. A folder of its own lets the
    // test count every file the save leaves behind.
    const auto folder = juce::File::createTempFile ("presets");
    ASSERT_TRUE (folder.createDirectory());
    const auto target = folder.getChildFile ("old.RUVOZEVI");
    ASSERT_TRUE (target.replaceWithText ("the old preset"));

    Processor p;
    buildInstrument (p);
    // A preset file is as long as the host state of the same instrument, which the successful save
    // below confirms. The limits therefore fail at the first byte, early on, halfway and at the
    // very last byte.
    const auto size = (int64_t) stateOf (p).getSize();

    for (const int64_t capacity : { int64_t { 0 }, int64_t { 9 }, size / 2, size - 1 })
    {
        SCOPED_TRACE (capacity);
        // savePreset asks this function for its output stream and hands it a temporary file, so
        // the target isn't touched until the writing has succeeded.
        const bool saved = p.savePreset (target, [capacity] (const juce::File& temporary)
                                         { return std::make_unique<FillingDiskStream> (temporary, capacity); });

        EXPECT_FALSE (saved);
        EXPECT_EQ (target.loadFileAsString(), "the old preset");
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1) << "no temporary file left";
        EXPECT_TRUE (p.getStatusText().contains ("could not be written")) << p.getStatusText();
    }

    // The same stream without a practical limit: the save now replaces the old file, so the
    // failures above came from the capacity alone.
    ASSERT_TRUE (p.savePreset (target, [] (const juce::File& temporary)
                               { return std::make_unique<FillingDiskStream> (temporary, std::numeric_limits<int64_t>::max()); }));
    EXPECT_EQ (target.getSize(), size);

    // No target, a missing file and an empty file are each refused by return value.
    EXPECT_FALSE (p.savePreset (juce::File()));
    EXPECT_FALSE (p.loadPreset (folder.getChildFile ("missing.RUVOZEVI")));
    const auto empty = folder.getChildFile ("empty.RUVOZEVI");
    ASSERT_TRUE (empty.create());
    EXPECT_FALSE (p.loadPreset (empty));
    folder.deleteRecursively();
}

// Read-only pages that are never touched cost no memory, so the test can hold buffers that add
// up to more than 2 GiB without allocating them.
class UntouchedPages
{
public:
    explicit UntouchedPages (size_t bytes) : size (bytes)
    {
        // Private, anonymous and unreserved pages claim only address space. They are read-only, so
        // any write through data() would crash the test.
        memory = mmap (nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }

    // A failed mapping returns MAP_FAILED, not null, and must not be unmapped.
    ~UntouchedPages() { if (memory != MAP_FAILED) munmap (memory, size); }

    float* data() const { return memory != MAP_FAILED ? static_cast<float*> (memory) : nullptr; }

private:
    size_t size;
    void* memory;
};

TEST (PresetData, AnInstrumentTooLargeForAHostIsRefusedBeforeAnythingIsWritten)
{
    constexpr int frames = 100'000'000;
    // Declared before the processor and so destroyed after it. The audio buffers only refer to
    // these pages and don't own them, so the mapping has to outlive them.
    const UntouchedPages pages ((size_t) frames * sizeof (float));
    ASSERT_NE (pages.data(), nullptr);

    Processor p;
    // Both channels point at the same 400 MB. The three buffers must still be separate objects,
    // because one buffer shared by three zones would be stored once and come to just 800 MB. A
    // state's size reaches setStateInformation as an int, which ends just below 2 GiB.
    float* channels[] = { pages.data(), pages.data() };

    // Three distinct stereo buffers of 800 MB each (all over the same pages): 2.4 GB of data.
    for (int zone = 0; zone < 3; ++zone)
        ASSERT_TRUE (p.installSampleInZone (zone, std::make_shared<juce::AudioBuffer<float>> (channels, 2, frames),
                                            44100.0, juce::File(), "HUGE"));

    // Starts with known content, so that clearing or partly filling the block would show.
    juce::MemoryBlock state ("kept", 4);
    p.getStateInformation (state);
    EXPECT_TRUE (state == juce::MemoryBlock ("kept", 4)) << "the block is left as it was";
    EXPECT_TRUE (p.getStatusText().contains ("too much audio")) << p.getStatusText();

    const juce::TemporaryFile file (".RUVOZEVI");
    ASSERT_TRUE (file.getFile().replaceWithText ("old"));
    // Cleared so that the message checked below must come from savePreset and not from the state
    // call before it.
    p.setStatusText ({});
    EXPECT_FALSE (p.savePreset (file.getFile()));
    EXPECT_EQ (file.getFile().loadFileAsString(), "old");
    EXPECT_TRUE (p.getStatusText().contains ("too much audio"));
}
// A host may take the state from a thread of its own while the window sets parameters. Glide and
// resonance are set together between two messages, so every state must hold them equal: a state
// taken between the two sets, or a flush into the tree racing the window's, breaks the pair.
TEST (PresetData, AStateTakenOnAHostThreadWhileTheWindowSetsParametersHoldsThemWhole)
{
    Processor p;
    // Filled by the host thread alone and read here only after the join, so it needs no lock.
    std::vector<juce::MemoryBlock> states;
    std::atomic<bool> hostDone { false };

    std::thread host ([&]
    {
        for (int i = 0; i < 24; ++i)
            states.push_back (stateOf (p));

        hostDone = true;
    });

    for (int step = 0; ! hostDone.load(); ++step)
    {
        // Runs from 0.01 to 0.97 and starts over at step 97. It is never 0, so a glide above 0 in
        // a state means that one of these changes reached it.
        const float value = (float) (step % 97 + 1) / 100.0f;
        p.getValueTreeState().getParameter ("glide")->setValueNotifyingHost (value);
        p.getValueTreeState().getParameter ("resonance")->setValueNotifyingHost (value);

        // Runs whatever is queued and stops when nothing is pending. Without it, a state call that
        // waits for the message thread would not be served while the loop runs.
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    // Needed before the states are read, and before the processor the thread uses goes away.
    host.join();
    ASSERT_EQ (states.size(), 24u);
    int changing = 0;

    for (size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE (i);
        Processor restored;
        restored.setStateInformation (states[i].getData(), (int) states[i].getSize());
        const float glide = parameter (restored, "glide");
        EXPECT_NEAR (parameter (restored, "resonance"), glide, 1.0e-4f);
        // Guards against an empty success: if every state came from before the first change, both
        // parameters could be equal without proving anything.
        changing += glide > 0.0f ? 1 : 0;
    }

    EXPECT_GT (changing, 0); // the window's changes reached the states at all
}

TEST (PresetData, AHostThatBlocksTheWindowOnAStateStillGetsIt)
{
    Processor p;
    // Set while no messages are dispatched, so the state has to pick up the value without the
    // message thread's help.
    p.getValueTreeState().getParameter ("glide")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;

    // The message thread waits for the host thread without dispatching anything.
    std::thread host ([&] { state = stateOf (p); });
    const auto start = std::chrono::steady_clock::now();
    // If the state call waited for the message thread without a limit, each thread would wait for
    // the other and this line would never return.
    host.join();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_LT (waited, std::chrono::seconds (20)); // a watchdog: the bound itself is 2 s
    // Giving up the wait must still produce a state: an empty block would mean that the host lost
    // the instrument.
    ASSERT_GT (state.getSize(), 0u);
    Processor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (parameter (restored, "glide"), parameter (p, "glide"), 1.0e-6f);
}
} // namespace

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/SoundFontReader.h"
#include "support/Sf2Builder.h"
#include "support/ScopedTempFolder.h"

#include <cmath>
#include <optional>

namespace
{
using Zone = Sf2Builder::Zone;

// Generator numbers of the SoundFont 2 format.
constexpr uint16_t pan = 17, keyRange = 43, velocityRange = 44, attenuation = 48, coarseTune = 51, fineTune = 52,
                   sampleModes = 54, rootKey = 58;

constexpr double twoPi = 6.283185307179586;

// A sine of `frames` frames at the given peak in 16-bit steps.
Sf2Builder::Sample tone (const std::string& name, int frames = 1000, int peak = 16384)
{
    Sf2Builder::Sample sample;
    sample.name = name;

    for (int i = 0; i < frames; ++i)
        sample.data.push_back ((int16_t) std::lround (peak * std::sin (twoPi * i / 50.0)));

    return sample;
}

// One preset over one instrument over one sample, with the generators of each level's global and
// own zone (an empty global zone is left out).
Sf2Builder oneZoneBank (Zone presetGlobal, Zone presetOwn, Zone instrumentGlobal, Zone instrumentOwn,
                        Sf2Builder::Sample sample)
{
    Sf2Builder bank;
    bank.samples = { std::move (sample) };

    Sf2Builder::Instrument instrument { "Instrument", {} };

    if (! instrumentGlobal.empty())
        instrument.zones.push_back (instrumentGlobal);

    instrumentOwn.push_back (Sf2Builder::sampleId (0));
    instrument.zones.push_back (instrumentOwn);

    Sf2Builder::Preset preset { "Preset", {} };

    if (! presetGlobal.empty())
        preset.zones.push_back (presetGlobal);

    presetOwn.push_back (Sf2Builder::instrument (0));
    preset.zones.push_back (presetOwn);

    bank.instruments = { instrument };
    bank.presets = { preset };
    return bank;
}

std::shared_ptr<juce::AudioBuffer<float>> silence (int frames)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, frames);
    buffer->clear();
    return buffer;
}

size_t findTag (const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* data = static_cast<const char*> (bytes.getData());

    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, tag, 4) == 0)
            return i;

    ADD_FAILURE() << "no " << tag << " in the bank";
    return 0;
}

void putU16 (juce::MemoryBlock& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = (char) (value & 0xff);
    bytes[offset + 1] = (char) (value >> 8);
}

void putU32 (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    putU16 (bytes, offset, (uint16_t) (value & 0xffff));
    putU16 (bytes, offset + 2, (uint16_t) (value >> 16));
}

uint32_t getU32 (const juce::MemoryBlock& bytes, size_t offset)
{
    const auto* b = static_cast<const uint8_t*> (bytes.getData()) + offset;
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
}

// What a test compares to show that a refused load left the instrument alone.
struct ZoneSnapshot
{
    juce::String name;
    const juce::AudioBuffer<float>* buffer;
    bool inUse;
    int root, low, high;
    float gain;

    bool operator== (const ZoneSnapshot&) const = default;
};

class SoundFontLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-soundfont");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const juce::MemoryBlock& bytes, const juce::String& name = "bank.sf2")
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File write (const Sf2Builder& bank, const juce::String& name = "bank.sf2") { return write (bank.build(), name); }

    float parameter (const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    std::vector<ZoneSnapshot> snapshotZones()
    {
        std::vector<ZoneSnapshot> result;

        for (auto* z : p.zones)
            result.push_back ({ z->zoneName, z->sampleBuffer.get(), z->inUse, z->rootKey, z->lowKey, z->highKey,
                                z->zoneGain });

        return result;
    }

    int zonesInUse()
    {
        int count = 0;

        for (auto* z : p.zones)
            count += z->inUse ? 1 : 0;

        return count;
    }

    // Renders `blocks` blocks of 512 frames at 44.1 kHz into one mono signal (left channel).
    std::vector<float> render (juce::MidiBuffer midi, int blocks)
    {
        std::vector<float> heard;
        juce::AudioBuffer<float> block (2, 512);

        for (int b = 0; b < blocks; ++b)
        {
            block.clear();
            p.processBlock (block, midi);
            midi.clear();
            heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }

        return heard;
    }

    bool stillSounding()
    {
        render ({}, 2);

        for (int i = 0; i < p.getSynth().getNumVoices(); ++i)
            if (p.getSynth().getVoice (i)->isVoiceActive())
                return true;

        return false;
    }

    ZUVBrovSamplerAudioProcessor p;
    juce::File folder;
};

//==============================================================================
TEST_F (SoundFontLoading, GeneratorsOfBothLevelsResolveIntoTheZone)
{
    struct Expected
    {
        float tune = 0.0f, gain = 1.0f, pan = 0.0f;
        int root = 70, lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
        bool loop = false;
    };

    struct Case
    {
        const char* what;
        Zone presetGlobal, presetOwn, instrumentGlobal, instrumentOwn;
        Expected expected;
        uint8_t pitchKey = 70;
        uint32_t loopEnd = 900;
    };

    using B = Sf2Builder;
    const Case cases[] = {
        { "nothing set", {}, {}, {}, {}, {} },
        { "coarse -1 with fine 50", {}, {}, {}, { B::amount (coarseTune, -1), B::amount (fineTune, 50) }, { .tune = -50.0f } },
        { "coarse 30 clamps", {}, {}, {}, { B::amount (coarseTune, 30) }, { .tune = 2400.0f } },
        { "attenuation 60 cB", {}, {}, {}, { B::amount (attenuation, 60) }, { .gain = 0.5011872f } },
        { "attenuation 999 cB", {}, {}, {}, { B::amount (attenuation, 999) }, { .gain = (float) std::pow (10.0, -4.995) } },
        { "attenuation 1000 cB", {}, {}, {}, { B::amount (attenuation, 1000) }, { .gain = 0.0f } },
        { "attenuation 1500 cB", {}, {}, {}, { B::amount (attenuation, 1500) }, { .gain = 0.0f } },
        { "negative attenuation", {}, {}, {}, { B::amount (attenuation, -200) }, { .gain = 1.0f } },
        { "pan -250", {}, {}, {}, { B::amount (pan, -250) }, { .pan = -0.5f } },
        { "pans of both levels add and clamp", {}, { B::amount (pan, 300) }, {}, { B::amount (pan, 400) }, { .pan = 1.0f } },
        { "sample modes 1 loop", {}, {}, {}, { B::amount (sampleModes, 1) }, { .loop = true } },
        { "sample modes 3 loop", {}, {}, {}, { B::amount (sampleModes, 3) }, { .loop = true } },
        { "sample modes 2 do not loop", {}, {}, {}, { B::amount (sampleModes, 2) }, {} },
        { "a loop past the sample's end is none", {}, {}, {}, { B::amount (sampleModes, 1) }, {}, 70, 1001 },
        { "sample modes of the instrument's global zone", {}, {}, { B::amount (sampleModes, 1) }, {}, { .loop = true } },
        { "the overriding root key wins", {}, {}, {}, { B::amount (rootKey, 50) }, { .root = 50 } },
        { "a root key of 200 is absent", {}, {}, {}, { B::amount (rootKey, 200) }, {} },
        { "a root key of -1 is absent", {}, {}, {}, { B::amount (rootKey, -1) }, {} },
        { "the global root key", {}, {}, { B::amount (rootKey, 40) }, {}, { .root = 40 } },
        { "an own root key beats the global one", {}, {}, { B::amount (rootKey, 40) }, { B::amount (rootKey, 45) }, { .root = 45 } },
        { "an unpitched sample roots at 60", {}, {}, {}, {}, { .root = 60 }, 255 },
        { "an own generator replaces the instrument's global one", {}, {},
          { B::amount (attenuation, 100), B::amount (coarseTune, 2) }, { B::amount (attenuation, 60) },
          { .tune = 200.0f, .gain = 0.5011872f } },
        { "an own generator replaces the preset's global one", { B::amount (pan, 100) }, { B::amount (pan, 200) }, {}, {},
          { .pan = 0.4f } },
        { "the preset level adds to the instrument level",
          {}, { B::amount (attenuation, 60), B::amount (coarseTune, 1), B::amount (pan, 100) },
          {}, { B::amount (attenuation, 60), B::amount (fineTune, 10), B::amount (pan, 100) },
          { .tune = 110.0f, .gain = 0.2511886f, .pan = 0.4f } },
        { "ranges of both levels intersect",
          {}, { B::range (keyRange, 40, 80), B::range (velocityRange, 10, 100) },
          {}, { B::range (keyRange, 60, 100), B::range (velocityRange, 50, 127) },
          { .lowKey = 60, .highKey = 80, .lowVelocity = 50, .highVelocity = 100 } },
        { "an own range replaces the global one", { B::range (keyRange, 0, 50) }, { B::range (keyRange, 60, 90) },
          { B::range (keyRange, 0, 70) }, {}, { .lowKey = 60, .highKey = 70 } },
        { "range bytes above 127 read as 127", {}, {}, {}, { B::range (keyRange, 100, 200) }, { .lowKey = 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto sample = tone ("SINE");
        sample.pitchKey = c.pitchKey;
        sample.loopStart = 100;
        sample.loopEnd = c.loopEnd;
        sample.rate = 32000;

        ASSERT_TRUE (p.loadSample (write (oneZoneBank (c.presetGlobal, c.presetOwn, c.instrumentGlobal, c.instrumentOwn,
                                                       sample)),
                                   true))
            << p.getStatusText();

        const auto& z = *p.zones[0];
        const auto& e = c.expected;
        EXPECT_EQ (zonesInUse(), 1);
        EXPECT_EQ (z.zoneName, "SINE");
        EXPECT_EQ (z.sourceRate, 32000.0);
        EXPECT_EQ (z.sampleBuffer->getNumSamples(), 1000);
        EXPECT_FLOAT_EQ (z.zoneTune, e.tune);
        EXPECT_NEAR (z.zoneGain, e.gain, 1.0e-6f);
        EXPECT_FLOAT_EQ (z.zonePan, e.pan);
        EXPECT_EQ (z.rootKey, e.root);
        EXPECT_EQ (z.lowKey, e.lowKey);
        EXPECT_EQ (z.highKey, e.highKey);
        EXPECT_EQ (z.lowVelocity, e.lowVelocity);
        EXPECT_EQ (z.highVelocity, e.highVelocity);
        EXPECT_EQ (z.nativeLoopEnabled, e.loop);
        EXPECT_DOUBLE_EQ (z.nativeLoopStart, e.loop ? 0.1 : 0.0);
        EXPECT_DOUBLE_EQ (z.nativeLoopEnd, e.loop ? 0.9 : 1.0);
    }
}

TEST_F (SoundFontLoading, ZonesItCannotPlayAreSkippedAndOneSampleIsDecodedOnce)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    auto rom = tone ("ROM");
    rom.type = 0x8001;
    auto compressed = tone ("COMPRESSED");
    compressed.type = 0x0011;
    auto pastEnd = tone ("PAST END");
    pastEnd.endShift = 100000;
    auto empty = tone ("EMPTY");
    empty.endShift = -1000;
    bank.samples = { tone ("A"), rom, compressed, pastEnd, empty, tone ("B") };

    // Index 6 is the terminal sample header; 65535 would be -1 read as signed.
    bank.instruments = { { "Instrument",
                           { { B::sampleId (0) }, { B::sampleId (1) }, { B::sampleId (2) }, { B::sampleId (3) },
                             { B::sampleId (4) }, { B::sampleId (6) }, { B::sampleId (65535) },
                             { B::range (keyRange, 0, 10), B::sampleId (5) }, { B::sampleId (5) } } } };

    // Instrument 1 is the terminal header. The zone without an instrument is not the first, so it
    // is no global zone and its range applies to nothing.
    bank.presets = { { "Preset",
                       { { B::range (keyRange, 20, 127), B::instrument (0) }, { B::instrument (65535) },
                         { B::instrument (1) }, { B::range (keyRange, 0, 0) }, { B::instrument (0) } } } };

    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();

    struct Expected { const char* name; int low, high; };
    const Expected expected[] = { { "A", 20, 127 }, { "B", 20, 127 }, { "A", 0, 127 }, { "B", 0, 10 }, { "B", 0, 127 } };

    ASSERT_EQ (zonesInUse(), 5);

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (p.zones[i]->zoneName, expected[i].name);
        EXPECT_EQ (p.zones[i]->lowKey, expected[i].low);
        EXPECT_EQ (p.zones[i]->highKey, expected[i].high);
    }

    EXPECT_EQ (p.zones[0]->sampleBuffer, p.zones[2]->sampleBuffer);
    EXPECT_EQ (p.zones[1]->sampleBuffer, p.zones[3]->sampleBuffer);
    EXPECT_EQ (p.zones[1]->sampleBuffer, p.zones[4]->sampleBuffer);
    EXPECT_NE (p.zones[0]->sampleBuffer, p.zones[1]->sampleBuffer);
}

TEST_F (SoundFontLoading, SamplesArePeakNormalisedToMinus3dBFSUnlessSilent)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    auto silent = tone ("SILENT");
    std::fill (silent.data.begin(), silent.data.end(), (int16_t) 0);
    auto fullScale = tone ("FULL");
    fullScale.data[7] = -32768;
    bank.samples = { tone ("HALF", 1000, 16384), silent, fullScale };
    bank.instruments = { { "Instrument", { { B::sampleId (0) }, { B::sampleId (1) }, { B::sampleId (2) } } } };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };

    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();

    for (size_t zone = 0; zone < 3; ++zone)
    {
        SCOPED_TRACE (zone);
        const auto& source = bank.samples[zone].data;
        const auto& loaded = *p.zones[zone]->sampleBuffer;
        int peak = 0;

        for (auto v : source)
            peak = std::max (peak, std::abs ((int) v));

        const float scale = peak > 0 ? 0.70794576f / ((float) peak / 32768.0f) : 1.0f;
        ASSERT_EQ (loaded.getNumChannels(), 1);
        ASSERT_EQ (loaded.getNumSamples(), (int) source.size());

        for (int i = 0; i < loaded.getNumSamples(); ++i)
            ASSERT_NEAR (loaded.getSample (0, i), source[(size_t) i] / 32768.0f * scale, 1.0e-6f) << "frame " << i;
    }

    // A peak of 0.5 is scaled by about 1.4159.
    bank.samples[0].data = { 0, 16384, -8192 };
    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();
    EXPECT_NEAR (p.zones[0]->sampleBuffer->getSample (0, 1) / 0.5f, 1.41589f, 1.0e-5f);
}

TEST_F (SoundFontLoading, APresetOf200ZonesGivesItsFirst160)
{
    Sf2Builder bank;
    Sf2Builder::Instrument instrument { "Many", {} };

    for (int i = 0; i < 200; ++i)
    {
        bank.samples.push_back (tone ("S" + std::to_string (i), 10));
        instrument.zones.push_back ({ Sf2Builder::sampleId (i) });
    }

    bank.instruments = { instrument };
    bank.presets = { { "Preset", { { Sf2Builder::instrument (0) } } } };

    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();
    EXPECT_EQ (zonesInUse(), 160);

    for (int i = 0; i < 160; ++i)
        EXPECT_EQ (p.zones[(size_t) i]->zoneName, "S" + juce::String (i));
}

TEST_F (SoundFontLoading, ALoadReplacesTheInstrumentSelectsZoneOneAndNamesThePreset)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    auto low = tone ("LOW");
    low.pitchKey = 48;
    bank.samples = { low, tone ("HIGH") };
    bank.instruments = { { "Instrument", { { B::range (keyRange, 0, 59), B::sampleId (0) },
                                           { B::range (keyRange, 60, 127), B::sampleId (1) } } } };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };

    p.installSampleInZone (10, silence (100), 44100.0, {}, "OLD");
    p.selectZone (10);
    p.presetMakeupGain.store (2.0f);
    p.parameters.state.setProperty ("presetPath", "/somewhere/preset.p3ie", nullptr);

    const auto file = write (bank, " My Bank .sf2");
    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();

    EXPECT_EQ (zonesInUse(), 2);
    EXPECT_FALSE (p.zones[10]->inUse);
    EXPECT_EQ (p.zones[10]->zoneName, "ZONE 11");
    EXPECT_EQ (p.selectedZone.load(), 0);
    EXPECT_EQ (p.currentSampleBuffer, p.zones[0]->sampleBuffer);
    EXPECT_EQ (p.presetName, "My Bank");
    EXPECT_EQ (parameter ("rootNote"), 48.0f);
    EXPECT_EQ (p.zones[1]->rootKey, 60); // not the automatic key map's
    EXPECT_EQ (p.zones[1]->lowKey, 60);
    EXPECT_EQ (p.zones[0]->sourceFile, file);
    EXPECT_EQ (p.presetMakeupGain.load(), 1.0f);
    EXPECT_EQ (p.parameters.state.getProperty ("presetPath").toString(), "");
    EXPECT_EQ (p.getStatusText(), "");
}

TEST_F (SoundFontLoading, ABankNamedForTheStageKeyboardLoadsItsFixedInstrumentEverywhere)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    bank.samples = { tone ("STRINGS"), tone ("PIANO") };
    bank.instruments = { { "Strings", { { B::sampleId (0) } } }, { "grand imperial mid", { { B::sampleId (1) } } } };
    bank.presets = { { "Preset", { { B::range (keyRange, 0, 59), B::instrument (0) },
                                   { B::range (keyRange, 60, 127), B::instrument (0) } } } };

    auto withoutPiano = bank;
    withoutPiano.instruments[1].name = "Organ";

    struct Case { const char* fileName; const Sf2Builder* bank; const char* zoneName; const char* presetName; };
    const Case cases[] = {
        { "My NORD stage 2 Pianos.sf2", &bank, "PIANO", "Grand Imperial MID" },
        { "Nord Stage 2.sf2", &withoutPiano, "STRINGS", "Nord Stage 2" },
        { "Nord Stage 3.sf2", &bank, "STRINGS", "Nord Stage 3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        ASSERT_TRUE (p.loadSample (write (*c.bank, c.fileName), true)) << p.getStatusText();
        EXPECT_EQ (zonesInUse(), 2);
        EXPECT_EQ (p.zones[0]->zoneName, c.zoneName);
        EXPECT_EQ (p.zones[1]->zoneName, c.zoneName);
        EXPECT_EQ (p.zones[1]->lowKey, 60);
        EXPECT_EQ (p.presetName, c.presetName);
    }
}

//==============================================================================
// Nests `depth` lists inside the bank, around nothing.
juce::MemoryBlock nestedLists (int depth)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 12 * depth);
    out.write ("sfbk", 4);

    for (int level = 0; level < depth; ++level)
    {
        out.write ("LIST", 4);
        out.writeInt (4 + 12 * (depth - level - 1));
        out.write ("deep", 4);
    }

    return out.getMemoryBlock();
}

TEST_F (SoundFontLoading, DamagedBanksAreRefusedAndLeaveTheInstrumentPlaying)
{
    using B = Sf2Builder;
    auto valid = oneZoneBank ({}, {}, {}, {}, tone ("SINE"));
    auto odd = valid;
    odd.oddSampleData = true;
    auto noPreset = valid;
    noPreset.presets.clear();
    auto onlyEndOfPresets = valid;
    onlyEndOfPresets.presets[0].name = "EOP";
    auto unplayable = valid;
    unplayable.samples[0].type = 0x8001;

    const auto bytes = valid.build();

    const auto patched = [&bytes] (auto&& change)
    {
        auto copy = bytes;
        change (copy);
        return copy;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        const char* message;
    };

    const Case cases[] = {
        { "an odd-sized sample chunk", odd.build(), "odd size" },
        { "no preset header but the terminal one", noPreset.build(), "\"phdr\" chunk is missing or has a size of 38" },
        { "no preset but ones named as the terminal one", onlyEndOfPresets.build(), "holds no preset" },
        { "no sample it can play", unplayable.build(), "no sample it can play" },
        { "another kind of RIFF file", patched ([] (auto& b) { std::memcpy (b.begin() + 8, "WAVE", 4); }), "not a SoundFont 2" },
        { "a file cut short", patched ([] (auto& b) { b.setSize (b.getSize() * 3 / 5); }), "shorter than its header says" },
        { "a chunk longer than its list", patched ([] (auto& b) { putU32 (b, findTag (b, "pbag") + 4, 1000); }),
          "do not fit together" },
        { "three stray bytes at the end",
          patched ([] (auto& b) { b.append ("\0\0\0", 3); putU32 (b, 4, getU32 (b, 4) + 3); }), "do not fit together" },
        { "lists nested six deep", nestedLists (6), "do not fit together" },
        { "no sample headers", patched ([] (auto& b) { std::memcpy (b.begin() + findTag (b, "shdr"), "shdX", 4); }),
          "\"shdr\" chunk is missing" },
        { "a preset whose zones run backwards", patched ([] (auto& b) { putU16 (b, findTag (b, "phdr") + 8 + 24, 2); }),
          "first preset" },
        { "an instrument whose zones run backwards", patched ([] (auto& b) { putU16 (b, findTag (b, "inst") + 8 + 20, 3); }),
          "instrument \"Instrument\"" },
    };

    p.prepareToPlay (44100.0, 512);
    ASSERT_TRUE (p.installSampleInZone (0, silence (441000), 44100.0, {}, "PLAYING"));
    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    render (noteOn, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = snapshotZones();
        p.presetMakeupGain.store (2.0f);
        p.parameters.state.setProperty ("presetPath", "kept", nullptr);

        EXPECT_FALSE (p.loadSample (write (c.file), true));
        EXPECT_TRUE (p.getStatusText().contains (c.message)) << p.getStatusText();
        EXPECT_TRUE (snapshotZones() == before);
        EXPECT_EQ (p.presetMakeupGain.load(), 2.0f);
        EXPECT_EQ (p.parameters.state.getProperty ("presetPath").toString(), "kept");
        EXPECT_TRUE (stillSounding());
    }
}

// A reader that trusted any size would read outside the bytes of some cut; under AddressSanitizer
// that fails loudly. Each cut is tried as it is and with its RIFF header made to agree with it, so
// the chunk walk itself meets the cut.
TEST (SoundFontReader, EveryCutOfABankIsRefusedWithoutReadingPastIt)
{
    using B = Sf2Builder;
    auto bank = oneZoneBank ({}, { B::range (keyRange, 10, 20) }, {}, { B::amount (sampleModes, 1) }, tone ("SINE", 20));
    const auto bytes = bank.build();
    ASSERT_TRUE (readSoundFont (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), {}));

    for (size_t size = 0; size < bytes.getSize(); ++size)
    {
        for (const bool headerAgrees : { false, true })
        {
            // An exact copy, so reading one byte too far lands outside the allocation.
            std::vector<uint8_t> cut (static_cast<const uint8_t*> (bytes.getData()),
                                      static_cast<const uint8_t*> (bytes.getData()) + size);

            if (headerAgrees && size >= 8)
            {
                const auto riffSize = (uint32_t) size - 8;
                std::memcpy (cut.data() + 4, &riffSize, 4); // little-endian machine
            }

            const auto read = readSoundFont (cut.data(), cut.size(), {});
            EXPECT_FALSE (read) << size << " bytes";
            EXPECT_TRUE (read.error.isNotEmpty());
        }
    }
}

//==============================================================================
juce::File sharedData (const char* path) { return juce::File (ZUV_SHARED_DATA).getChildFile (path); }

// TinySoundFont's example bank: its first preset, "Piano", is the instrument "Piano 3" of ten
// zones split by key, 22050 Hz samples that all loop.
TEST_F (SoundFontLoading, TheSmallExampleBankLoadsItsPianoPreset)
{
    const auto file = sharedData ("sf2/florestan-subset.sf2");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();

    struct Expected { const char* name; int low, high, root, attenuation; uint32_t start, end, loopStart, loopEnd; };
    const Expected expected[] = {
        { "PIANO36", 0, 45, 36, 61, 85131, 98834, 97120, 98802 },
        { "PIANO41", 46, 50, 41, 56, 98866, 112000, 109696, 111968 },
        { "PIANO48", 51, 57, 48, 61, 112032, 123231, 121345, 123199 },
        { "PIANO56", 58, 66, 56, 61, 123263, 133091, 131572, 133059 },
        { "PIANO64", 67, 74, 64, 61, 133123, 143670, 142299, 143638 },
        { "PIANO73", 75, 81, 73, 51, 143702, 151321, 149896, 151289 },
        { "PIANO78", 82, 88, 78, 58, 151353, 159053, 157800, 159021 },
        { "PIANO84", 89, 95, 84, 51, 159085, 166461, 165061, 166429 },
        { "PIANO92", 96, 104, 92, 51, 166493, 172966, 171885, 172934 },
        { "PIANOA3", 105, 127, 103, 51, 172998, 177871, 177684, 177839 },
    };

    EXPECT_EQ (zonesInUse(), 10);
    EXPECT_EQ (p.presetName, "florestan-subset");
    EXPECT_EQ (parameter ("rootNote"), 36.0f);

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        const auto& z = *p.zones[i];
        const double length = e.end - e.start;
        SCOPED_TRACE (e.name);
        EXPECT_EQ (z.zoneName, e.name);
        EXPECT_EQ (z.lowKey, e.low);
        EXPECT_EQ (z.highKey, e.high);
        EXPECT_EQ (z.rootKey, e.root);
        EXPECT_EQ (z.sourceRate, 22050.0);
        EXPECT_EQ (z.sampleBuffer->getNumSamples(), (int) length);
        EXPECT_NEAR (z.zoneGain, std::pow (10.0, -e.attenuation / 200.0), 1.0e-6);
        EXPECT_EQ (z.zoneTune, 0.0f);
        EXPECT_TRUE (z.nativeLoopEnabled);
        EXPECT_DOUBLE_EQ (z.nativeLoopStart, (e.loopStart - e.start) / length);
        EXPECT_DOUBLE_EQ (z.nativeLoopEnd, (e.loopEnd - e.start) / length);
        EXPECT_NEAR (z.sampleBuffer->getMagnitude (0, 0, (int) length), 0.70794576f, 1.0e-6f);
    }
}

// Fundamental frequency by the YIN method (cumulative-mean-normalised difference), over 4096
// frames from `data`; robust to the strong harmonics of real instruments.
double measurePitch (const float* data, double rate)
{
    constexpr int window = 4096;
    const int maxLag = (int) (rate / 80.0);
    std::vector<double> difference ((size_t) maxLag + 2, 0.0);
    double runningSum = 0.0;

    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        for (int i = 0; i < window; ++i)
            difference[(size_t) lag] += juce::square ((double) data[i] - data[i + lag]);

        runningSum += difference[(size_t) lag];
        difference[(size_t) lag] *= lag / runningSum;
    }

    for (int lag = 2; lag <= maxLag; ++lag)
    {
        if (difference[(size_t) lag] < 0.15 && difference[(size_t) lag] <= difference[(size_t) lag + 1])
        {
            const double a = difference[(size_t) lag - 1], b = difference[(size_t) lag], c = difference[(size_t) lag + 1];
            const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
            return rate / (lag + shift);
        }
    }

    return 0.0;
}

// Debian's General MIDI bank (package timgm6mb-soundfont): its first preset is "Flute TB", ten
// zones of 22500 Hz flute samples; zone 2 ("FluteE5", keys 61..65) has its root at key 64.
TEST_F (SoundFontLoading, TheGeneralMidiBankFromDebianLoadsItsFirstPresetAndPlays)
{
    const juce::File file ("/usr/share/sounds/sf2/TimGM6mb.sf2");

    if (! file.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is missing: install the Debian package timgm6mb-soundfont";

    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();
    EXPECT_EQ (zonesInUse(), 10);
    EXPECT_EQ (p.presetName, "TimGM6mb");

    const auto& flute = *p.zones[1];
    ASSERT_EQ (flute.zoneName, "FluteE5");
    EXPECT_EQ (flute.lowKey, 61);
    EXPECT_EQ (flute.highKey, 65);
    EXPECT_EQ (flute.rootKey, 64);
    EXPECT_EQ (flute.sourceRate, 22500.0);

    // The sample's own pitch, measured in its middle at its own rate; it drifts by about 1 %
    // over the sample.
    const auto& sample = *flute.sampleBuffer;
    ASSERT_GT (sample.getNumSamples(), 10000);
    const double samplePitch = measurePitch (sample.getReadPointer (0, sample.getNumSamples() / 2), 22500.0);
    EXPECT_NEAR (samplePitch, 329.6, 329.6 * 0.06) << "about E above middle C";

    p.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 1.0f), 0);
    const auto heard = render (midi, 40);
    const std::vector<float> body (heard.begin() + 8192, heard.end());

    float peak = 0.0f;

    for (auto s : body)
        peak = std::max (peak, std::abs (s));

    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (peak, 1.0f);
    EXPECT_NEAR (measurePitch (body.data(), 44100.0) / samplePitch, 1.0, 0.01);
}
} // namespace

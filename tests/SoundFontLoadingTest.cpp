/*
 * Builds small SoundFont 2 banks in memory, saves them to a private temporary folder and loads
 * them into a sampler processor, then compares the resulting zones, status text and rendered sound
 * with values worked out by hand. The fixture owns the processor and the folder, so a test with
 * several cases loads bank after bank into the same instance, and each load has to replace what
 * the one before left. Damaged banks come from patching the bytes of a valid one, and a refused
 * load has to leave the zones and the sounding note as they were. The zone-limiting function and
 * the bank reader are also called directly, without a processor. The last tests load real banks
 * and measure pitch against the sample data itself.
 */
#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "presets/SoundFontReader.h"
#include "support/RenderedNote.h"
#include "support/Sf2Builder.h"
#include "support/ScopedTempFolder.h"
#include "support/SignalMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

    // One cycle takes 50 frames, so the crest falls at frame 12.5, between two samples. With a
    // peak of 16384 the largest stored value is therefore 16352 (frame 12), which is why the
    // normalisation test measures the peak from the data instead of using the argument.
    for (int i = 0; i < frames; ++i)
        sample.data.push_back ((int16_t) std::lround (peak * std::sin (twoPi * i / 50.0)));

    return sample;
}

// A sine of `frequency` Hz at half scale, `frames` frames recorded at `rate`.
Sf2Builder::Sample sine (const std::string& name, double frequency, uint32_t rate, int frames)
{
    Sf2Builder::Sample sample;
    sample.name = name;
    sample.rate = rate;

    // The phase advances by frequency / rate cycles per frame, so 480 Hz at 48000 takes 100 frames
    // a cycle. The caller picks a frame count or loop that suits the cycle length.
    for (int i = 0; i < frames; ++i)
        sample.data.push_back ((int16_t) std::lround (16384.0 * std::sin (twoPi * frequency * i / rate)));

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

    // A global zone is recognised by being first in its list and lacking the closing sample or
    // instrument generator, so it has to go in before the own zone.
    if (! instrumentGlobal.empty())
        instrument.zones.push_back (instrumentGlobal);

    // The sample generator ends a zone in the SoundFont format, so it is appended after the case's
    // own generators. The zones are taken by value, which leaves the case tables unchanged.
    instrumentOwn.push_back (Sf2Builder::sampleId (0));
    instrument.zones.push_back (instrumentOwn);

    Sf2Builder::Preset preset { "Preset", {} };

    if (! presetGlobal.empty())
        preset.zones.push_back (presetGlobal);

    // The preset level follows the same rule, with the instrument generator as the closing one.
    presetOwn.push_back (Sf2Builder::instrument (0));
    preset.zones.push_back (presetOwn);

    bank.instruments = { instrument };
    bank.presets = { preset };
    return bank;
}

// A new AudioBuffer does not zero its memory, so without clear() the frames would hold arbitrary
// values.
std::shared_ptr<juce::AudioBuffer<float>> silence (int frames)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, frames);
    buffer->clear();
    return buffer;
}

// Scans byte by byte instead of walking chunks and returns the first match, so the tag must not
// occur earlier in the bank, for instance inside a name. The result is the offset of the tag
// itself: the size field is 4 bytes on and the data 8. A missing tag records a failure and gives
// 0. Writing the bound as i + 4 <= size avoids the unsigned wrap that size - 4 would have on a
// tiny block.
size_t findTag (const juce::MemoryBlock& bytes, const char* tag)
{
    const auto* data = static_cast<const char*> (bytes.getData());

    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, tag, 4) == 0)
            return i;

    ADD_FAILURE() << "no " << tag << " in the bank";
    return 0;
}

// RIFF numbers are little-endian, so the low byte comes first: 0x1234 is stored as 34 12.
void putU16 (juce::MemoryBlock& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = (char) (value & 0xff);
    bytes[offset + 1] = (char) (value >> 8);
}

// The low half goes first, which together with putU16 gives the byte order that getU32 reads back.
void putU32 (juce::MemoryBlock& bytes, size_t offset, uint32_t value)
{
    putU16 (bytes, offset, (uint16_t) (value & 0xffff));
    putU16 (bytes, offset + 2, (uint16_t) (value >> 16));
}

// Reads through uint8_t because a plain char may be signed, and a byte such as 0xff would then
// spread ones over the upper bits. The top byte is widened to unsigned before the shift so that it
// cannot run into the sign bit of an int.
uint32_t getU32 (const juce::MemoryBlock& bytes, size_t offset)
{
    const auto* b = static_cast<const uint8_t*> (bytes.getData()) + offset;
    return b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t) b[3] << 24);
}

// What a test compares to show that a refused load left the instrument alone.
struct ZoneSnapshot
{
    juce::String name;
    // Compared by address, not by content, so replacing the audio with an equal copy in another
    // buffer counts as a change. The pointer does not keep the buffer alive.
    const juce::AudioBuffer<float>* buffer;
    bool inUse;
    int root, low, high;
    float gain;

    // Compares member by member in the order declared, the gain exactly, since a refused load must
    // not even recompute it.
    bool operator== (const ZoneSnapshot&) const = default;
};

// GoogleTest constructs a new fixture for each test, so processor and folder are not shared
// between tests, while the cases inside one test do share them.
class SoundFontLoading : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test writes banks into a folder
    // that does not exist.
    void SetUp() override
    {
        folder = makePrivateTempFolder ("zuv-soundfont");
        ASSERT_TRUE (folder.createDirectory());
    }

    // Runs even when the test body stopped at a failed ASSERT, so the banks written so far are
    // removed then too.
    void TearDown() override { folder.deleteRecursively(); }

    // The default name makes successive cases overwrite the same path, so each load has to read
    // the file again to see the new bank. A failed write is recorded but the file is still
    // returned, and the load that follows then fails as well.
    juce::File write (const juce::MemoryBlock& bytes, const juce::String& name = "bank.sf2")
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File write (const Sf2Builder& bank, const juce::String& name = "bank.sf2") { return write (bank.build(), name); }

    // getRawParameterValue gives a null pointer for an unknown id and the result is dereferenced
    // directly, so the id must be one the processor declares.
    float parameter (const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

    // Takes in the unused zones too, in zone order, so comparing two snapshots also notices a zone
    // that was switched on or moved.
    std::vector<ZoneSnapshot> snapshotZones()
    {
        std::vector<ZoneSnapshot> result;

        for (auto* z : p.getZones())
            result.push_back ({ z->zoneName, z->sampleBuffer.get(), z->inUse, z->rootKey, z->lowKey, z->highKey,
                                z->zoneGain });

        return result;
    }

    int zonesInUse()
    {
        int count = 0;

        for (auto* z : p.getZones())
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
            // The events belong to the first block. Left in place they would be sent again every
            // 512 frames and restart the note.
            midi.clear();
            heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
        }

        return heard;
    }

    // Renders 1024 frames before looking, so a voice that was told to stop and ends within about
    // 23 ms is not taken for a playing one. It looks at voice activity and not at the signal,
    // which lets it work with a silent sample. The processor must have been prepared first.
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
    // The defaults are what a zone without generators resolves to, so a case names just the fields
    // its generators change. The root of 70 is the default pitch key of the case's sample.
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
        // Differs from 60, the root an unpitched sample falls back to, so the two sources of a
        // root key can be told apart. The value 255 marks a sample as unpitched.
        uint8_t pitchKey = 70;
        // The loop starts at frame 100 of 1000, so 900 is a valid end, while 1001 lies one frame
        // past the sample and must switch the loop off.
        uint32_t loopEnd = 900;
    };

    using B = Sf2Builder;
    // Tune is in cents: coarse -1 with fine 50 gives -100 + 50 = -50, and coarse 30 would be 3000
    // but stops at 2400. Gain is 10^(-cB / 200), so 60 gives 0.5011872, and 60 on both levels
    // makes 120 and 0.2511886. Pan is divided by 500: 300 + 400 would be 1.4 and is held at 1.
    // Within a level an own generator replaces the global one, while the two levels add up, or
    // intersect in the case of ranges.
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

    // The cases run on one processor, so a loop, range or gain left over from the previous bank
    // would show up in the next case.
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

        // Fetched after the load, because these references have to show the zone as this case's
        // bank left it.
        const auto& z = *p.getZone (0);
        const auto& e = c.expected;
        EXPECT_EQ (zonesInUse(), 1);
        EXPECT_EQ (z.zoneName, "SINE");
        EXPECT_EQ (z.sourceRate, 32000.0);
        EXPECT_EQ (z.sampleBuffer->getNumSamples(), 1000);
        EXPECT_FLOAT_EQ (z.zoneTune, e.tune);
        // The tolerance allows for rounding in the power function yet still separates 999 cB, a
        // gain of about 1.01e-5, from the exact 0 expected from 1000 cB on.
        EXPECT_NEAR (z.zoneGain, e.gain, 1.0e-6f);
        EXPECT_FLOAT_EQ (z.zonePan, e.pan);
        EXPECT_EQ (z.rootKey, e.root);
        EXPECT_EQ (z.lowKey, e.lowKey);
        EXPECT_EQ (z.highKey, e.highKey);
        EXPECT_EQ (z.lowVelocity, e.lowVelocity);
        EXPECT_EQ (z.highVelocity, e.highVelocity);
        EXPECT_EQ (z.nativeLoopEnabled, e.loop);
        // Loop points are stored as fractions of the sample length: 100 / 1000 = 0.1 and 900 /
        // 1000 = 0.9. A zone without a loop spans the whole sample, 0 to 1.
        EXPECT_DOUBLE_EQ (z.nativeLoopStart, e.loop ? 0.1 : 0.0);
        EXPECT_DOUBLE_EQ (z.nativeLoopEnd, e.loop ? 0.9 : 1.0);
    }
}

TEST_F (SoundFontLoading, ZonesItCannotPlayAreSkippedAndOneSampleIsDecodedOnce)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    auto rom = tone ("ROM");
    // The type is mono (1) with the ROM bit 0x8000 set, which says that the audio is in a sound
    // chip and not in the file.
    rom.type = 0x8001;
    auto compressed = tone ("COMPRESSED");
    compressed.type = 0x0011;
    auto pastEnd = tone ("PAST END");
    // The whole bank holds six tones of 1000 frames, so an end moved this far lies beyond all its
    // sample data.
    pastEnd.endShift = 100000;
    auto empty = tone ("EMPTY");
    // Moving the end back by the full 1000 frames leaves a sample of no length.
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
    // The preset zone with keys 20..127 yields A and B in that range; the instrument zone with
    // keys 0..10 does not overlap it and drops out. The last preset zone has no range and lets all
    // three playable instrument zones through unchanged. That makes 2 + 3 = 5 zones, in preset
    // order and then instrument order.
    const Expected expected[] = { { "A", 20, 127 }, { "B", 20, 127 }, { "A", 0, 127 }, { "B", 0, 10 }, { "B", 0, 127 } };

    // Fatal, because the loop below reads five zones and the comparisons would mean nothing if
    // they were not all loaded.
    ASSERT_EQ (zonesInUse(), 5);

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (p.getZone (i)->zoneName, expected[i].name);
        EXPECT_EQ (p.getZone (i)->lowKey, expected[i].low);
        EXPECT_EQ (p.getZone (i)->highKey, expected[i].high);
    }

    // Equality here is that of the shared pointers, so it shows that zones over the same sample
    // hold one buffer instead of equal copies. The last check makes sure that different samples
    // are not merged.
    EXPECT_EQ (p.getZone (0)->sampleBuffer, p.getZone (2)->sampleBuffer);
    EXPECT_EQ (p.getZone (1)->sampleBuffer, p.getZone (3)->sampleBuffer);
    EXPECT_EQ (p.getZone (1)->sampleBuffer, p.getZone (4)->sampleBuffer);
    EXPECT_NE (p.getZone (0)->sampleBuffer, p.getZone (1)->sampleBuffer);
}

TEST_F (SoundFontLoading, SamplesArePeakNormalisedToMinus3dBFSUnlessSilent)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    auto silent = tone ("SILENT");
    // With a peak of 0 there is nothing to divide by, so the expected scale is 1 and the zeros
    // stay zeros.
    std::fill (silent.data.begin(), silent.data.end(), (int16_t) 0);
    auto fullScale = tone ("FULL");
    // The lowest 16-bit value has no positive counterpart in 16 bits. Its magnitude is 32768,
    // exactly full scale, so this sample is scaled down by 0.70794576.
    fullScale.data[7] = -32768;
    bank.samples = { tone ("HALF", 1000, 16384), silent, fullScale };
    bank.instruments = { { "Instrument", { { B::sampleId (0) }, { B::sampleId (1) }, { B::sampleId (2) } } } };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };

    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();

    for (size_t zone = 0; zone < 3; ++zone)
    {
        SCOPED_TRACE (zone);
        const auto& source = bank.samples[zone].data;
        const auto& loaded = *p.getZone (zone)->sampleBuffer;
        int peak = 0;

        // Widened to int before abs, because 32768 does not fit into int16_t.
        for (auto v : source)
            peak = std::max (peak, std::abs ((int) v));

        // The target 0.70794576 is 10^(-3 / 20). The tone of nominal peak 16384 really peaks at
        // 16352, or 0.49902, so its scale is about 1.41866 and not the 1.41589 of an exact half.
        const float scale = peak > 0 ? 0.70794576f / ((float) peak / 32768.0f) : 1.0f;
        ASSERT_EQ (loaded.getNumChannels(), 1);
        ASSERT_EQ (loaded.getNumSamples(), (int) source.size());

        for (int i = 0; i < loaded.getNumSamples(); ++i)
            ASSERT_NEAR (loaded.getSample (0, i), source[(size_t) i] / 32768.0f * scale, 1.0e-6f) << "frame " << i;
    }

    // A peak of 0.5 is scaled by about 1.4159.
    bank.samples[0].data = { 0, 16384, -8192 };
    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();
    // Frame 1 is the peak itself, 16384 / 32768 = 0.5, and loads as 0.70794576, so dividing by 0.5
    // gives the scale back.
    EXPECT_NEAR (p.getZone (0)->sampleBuffer->getSample (0, 1) / 0.5f, 1.41589f, 1.0e-5f);
}

// All 200 zones cover every key and velocity, so there are no separate layers to choose between
// and the cut goes by file order. Each zone has a sample of its own, whose name shows which zone
// it came from.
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
        EXPECT_EQ (p.getZone (i)->zoneName, "S" + juce::String (i));
}

TEST_F (SoundFontLoading, TheSampleHeadersPitchCorrectionTunesWhatThePresetPlays)
{
    // The sample is recorded `correction` cents flat of key 60; the header's correction puts it
    // right at every output rate, and the fine tune generator moves on from there.
    struct Case
    {
        double outputRate;
        int correction, fine;
    };

    const Case cases[] = { { 44100.0, -30, 0 }, { 48000.0, -30, 0 }, { 96000.0, -30, 0 }, { 48000.0, 49, -20 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.outputRate) + " Hz, correction " + juce::String (c.correction));
        // The power turns the correction round: with -30 the tone is recorded 2^(30 / 1200) times
        // too high, 30 cents sharp, and the header's -30 brings it back to key 60.
        auto sample = sine ("SINE", renderednote::keyFrequency (60) * std::pow (2.0, -c.correction / 1200.0), 44100, 44100);
        sample.pitchCorrection = (int8_t) c.correction;
        // With a fine tune of 0 the generator is left out altogether, so those cases check the
        // header's correction on its own.
        const Zone own = c.fine != 0 ? Zone { Sf2Builder::amount (fineTune, c.fine) } : Zone {};
        ASSERT_TRUE (p.loadSample (write (oneZoneBank ({}, {}, {}, own, sample)), true)) << p.getStatusText();

        const auto heard = renderednote::play (p, c.outputRate, 60, 100, 0.8, 0.6);
        // The measured stretch runs from 0.1 s to 0.55 s, clear of the start of the note and
        // inside the 0.6 s that are rendered.
        const auto from = (size_t) (0.1 * c.outputRate);
        const auto heardPitch = measureFrequency (heard.data() + from, (int) (0.45 * c.outputRate), c.outputRate);
        // The correction has to cancel completely, so what remains is the generator: 0 cents in
        // three cases and -20 in the last, where ignoring the header would give a clearly
        // different pitch.
        EXPECT_NEAR (renderednote::cents (heardPitch, renderednote::keyFrequency (60)), c.fine, 1.0);
    }
}

// A 0.5 s sine at 48 kHz whose loop (frames 12000..20000) holds whole cycles.
Sf2Builder::Sample loopedSine()
{
    auto sample = sine ("LOOPED", 480.0, 48000, 24000);
    // At 480 Hz and 48 kHz a cycle is 100 frames, so the 8000 frames of the loop hold 80 cycles
    // and the jump back meets the same phase. A loop with a part cycle would click and disturb the
    // measured level.
    sample.loopStart = 12000;
    sample.loopEnd = 20000;
    return sample;
}

TEST_F (SoundFontLoading, SampleModesDecideHowAZonePlaysWhateverThePanelSays)
{
    struct Case
    {
        int sampleModes;
        const char* panelMode;
        renderednote::Shape expected;
    };

    constexpr renderednote::Shape once { false, false }, loopsOn { true, true }, loopsWhileHeld { true, false };
    // Modes 0 and 2 play once even under a looping panel, 1 loops on through the release even
    // under ONCE, and 3 loops while the key is held. The pairs set the panel against the zone, so
    // following the panel would fail at least one case of each mode tested under a contrary
    // setting.
    const Case cases[] = {
        { 0, "ONCE", once }, { 0, "LOOP FORWARD", once }, { 2, "LOOP FORWARD", once },
        { 1, "ONCE", loopsOn }, { 1, "LOOP FORWARD", loopsOn }, { 3, "ONCE", loopsWhileHeld },
        { 3, "LOOP BIDIRECTIONAL", loopsWhileHeld },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("sample modes " + juce::String (c.sampleModes) + " under " + c.panelMode);
        ASSERT_TRUE (p.loadSample (write (oneZoneBank ({}, {}, {}, { Sf2Builder::amount (sampleModes, c.sampleModes) },
                                                       loopedSine())),
                                   true))
            << p.getStatusText();

        // Set after the load, so the panel stands at this mode when the note is rendered, whatever
        // the load did to the parameter.
        renderednote::setChoice (p, "playbackMode", c.panelMode);
        renderednote::expectShape (p, c.expected);
    }
}

TEST_F (SoundFontLoading, ZonesKeepTheirOwnPlaybackModesThroughTheHostState)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    bank.samples = { loopedSine() };
    // Three key ranges over one sample, each with another mode, so a single mode stored for the
    // whole instrument could not reproduce them.
    bank.instruments = { { "Instrument", { { B::range (keyRange, 0, 59), B::amount (sampleModes, 0), B::sampleId (0) },
                                           { B::range (keyRange, 60, 79), B::amount (sampleModes, 1), B::sampleId (0) },
                                           { B::range (keyRange, 80, 127), B::amount (sampleModes, 3), B::sampleId (0) } } } };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };
    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();

    juce::MemoryBlock state;
    p.getStateInformation (state);
    // State and preset file are each read by a new processor, which has nothing from the bank load
    // to fall back on.
    ZUVBrovSamplerAudioProcessor fromState;
    fromState.setStateInformation (state.getData(), (int) state.getSize());

    const auto presetFile = folder.getChildFile ("modes.p3ie");
    ASSERT_TRUE (p.savePreset (presetFile)) << p.getStatusText();
    ZUVBrovSamplerAudioProcessor fromFile;
    ASSERT_TRUE (fromFile.loadPreset (presetFile)) << fromFile.getStatusText();

    for (auto* reopened : { &fromState, &fromFile })
    {
        SCOPED_TRACE (reopened == &fromState ? "host state" : "preset file");
        // The stored numbers are not the sample modes: sample mode 0 becomes playback mode 2
        // (once), 1 becomes 0 (loops on) and 3 becomes 1 (loops while held). The first zone is
        // thus the one without a native loop.
        const int expected[] = { 2, 0, 1 };

        for (size_t z = 0; z < std::size (expected); ++z)
        {
            SCOPED_TRACE (z);
            EXPECT_EQ (reopened->getZone (z)->zonePlaybackMode, expected[z]);
            EXPECT_EQ (reopened->getZone (z)->nativeLoopEnabled, z > 0);
            EXPECT_FALSE (reopened->getZone (z)->akaiPcm);
        }

        // And it plays them: the continuous loop still sounds in the release under the panel's ONCE.
        renderednote::setPlain (*reopened, "release", 1.0f);
        // Key 70 belongs to the middle zone, the one that loops on. The sample lasts 0.5 s at its
        // own pitch and less at this higher key, so sound after 1.3 s can come from the loop
        // alone.
        const auto heard = renderednote::play (*reopened, 48000.0, 70, 100, 1.0, 1.5);
        // The level late in the release is compared with the level early in the note, so the check
        // does not depend on the output gain. The factor 0.01 allows the release to have fallen by
        // up to 40 dB.
        EXPECT_GT (renderednote::rms (heard, 48000.0, 1.3, 1.45), 0.01 * renderednote::rms (heard, 48000.0, 0.05, 0.2));
    }
}

TEST_F (SoundFontLoading, APresetOfThreeVelocityLayersOver360ZonesSoundsAtEveryVelocityOnEveryKey)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    bank.samples = { tone ("SOFT", 4000), tone ("MEDIUM", 4000), tone ("HARD", 4000) };
    Sf2Builder::Instrument instrument { "Layers", {} };
    const std::pair<int, int> layers[] = { { 0, 40 }, { 41, 90 }, { 91, 127 } };

    // Keys 4 to 123 are 120 keys, and three layers make 360 zones. With room for 160, one whole
    // layer fits and two (240) do not, so 240 zones are left out and the remaining layer has to
    // answer at all velocities. Each zone's root is its own key, so every tone plays at its
    // recorded pitch.
    for (int layer = 0; layer < 3; ++layer)
        for (int key = 4; key < 124; ++key)
            instrument.zones.push_back ({ B::range (keyRange, key, key), B::range (velocityRange, layers[layer].first,
                                                                                  layers[layer].second),
                                          B::amount (rootKey, key), B::sampleId (layer) });

    bank.instruments = { instrument };
    bank.presets = { { "Preset", { { B::instrument (0) } } } };
    ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();

    EXPECT_EQ (zonesInUse(), 120);
    EXPECT_TRUE (p.getStatusText().contains ("240 zones")) << p.getStatusText();

    p.prepareToPlay (44100.0, 512);
    // The short release lets a note die away within the three blocks rendered after its note-off,
    // so that it is not heard in the check of the next velocity or key.
    renderednote::setPlain (p, "release", 0.01f);
    juce::AudioBuffer<float> block (2, 512);

    for (int key = 0; key < 128; ++key)
    {
        for (const int velocity : { 20, 64, 127 })
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), 0);
            // The buffer still holds the end of the previous note; clearing it keeps that out of
            // the magnitude measured below.
            block.clear();
            p.processBlock (block, midi);
            // Keys 0..3 and 124..127 have no zone in the bank. They have to stay silent, since
            // making up for the lost layers may widen velocities but not keys.
            const bool covered = key >= 4 && key < 124;
            EXPECT_EQ (block.getMagnitude (0, 0, 512) > 0.01f, covered) << "key " << key << ", velocity " << velocity;

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);

            // The note-off is sent with the first of the three blocks; clearing in the loop's
            // increment keeps it out of the other two and leaves the buffer empty for the next
            // note.
            for (int b = 0; b < 3; ++b, midi.clear())
                p.processBlock (block, midi);
        }
    }
}

TEST_F (SoundFontLoading, TheFirstPresetIsTheLowestBankThenTheLowestProgram)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<uint16_t, uint16_t>> programAndBank; // in file order
        const char* loaded;                                        // the name of its sample
    };

    // The bank number decides before the program: {0, 128} loses to {5, 0} although its program is
    // lower. Equal pairs keep their order in the file, so a sort has to be stable.
    const Case cases[] = {
        { "program 73 listed before program 0", { { 73, 0 }, { 0, 0 } }, "P1" },
        { "a drum bank before a melodic one", { { 0, 128 }, { 5, 0 } }, "P1" },
        { "equal numbers keep file order", { { 3, 0 }, { 3, 0 } }, "P0" },
        { "a single preset", { { 9, 2 } }, "P0" },
    };

    using B = Sf2Builder;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Sf2Builder bank;

        // Preset i reaches sample "P" + i through an instrument of its own, so the loaded zone's
        // name tells which preset was chosen.
        for (size_t i = 0; i < c.programAndBank.size(); ++i)
        {
            const auto name = "P" + std::to_string (i);
            bank.samples.push_back (tone (name));
            bank.instruments.push_back ({ name, { { B::sampleId ((int) i) } } });
            bank.presets.push_back ({ name, { { B::instrument ((int) i) } }, c.programAndBank[i].first,
                                      c.programAndBank[i].second });
        }

        ASSERT_TRUE (p.loadSample (write (bank), true)) << p.getStatusText();
        EXPECT_EQ (zonesInUse(), 1);
        EXPECT_EQ (p.getZone (0)->zoneName, c.loaded);
    }
}

TEST (SoundFontZoneFitting, LeftOutLayersLeaveNoCoveredKeyOrVelocitySilentAndPartNoPair)
{
    // The sample number doubles as an identity: each case numbers its zones by their position in
    // the list, which is what lets the checks below look a zone up in pairs after others were
    // removed.
    const auto zone = [] (int sample, int lowKey, int highKey, int lowVelocity, int highVelocity)
    {
        Sf2Zone z;
        z.sample = sample;
        z.lowKey = lowKey;
        z.highKey = highKey;
        z.lowVelocity = lowVelocity;
        z.highVelocity = highVelocity;
        return z;
    };

    struct Case
    {
        const char* what;
        std::vector<Sf2Zone> zones;
        // Indexed by sample: the entry is the sample of the zone's stereo partner, or -1 for none.
        // Partners point at each other, as in { 1, 0, 3, 2 }.
        std::vector<int> pairs;
        int limit;
        std::vector<int> kept; // samples of the zones kept, in order
        // False where not even one layer fits into the limit, so some keys have to fall silent and
        // the coverage check cannot hold.
        bool coversAll = true;
    };

    // With a limit of 3, a second stereo pair would make 4 zones, so one pair stays and a place
    // remains free. In the last case zones 0, 1 and 2 take three of four places; the pair 3 and 4
    // needs two and is passed over, and zone 5 takes the last one. Key 2 then has no zone left.
    const Case cases[] = {
        { "within the limit nothing changes", { zone (0, 0, 127, 0, 63), zone (1, 0, 127, 64, 127) }, { -1, -1 }, 2, { 0, 1 } },
        { "three layers of two zones keep the middle one and the one nearest it",
          { zone (0, 0, 63, 0, 40), zone (1, 64, 127, 0, 40), zone (2, 0, 63, 41, 90), zone (3, 64, 127, 41, 90),
            zone (4, 0, 63, 91, 127), zone (5, 64, 127, 91, 127) },
          { -1, -1, -1, -1, -1, -1 }, 4, { 0, 1, 2, 3 } },
        { "layers that split the keys differently",
          { zone (0, 0, 63, 0, 63), zone (1, 0, 63, 64, 127), zone (2, 64, 127, 0, 90), zone (3, 64, 127, 91, 127) },
          { -1, -1, -1, -1 }, 2, { 0, 2 } },
        { "stereo pairs stay in whole layers",
          { zone (0, 0, 127, 0, 63), zone (1, 0, 127, 0, 63), zone (2, 0, 127, 64, 127), zone (3, 0, 127, 64, 127) },
          { 1, 0, 3, 2 }, 3, { 0, 1 } },
        { "a layer larger than the limit keeps its first zones without parting a pair",
          { zone (0, 0, 0, 0, 127), zone (1, 1, 1, 0, 127), zone (2, 0, 0, 0, 127), zone (3, 2, 2, 0, 127),
            zone (4, 2, 2, 0, 127), zone (5, 3, 3, 0, 127) },
          { 2, -1, 0, 4, 3, -1 }, 4, { 0, 1, 2, 5 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The function edits the list in place and returns how many zones it removed, so it works
        // on a copy and c.zones stays as the state to compare with.
        auto zones = c.zones;
        EXPECT_EQ (fitZonesIntoLimit (zones, c.pairs, c.limit), (int) (c.zones.size() - c.kept.size()));

        std::vector<int> kept;

        for (const auto& z : zones)
            kept.push_back (z.sample);

        EXPECT_EQ (kept, c.kept);

        // Every key and velocity sounds as many zones as before at most, and at least one where
        // any did; the two halves of a pair keep one window.
        const auto sounding = [] (const std::vector<Sf2Zone>& list, int key, int velocity)
        {
            return std::count_if (list.begin(), list.end(), [=] (const Sf2Zone& z)
                                  { return z.lowKey <= key && key <= z.highKey && z.lowVelocity <= velocity
                                        && velocity <= z.highVelocity; });
        };

        for (int key = 0; key < 128 && c.coversAll; ++key)
        {
            for (int velocity = 0; velocity < 128; ++velocity)
            {
                const auto before = sounding (c.zones, key, velocity);
                const auto after = sounding (zones, key, velocity);
                // A key and velocity that was silent must stay silent, so widening the kept zones
                // may not fill gaps the bank itself left. The check is fatal because one wrong
                // zone could otherwise report up to 128 * 128 = 16384 points.
                ASSERT_TRUE (before == 0 ? after == 0 : after >= 1 && after <= before)
                    << "key " << key << ", velocity " << velocity << ": " << before << " zones before, " << after << " after";
            }
        }

        for (size_t i = 0; i < zones.size(); ++i)
        {
            const auto partner = c.pairs[(size_t) zones[i].sample];

            if (partner < 0)
                continue;

            // Searched by sample number, since positions shift once zones are removed. A pair with
            // different velocity windows would sound on one side alone at some velocities.
            const auto other = std::find_if (zones.begin(), zones.end(), [=] (const Sf2Zone& z) { return z.sample == partner; });
            ASSERT_NE (other, zones.end()) << "sample " << zones[i].sample << " lost its partner";
            EXPECT_EQ (other->lowVelocity, zones[i].lowVelocity);
            EXPECT_EQ (other->highVelocity, zones[i].highVelocity);
        }
    }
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

    // Fills and selects a zone that the two-zone bank does not reach, and changes gain and preset
    // path, so that anything the load fails to reset can be seen.
    p.installSampleInZone (10, silence (100), 44100.0, {}, "OLD");
    p.selectZone (10);
    p.setPresetMakeupGain (2.0f);
    p.getValueTreeState().state.setProperty ("presetPath", "/somewhere/preset.p3ie", nullptr);

    // The spaces round the name are on purpose: the preset name has to come out trimmed as "My
    // Bank".
    const auto file = write (bank, " My Bank .sf2");
    ASSERT_TRUE (p.loadSample (file, true)) << p.getStatusText();

    EXPECT_EQ (zonesInUse(), 2);
    EXPECT_FALSE (p.getZone (10)->inUse);
    // An emptied zone gets its numbered name back; the name counts from one, so index 10 reads
    // "ZONE 11".
    EXPECT_EQ (p.getZone (10)->zoneName, "ZONE 11");
    EXPECT_EQ (p.getSelectedZone(), 0);
    EXPECT_EQ (p.getCurrentSampleBuffer(), p.getZone (0)->sampleBuffer);
    EXPECT_EQ (p.getPresetName(), "My Bank");
    // The panel's root note follows the selected zone, which is now the first one with its pitch
    // key of 48.
    EXPECT_EQ (parameter ("rootNote"), 48.0f);
    EXPECT_EQ (p.getZone (1)->rootKey, 60); // not the automatic key map's
    EXPECT_EQ (p.getZone (1)->lowKey, 60);
    EXPECT_EQ (p.getZone (0)->sourceFile, file);
    EXPECT_EQ (p.getPresetMakeupGain(), 1.0f);
    EXPECT_EQ (p.getValueTreeState().state.getProperty ("presetPath").toString(), "");
    EXPECT_EQ (p.getStatusText(), "");
}

TEST_F (SoundFontLoading, ABankNamedForTheStageKeyboardLoadsItsFixedInstrumentEverywhere)
{
    using B = Sf2Builder;
    Sf2Builder bank;
    bank.samples = { tone ("STRINGS"), tone ("PIANO") };
    // The preset refers to the first instrument alone, so the second can be heard only if the
    // loader picks it by name. Its lower-case spelling shows that the comparison ignores case.
    bank.instruments = { { "Strings", { { B::sampleId (0) } } }, { "grand imperial mid", { { B::sampleId (1) } } } };
    bank.presets = { { "Preset", { { B::range (keyRange, 0, 59), B::instrument (0) },
                                   { B::range (keyRange, 60, 127), B::instrument (0) } } } };

    // The same bank without an instrument of the wanted name, so the load has to fall back to what
    // the preset itself refers to.
    auto withoutPiano = bank;
    withoutPiano.instruments[1].name = "Organ";

    struct Case { const char* fileName; const Sf2Builder* bank; const char* zoneName; const char* presetName; };
    // In the first case the file name matches whatever its case and position, the named instrument
    // takes the place of the strings in both preset zones, and it also gives the preset its name.
    // If the instrument is absent, or the file name does not match, the preset's own instrument
    // plays and the file name is used.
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
        EXPECT_EQ (p.getZone (0)->zoneName, c.zoneName);
        EXPECT_EQ (p.getZone (1)->zoneName, c.zoneName);
        // Replacing the instrument must not touch the preset level, so the split at key 60
        // remains.
        EXPECT_EQ (p.getZone (1)->lowKey, 60);
        EXPECT_EQ (p.getPresetName(), c.presetName);
    }
}

//==============================================================================
// Nests `depth` lists inside the bank, around nothing.
juce::MemoryBlock nestedLists (int depth)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // Each list takes 12 bytes: tag, size and type. A size counts what follows it, so at depth 6
    // the file states 4 + 72 = 76, the outermost list 4 + 60 = 64 and the innermost 4. All sizes
    // agree, which leaves the depth as the reason to refuse the bank.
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

    // Applies a change to a copy of the valid bank's bytes, so each case has one defect and the
    // cases do not build on each other.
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

    // Record fields are found from the tag plus 8 bytes of chunk header. In a preset header the
    // zone index is at byte 24 and in an instrument header at byte 20. The valid bank has one zone
    // on each level, so the terminal records say 1, and a start of 2 or 3 runs backwards. The
    // stray bytes are added to the RIFF size at byte 4 as well, so the length check passes and the
    // chunk walk meets them.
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
    // Ten seconds of silence at 44.1 kHz. The note advances 512 frames here and 1024 in each of
    // the twelve cases, 12800 of 441000, so it cannot end by running out of sample.
    ASSERT_TRUE (p.installSampleInZone (0, silence (441000), 44100.0, {}, "PLAYING"));
    juce::MidiBuffer noteOn;
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // Started once before the loop, so the same note has to survive all the refused loads.
    render (noteOn, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = snapshotZones();
        // Set to values a successful load would reset to 1 and to an empty path, so clearing them
        // before the bank is accepted would be noticed.
        p.setPresetMakeupGain (2.0f);
        p.getValueTreeState().state.setProperty ("presetPath", "kept", nullptr);

        EXPECT_FALSE (p.loadSample (write (c.file), true));
        EXPECT_TRUE (p.getStatusText().contains (c.message)) << p.getStatusText();
        EXPECT_TRUE (snapshotZones() == before);
        EXPECT_EQ (p.getPresetMakeupGain(), 2.0f);
        EXPECT_EQ (p.getValueTreeState().state.getProperty ("presetPath").toString(), "kept");
        EXPECT_TRUE (stillSounding());
    }
}

// A reader that trusted any size would read outside the bytes of some cut; under AddressSanitizer
// that fails loudly. Each cut is tried as it is and with its RIFF header made to agree with it, so
// the chunk walk itself meets the cut.
TEST (SoundFontReader, EveryCutOfABankIsRefusedWithoutReadingPastIt)
{
    using B = Sf2Builder;
    // Just 20 frames, because the test tries every length twice and copies the bytes each time, so
    // its cost grows with the square of the size.
    auto bank = oneZoneBank ({}, { B::range (keyRange, 10, 20) }, {}, { B::amount (sampleModes, 1) }, tone ("SINE", 20));
    const auto bytes = bank.build();
    // The whole bank has to be accepted first; otherwise the refusals below could come from a
    // fault in the bank and not from the cuts.
    ASSERT_TRUE (readSoundFont (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), {}));

    for (size_t size = 0; size < bytes.getSize(); ++size)
    {
        for (const bool headerAgrees : { false, true })
        {
            // An exact copy, so reading one byte too far lands outside the allocation.
            std::vector<uint8_t> cut (static_cast<const uint8_t*> (bytes.getData()),
                                      static_cast<const uint8_t*> (bytes.getData()) + size);

            // The size field takes up bytes 4 to 7, so a shorter cut has no room for it and is
            // tried unchanged.
            if (headerAgrees && size >= 8)
            {
                // The RIFF size leaves out its own 8-byte header: a cut of 100 bytes states 92.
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

    // The tune is each sample header's pitch correction, in cents.
    struct Expected { const char* name; int low, high, root, attenuation, tune; uint32_t start, end, loopStart, loopEnd; };
    // Attenuations are in centibels and positions are frames within the bank's sample data.
    // PIANO36 has 98834 - 85131 = 13703 frames, its loop starts at (97120 - 85131) / 13703 =
    // 0.8749 of the length, and 61 cB give a gain of 10^(-0.305) = 0.4955.
    const Expected expected[] = {
        { "PIANO36", 0, 45, 36, 61, -4, 85131, 98834, 97120, 98802 },
        { "PIANO41", 46, 50, 41, 56, -1, 98866, 112000, 109696, 111968 },
        { "PIANO48", 51, 57, 48, 61, 0, 112032, 123231, 121345, 123199 },
        { "PIANO56", 58, 66, 56, 61, 0, 123263, 133091, 131572, 133059 },
        { "PIANO64", 67, 74, 64, 61, 1, 133123, 143670, 142299, 143638 },
        { "PIANO73", 75, 81, 73, 51, 1, 143702, 151321, 149896, 151289 },
        { "PIANO78", 82, 88, 78, 58, -1, 151353, 159053, 157800, 159021 },
        { "PIANO84", 89, 95, 84, 51, -2, 159085, 166461, 165061, 166429 },
        { "PIANO92", 96, 104, 92, 51, 1, 166493, 172966, 171885, 172934 },
        { "PIANOA3", 105, 127, 103, 51, 3, 172998, 177871, 177684, 177839 },
    };

    EXPECT_EQ (zonesInUse(), 10);
    EXPECT_EQ (p.getPresetName(), "florestan-subset");
    EXPECT_EQ (parameter ("rootNote"), 36.0f);

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        const auto& z = *p.getZone (i);
        // A double, so that the loop fractions below are not cut down to 0 by integer division.
        const double length = e.end - e.start;
        SCOPED_TRACE (e.name);
        EXPECT_EQ (z.zoneName, e.name);
        EXPECT_EQ (z.lowKey, e.low);
        EXPECT_EQ (z.highKey, e.high);
        EXPECT_EQ (z.rootKey, e.root);
        EXPECT_EQ (z.sourceRate, 22050.0);
        EXPECT_EQ (z.sampleBuffer->getNumSamples(), (int) length);
        EXPECT_NEAR (z.zoneGain, std::pow (10.0, -e.attenuation / 200.0), 1.0e-6);
        EXPECT_EQ (z.zoneTune, (float) e.tune);
        EXPECT_TRUE (z.nativeLoopEnabled);
        EXPECT_EQ (z.zonePlaybackMode, 0) << "loops on through the release";
        EXPECT_DOUBLE_EQ (z.nativeLoopStart, (e.loopStart - e.start) / length);
        EXPECT_DOUBLE_EQ (z.nativeLoopEnd, (e.loopEnd - e.start) / length);
        // Every sample is brought to the same peak, and the bank's attenuation is kept apart in
        // the zone's gain.
        EXPECT_NEAR (z.sampleBuffer->getMagnitude (0, 0, (int) length), 0.70794576f, 1.0e-6f);
    }
}

// Fundamental frequency by the YIN method (cumulative-mean-normalised difference), over 4096
// frames from `data`; robust to the strong harmonics of real instruments.
double measurePitch (const float* data, double rate)
{
    // Compares the signal with itself shifted by up to maxLag + 1 frames, so the caller must
    // provide 4096 + rate / 80 + 1 frames: 5297 at 96 kHz. The longest lag makes 80 Hz the lowest
    // pitch it can find.
    constexpr int window = 4096;
    const int maxLag = (int) (rate / 80.0);
    std::vector<double> difference ((size_t) maxLag + 2, 0.0);
    double runningSum = 0.0;

    // Goes one lag further than is searched, because the search looks at the neighbour on the
    // right.
    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        for (int i = 0; i < window; ++i)
            difference[(size_t) lag] += juce::square ((double) data[i] - data[i + lag]);

        runningSum += difference[(size_t) lag];
        // Divides by the mean of the differences up to this lag, so small lags, which are alike in
        // any signal, do not count as a match. For silence the sum is 0 and the result is not a
        // number; the comparisons below then fail and the function returns 0.
        difference[(size_t) lag] *= lag / runningSum;
    }

    // Takes the first dip below 0.15 and follows it to its bottom. The first one is the period
    // itself, while later dips are multiples of it and would give a pitch one or more octaves too
    // low.
    for (int lag = 2; lag <= maxLag; ++lag)
    {
        if (difference[(size_t) lag] < 0.15 && difference[(size_t) lag] <= difference[(size_t) lag + 1])
        {
            const double a = difference[(size_t) lag - 1], b = difference[(size_t) lag], c = difference[(size_t) lag + 1];
            // Puts a parabola through the three points and takes its lowest point. With a = 0.12,
            // b = 0.04 and c = 0.08 the shift is 0.5 * 0.04 / 0.12 = 0.167 frames towards the
            // lower neighbour, so at 22500 Hz lag 100 gives 224.6 Hz instead of 225.
            const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
            return rate / (lag + shift);
        }
    }

    return 0.0;
}

const juce::File generalMidiBank ("/usr/share/sounds/sf2/TimGM6mb.sf2");

// Where each chunk of a RIFF file starts, with the LIST chunk holding it (0 at the top).
struct ChunkAt
{
    std::string id;
    // Both are offsets from the start of the file to the chunk's tag, so its size is at + 4 and
    // its data at + 8.
    size_t header, list;
};

// Appends chunks in file order, each list before its contents. Sizes are taken as they stand, so
// it is meant for well-formed banks and not for the damaged ones above.
void walkChunks (const juce::MemoryBlock& bytes, size_t begin, size_t end, size_t list, std::vector<ChunkAt>& found)
{
    for (size_t at = begin; at + 8 <= end;)
    {
        const std::string id (static_cast<const char*> (bytes.getData()) + at, 4);
        const auto size = getU32 (bytes, at + 4);
        found.push_back ({ id, at, list });

        // A list's contents begin 12 bytes in, after tag, size and type, but end 8 + size from its
        // start, because the size counts the type.
        if (id == "LIST")
            walkChunks (bytes, at + 12, at + 8 + size, at, found);

        // Chunks of odd size are followed by a pad byte that the size does not count: 5 bytes of
        // data at offset 100 put the next chunk at 114.
        at += 8 + size + (size & 1);
    }
}

// Starts at 12, behind the RIFF header and form type. If the chunk is absent it records a failure
// and returns offsets of 0, so a caller that goes on would read the file header.
ChunkAt chunkOf (const juce::MemoryBlock& bank, const std::string& id)
{
    std::vector<ChunkAt> chunks;
    walkChunks (bank, 12, bank.getSize(), 0, chunks);
    const auto found = std::find_if (chunks.begin(), chunks.end(), [&id] (const ChunkAt& c) { return c.id == id; });
    EXPECT_NE (found, chunks.end()) << id;
    return found != chunks.end() ? *found : ChunkAt {};
}

// The bank with its first preset header kept and the list ended right after it.
juce::MemoryBlock keepFirstPresetOnly (const juce::MemoryBlock& bank)
{
    const auto phdr = chunkOf (bank, "phdr");
    const auto* bytes = static_cast<const char*> (bank.getData());
    const auto oldSize = getU32 (bank, phdr.header + 4);
    const auto dataStart = phdr.header + 8;

    // The terminal record holds the bag index where the kept preset's zones end.
    char terminal[38];
    // A preset's zones end where the next record's begin, so the second record already has the
    // right index. It is copied whole, and its 20-byte name is cleared before "EOP" is written so
    // that nothing of the old name remains.
    std::memcpy (terminal, bytes + dataStart + 38, 38);
    std::memset (terminal, 0, 20);
    std::memcpy (terminal, "EOP", 3);

    juce::MemoryOutputStream out;
    out.write (bytes, phdr.header);
    out.write ("phdr", 4);
    // Two records of 38 bytes: the kept preset and the terminal one.
    out.writeInt (76);
    out.write (bytes + dataStart, 38);
    out.write (terminal, 38);
    out.write (bytes + dataStart + oldSize, bank.getSize() - dataStart - oldSize);

    auto copy = out.getMemoryBlock();
    // Both enclosing sizes, that of the file and that of the list, shrink by the removed records;
    // 100 records of 38 bytes would give 3800 - 76 = 3724. The list starts before the preset
    // headers, so its offset is still valid in the copy.
    const auto shrunk = oldSize - 76;
    putU32 (copy, 4, getU32 (copy, 4) - shrunk);
    putU32 (copy, phdr.list + 4, getU32 (copy, phdr.list + 4) - shrunk);
    return copy;
}

// The pitch key and pitch correction of the sample header of that name.
std::pair<int, int> pitchOfSampleHeader (const juce::MemoryBlock& bank, const char* name)
{
    const auto shdr = chunkOf (bank, "shdr");
    const auto* bytes = static_cast<const uint8_t*> (bank.getData()) + shdr.header + 8;

    // Records are 46 bytes long and the last is the terminal one, which the record + 1 leaves out.
    // A name may fill all 20 bytes without a closing zero, hence the bounded comparison. The
    // correction at byte 41 is signed, so 0xE2 means -30 cents.
    for (size_t record = 0; record + 1 < getU32 (bank, shdr.header + 4) / 46; ++record)
        if (std::strncmp (reinterpret_cast<const char*> (bytes + record * 46), name, 20) == 0)
            return { bytes[record * 46 + 40], (int8_t) bytes[record * 46 + 41] };

    ADD_FAILURE() << "no sample header " << name;
    return {};
}

// Catmull-Rom interpolation of a mono buffer at a fractional frame.
float interpolate (const juce::AudioBuffer<float>& audio, double position)
{
    // Holds the index inside the buffer, so the curve repeats the first or last frame where a
    // neighbour is missing.
    const auto at = [&audio] (int i) { return audio.getSample (0, juce::jlimit (0, audio.getNumSamples() - 1, i)); };
    const auto i = (int) std::floor (position);
    const auto t = (float) (position - i);
    const float a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
    // The curve passes through the samples: t = 0 gives b and t = 1 gives c, while a and d just
    // shape the slope.
    return b + 0.5f * t * (c - a + t * (2.0f * a - 5.0f * b + 4.0f * c - d + t * (3.0f * (b - c) + d - a)));
}

void expectZone (const ZUVSamplerSound& zone, const char* name, int lowKey, int highKey, int root, double rate)
{
    EXPECT_EQ (zone.zoneName, name);
    EXPECT_EQ (zone.lowKey, lowKey);
    EXPECT_EQ (zone.highKey, highKey);
    EXPECT_EQ (zone.rootKey, root);
    EXPECT_EQ (zone.sourceRate, rate);
}

// Debian's General MIDI bank (package timgm6mb-soundfont): bank 0, program 0 is "Piano 1", 33
// looped zones over 22050 Hz samples; its first zone ("Piano D1", keys 0..29) has its root at key 63.
TEST_F (SoundFontLoading, TheGeneralMidiBankFromDebianLoadsPiano1AndItsLoopsSustain)
{
    if (! generalMidiBank.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is missing: install the Debian package timgm6mb-soundfont";

    ASSERT_TRUE (p.loadSample (generalMidiBank, true)) << p.getStatusText();
    EXPECT_EQ (p.getPresetName(), "TimGM6mb");

    expectZone (*p.getZone (0), "Piano D1", 0, 29, 63, 22050.0);

    // At the panel's defaults (ONCE) the half-second sample of key 60 keeps sounding on its loop.
    const auto heard = renderednote::play (p, 44100.0, 60, 100, 2.0, 1.6);
    EXPECT_GT (renderednote::rms (heard, 44100.0, 1.4, 1.6), 1.0e-3);
}

// The bank's first preset header is "Flute TB" (bank 0, program 73): ten zones of 22500 Hz flute
// samples; zone 2 ("FluteE5", keys 61..65) has its root at key 64. Its sample headers carry pitch
// corrections of up to 49 cents.
TEST_F (SoundFontLoading, AFluteOnlyCopyOfTheGeneralMidiBankPlaysThePitchItsSampleHeaderStates)
{
    if (! generalMidiBank.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is missing: install the Debian package timgm6mb-soundfont";

    juce::MemoryBlock whole;
    ASSERT_TRUE (generalMidiBank.loadFileAsData (whole));
    // Reads the name of the first preset header, 8 bytes past the chunk's tag. It makes sure the
    // installed bank has the order that the rest of the test relies on.
    ASSERT_EQ (std::string (static_cast<const char*> (whole.getData()) + chunkOf (whole, "phdr").header + 8), "Flute TB");
    // Loaded whole, the bank would give its piano, since program 0 comes before 73. Cutting the
    // list down to the first record makes the flute the one to load.
    ASSERT_TRUE (p.loadSample (write (keepFirstPresetOnly (whole), "TimGM6mb flute.sf2"), true)) << p.getStatusText();
    EXPECT_EQ (zonesInUse(), 10);

    const auto& flute = *p.getZone (1);
    expectZone (flute, "FluteE5", 61, 65, 64, 22500.0);

    // The sample's own pitch, measured in its middle at its own rate; it drifts by about 1 %
    // over the sample.
    const auto& sample = *flute.sampleBuffer;
    // Guarantees at least 5000 frames from the middle on; measurePitch reads 4378 of them at 22500
    // Hz.
    ASSERT_GT (sample.getNumSamples(), 10000);
    const double samplePitch = measurePitch (sample.getReadPointer (0, sample.getNumSamples() / 2), 22500.0);
    EXPECT_NEAR (samplePitch, 329.6, 329.6 * 0.06) << "about E above middle C";

    const auto heardE = renderednote::play (p, 44100.0, 64, 127, 1.0, 0.5);
    // Skips the first 8192 frames, about 0.19 s, and finds the value of largest magnitude. It
    // keeps its sign, so the checks take its absolute value.
    const auto peak = *std::max_element (heardE.begin() + 8192, heardE.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_GT (std::abs (peak), 0.05f);
    EXPECT_LT (std::abs (peak), 1.0f);

    // Key 60 plays "FluteD5" (no root or tune generators): its header's pitch key and correction
    // set the ratio a SoundFont player plays it at. The reference is the sample itself, resampled
    // here at that ratio over the same stretch, so the sample's drift cancels.
    const auto [pitchKey, correction] = pitchOfSampleHeader (whole, "FluteD5");
    ASSERT_EQ (p.getZone (0)->zoneName, "FluteD5");
    EXPECT_EQ (correction, 49);

    constexpr double rate = 96000.0;
    const auto heard = renderednote::play (p, rate, 60, 127, 1.0, 0.2);
    // Sample frames advanced per output frame. For a key equal to the pitch key, the rates give
    // 22500 / 96000 = 0.2344, and 49 cents raise that to about 0.2411.
    const double step = 22500.0 / rate * std::pow (2.0, (60 - pitchKey) / 12.0 + correction / 1200.0);
    const auto from = (size_t) (0.05 * rate);
    std::vector<float> reference (heard.size() - from);

    // Starts at the same output frame as the measured part of the rendering, so both signals come
    // from the same place in the drifting sample.
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = interpolate (*p.getZone (0)->sampleBuffer, step * (double) (from + i));

    const auto expected = measurePitch (reference.data(), rate);
    // A result of 0 would mean that no pitch was found, and the comparison in cents below needs a
    // positive reference.
    ASSERT_GT (expected, 0.0);
    EXPECT_NEAR (renderednote::cents (measurePitch (heard.data() + from, rate), expected), 0.0, 2.0);
}
} // namespace

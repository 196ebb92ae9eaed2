// The Kontakt reader on its own: a mapping as the tool would print it, samples made here, and no
// processor. What it hands back is what the zones will hold.

#include "formats/KontaktInstrumentReader.h"

#include "support/KontaktFixtures.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

using namespace kontakttest;

namespace
{
class KontaktReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (temp.wasCreated());
        writeText (instrument, "nki");
        formats.registerBasicFormats();
    }

    juce::File file (const juce::String& path) const { return temp.getChildFile (path); }

    ReadResult<InstrumentDescription> read (const ReadResult<KontaktMapping>& mapping, const juce::String& group = {},
                                        bool recovery = false)
    {
        return readKontaktInstrument ({ instrument, group, {}, recovery }, mapping, formats);
    }

    static ReadResult<KontaktMapping> mapping (const juce::String& lines) { return { parseKontaktMapping (lines), {} }; }

    static float peakOf (const juce::AudioBuffer<float>& audio)
    {
        return std::max (audio.getMagnitude (0, audio.getNumSamples()), 0.0f);
    }

    TemporaryFolder temp { "zuv-kontakt-reader" };
    juce::File instrument = file ("Library/Instruments/ Soft Pad .nki");
    juce::AudioFormatManager formats;
};
} // namespace

TEST_F (KontaktReader, AMappedInstrumentGivesLevelledZonesWithTheirOwnKeysVelocitiesAndRoots)
{
    const auto low = writeWav (file ("Library/Samples/Pad C2.wav"), 0.25f);
    const auto high = writeWav (file ("Library/Samples/Pad C4.wav"), 0.9f, 80, 48000.0, 2);

    // Keys past the keyboard are clamped; a high velocity below the low one is raised to it.
    const auto read = this->read (mapping (fileLine (0, "Samples\\PAD C2.WAV") + fileLine (1, "C:\\Old\\Samples\\Pad C4.wav")
                                           + zoneLine (1, 60, 200, 72, 90, 40) + zoneLine (0, -5, 59, 36, 0, 127)));

    ASSERT_TRUE (read) << read.error;
    EXPECT_TRUE (read.error.isEmpty());
    EXPECT_EQ (read.data->name, "Soft Pad");

    struct Case
    {
        juce::File source;
        int channels;
        double rate;
        int root, lowKey, highKey, lowVelocity, highVelocity;
    };

    // Files in natural name order, each with the zones the mapping gives it.
    const Case cases[] = {
        { low, 1, 44100.0, 36, 0, 59, 0, 127 },
        { high, 2, 48000.0, 72, 60, 127, 90, 90 },
    };

    ASSERT_EQ (read.data->zones.size(), std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        const auto& zone = read.data->zones[i];
        const auto& c = cases[i];
        EXPECT_EQ (zone.sourcePath, c.source.getFullPathName());
        EXPECT_EQ (zone.name, c.source.getFileNameWithoutExtension());
        ASSERT_NE (zone.audio, nullptr);
        EXPECT_EQ (zone.audio->getNumChannels(), c.channels);
        EXPECT_DOUBLE_EQ (zone.sourceRate, c.rate);
        EXPECT_EQ (zone.index, (int) i);
        EXPECT_NEAR (peakOf (*zone.audio), 0.70794576f, 1.0e-5f) << "levelled to -3 dBFS";
        EXPECT_EQ (zone.rootKey, c.root);
        EXPECT_EQ (zone.lowKey, c.lowKey);
        EXPECT_EQ (zone.highKey, c.highKey);
        EXPECT_EQ (zone.lowVelocity, c.lowVelocity);
        EXPECT_EQ (zone.highVelocity, c.highVelocity);
    }
}

TEST_F (KontaktReader, WithoutAMappingAGroupIsReadFromItsFileNamesAndARefusalCarriesTheMappingsReason)
{
    writeWav (file ("Library/Samples/Pad/Pad E3.wav"));
    writeWav (file ("Library/Samples/Pad/Pad G3.wav"));
    const auto noMapping = ReadResult<KontaktMapping>::refused ("The analyzer found no usable mapping (exit code 3).");

    const auto whole = read (noMapping);
    ASSERT_FALSE (whole);
    EXPECT_EQ (whole.error, "NKI: " + instrument.getFullPathName() + "\nSelected group: (none)\n\n"
                                "[mapping-unavailable] NKI mapping cannot be read; a complete import is not possible.\n"
                                "The analyzer found no usable mapping (exit code 3).");

    // Outside mapped mode the zones say they came from the instrument; the roots come from the names
    // and the keys are spread around them.
    const auto group = read (noMapping, "Pad");
    ASSERT_TRUE (group) << group.error;
    ASSERT_EQ (group.data->zones.size(), 2u);
    EXPECT_EQ (group.data->zones[0].sourcePath, instrument.getFullPathName());
    EXPECT_EQ (group.data->zones[0].name, "Pad E3");
    EXPECT_EQ (group.data->zones[0].rootKey, 52);
    EXPECT_EQ (group.data->zones[1].rootKey, 55);
    EXPECT_LE (group.data->zones[0].highKey, group.data->zones[1].lowKey);
}

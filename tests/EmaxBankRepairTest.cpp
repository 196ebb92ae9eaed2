#include <gtest/gtest.h>

#include "formats/EmaxBankRepair.h"

#include <functional>
#include <vector>

namespace
{
// Image byte 0 is address 32,768. The record area tops at T = 57,344, so it holds
// R = (61,440 - 57,344) / 32 = 128 records.
constexpr uint32_t base = 32'768;
constexpr uint32_t top = 57'344;
constexpr int recordCount = 128;
constexpr size_t headerSize = 28'672;

void put16 (juce::MemoryBlock& image, size_t at, uint32_t value)
{
    image[at] = (char) (value & 0xFF);
    image[at + 1] = (char) (value >> 8);
}

void put32 (juce::MemoryBlock& image, size_t at, uint32_t value)
{
    for (int b = 0; b < 4; ++b)
        image[at + (size_t) b] = (char) (value >> (8 * b));
}

uint8_t& byteAt (juce::MemoryBlock& image, uint32_t address) { return reinterpret_cast<uint8_t&> (image[address - base]); }

juce::MemoryBlock makeImage (uint32_t dataLength, size_t size)
{
    juce::MemoryBlock image (size, true);
    put32 (image, 416, top);
    put32 (image, 420, 61'408);
    put32 (image, 424, dataLength);
    return image;
}

juce::MemoryBlock makeImage() { return makeImage (16, headerSize + 16); }

// A 160-byte record: a name, one four-byte entry naming sub-record 0, an entry map of 0xFF, and
// one zeroed sub-record. Its first name byte is printable and the byte before it is 0, so neither
// the address one above nor the one below reads as a record.
void writeRecord (juce::MemoryBlock& image, uint32_t address)
{
    const char* name = "EMAX PIANO 1";

    for (uint32_t i = 0; i < 12; ++i)
        byteAt (image, address + i) = (uint8_t) name[i];

    byteAt (image, address + 35) = 1;

    for (uint32_t i = 36; i < 124; ++i)
        byteAt (image, address + i) = 0xFF;

    byteAt (image, address + 124 + 2) = 0;
    byteAt (image, address + 124 + 3) = 0xFF;
}

uint32_t entry (const juce::MemoryBlock& image, int index)
{
    const auto* bytes = static_cast<const uint8_t*> (image.getData());
    return (uint32_t) bytes[2 * index] | ((uint32_t) bytes[2 * index + 1] << 8);
}

constexpr uint32_t record = 40'000;
} // namespace

TEST (EmaxBankRepair, AnEntryOneAboveAWellFormedRecordMovesDownOneAndNothingElseChanges)
{
    auto image = makeImage();
    writeRecord (image, record);
    writeRecord (image, 50'000);
    put16 (image, 0, record + 1);     // moved
    put16 (image, 2 * 7, record);     // kept: already right
    put16 (image, 2 * 8, 45'000);     // kept: nothing there or one below
    put16 (image, 2 * 99, 50'001);    // moved: the last entry
    put16 (image, 2 * 50, 33'196);    // kept: the lowest address is never a candidate
    put16 (image, 2 * 51, 0xFFFF);    // kept: far out of the record area

    auto expected = image;
    put16 (expected, 0, record);
    put16 (expected, 2 * 99, 50'000);

    EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), 2);
    EXPECT_TRUE (image == expected);

    // A repaired table needs nothing more.
    EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), 0);
}

TEST (EmaxBankRepair, TheLowestRecordAddressIsReachedFromTheOneAbove)
{
    auto image = makeImage();
    writeRecord (image, 33'196);
    put16 (image, 0, 33'197);

    EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), 1);
    EXPECT_EQ (entry (image, 0), 33'196u);
}

TEST (EmaxBankRepair, AnEntryOnARecordThatAlsoReadsFromOneBelowIsKept)
{
    // The same bytes read as a record from `record` (one entry) and from `record - 1` (two
    // entries: the count 2 sits in the byte before the first record's count).
    auto image = makeImage();
    writeRecord (image, record);
    byteAt (image, record - 1) = 'E';
    byteAt (image, record + 34) = 2;
    put16 (image, 0, record);

    // With the count of the upper reading cleared (a map byte of 0 for the lower one), only the
    // lower reading is left, and the entry moves to it.
    auto lowerOnly = image;
    byteAt (lowerOnly, record + 35) = 0;
    ASSERT_EQ (zuvMoss::recoverEmaxPointers (lowerOnly, false), 1);
    ASSERT_EQ (entry (lowerOnly, 0), record - 1);

    auto before = image;
    EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), 0);
    EXPECT_TRUE (image == before);
}

TEST (EmaxBankRepair, ADamagedRecordIsNoTargetForAMove)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> damage;
        bool stillRepaired;
    };

    const auto set = [] (uint32_t offset, uint8_t value)
    { return [=] (juce::MemoryBlock& image) { byteAt (image, record + offset) = value; }; };

    const Case cases[] = {
        { "sound record", [] (juce::MemoryBlock&) {}, true },
        { "name byte below space", set (0, 0x1F), false },
        { "name byte 0x7F", set (11, 0x7F), false },
        { "name byte 0x7E", set (11, 0x7E), true },
        { "no entries", set (35, 0), false },
        { "map names an entry that does not exist", set (123, 1), false },
        { "map names entry 0", set (123, 0), true },
        { "no sub-record used", set (126, 0xFF), false },
        { "sub-record number in byte 3", [] (juce::MemoryBlock& image)
          { byteAt (image, record + 126) = 0xFF; byteAt (image, record + 127) = 0; }, true },
        { "sub-record byte 12 is 88", set (128 + 12, 88), false },
        { "sub-record byte 12 is 87", set (128 + 12, 87), true },
        { "sub-record byte 13 is R", set (128 + 13, recordCount), false },
        { "sub-record byte 13 is R - 1", set (128 + 13, recordCount - 1), true },
        { "second sub-record used but damaged", [] (juce::MemoryBlock& image)
          { byteAt (image, record + 126) = 1; byteAt (image, record + 160 + 12) = 200; }, false },
        { "second sub-record used and sound", set (126, 1), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto image = makeImage();
        writeRecord (image, record);
        c.damage (image);
        put16 (image, 0, record + 1);

        EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), c.stillRepaired ? 1 : 0);
        EXPECT_EQ (entry (image, 0), c.stillRepaired ? record : record + 1);
    }

    // A record must end below the top of the record area: 160 bytes fit exactly under T.
    for (const uint32_t address : { top - 160, top - 159 })
    {
        SCOPED_TRACE (address);
        auto image = makeImage();
        writeRecord (image, address);
        put16 (image, 0, address + 1);
        EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, false), address == top - 160 ? 1 : 0);
    }
}

TEST (EmaxBankRepair, ImagesThatAreNotEmaxBanksAreNeverChanged)
{
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
        bool eb2;
        int repaired;
    };

    const auto changed = [] (std::function<void (juce::MemoryBlock&)> change)
    {
        return [change]
        {
            auto image = makeImage();
            change (image);
            return image;
        };
    };

    const auto sized = [] (uint32_t dataLength, size_t size)
    { return [=] { return makeImage (dataLength, size); }; };

    const Case cases[] = {
        { "sound bank", changed ([] (auto&) {}), false, 1 },
        { "28,671 bytes", [] { auto image = makeImage (1, headerSize + 1); image.setSize (headerSize - 1); return image; },
          false, 0 },
        { "marker not 61,408", changed ([] (auto& image) { put32 (image, 420, 61'409); }), false, 0 },
        { "top below the record area", changed ([] (auto& image) { put32 (image, 416, 33'184); }), false, 0 },
        { "top at its end", changed ([] (auto& image) { put32 (image, 416, 61'440); }), false, 0 },
        { "top not a multiple of 32", changed ([] (auto& image) { put32 (image, 416, top + 16); }), false, 0 },
        { "no data", sized (0, headerSize + 16), false, 0 },
        { "data length over the limit", sized (4'194'305, headerSize + 4'194'305), false, 0 },
        { "data length at the limit", sized (4'194'304, headerSize + 4'194'304), false, 1 },
        { "eb1: data one byte past the end", sized (1'000'000, 1'028'671), false, 0 },
        { "eb1: data up to the end", sized (1'000'000, 1'028'672), false, 1 },
        { "eb2: two-byte units past the end", sized (1'000'000, 1'028'672), true, 0 },
        { "eb2: two-byte units up to the end", sized (1'000'000, 2'028'672), true, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto image = c.make();

        if (image.getSize() >= headerSize)
            writeRecord (image, record);

        image[0] = (char) ((record + 1) & 0xFF);
        image[1] = (char) ((record + 1) >> 8);
        const auto before = image;

        EXPECT_EQ (zuvMoss::recoverEmaxPointers (image, c.eb2), c.repaired);

        if (c.repaired == 0)
            EXPECT_TRUE (image == before);
    }
}

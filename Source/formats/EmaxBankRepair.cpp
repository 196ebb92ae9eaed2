// Emax bank image: image byte 0 is address 32,768. The table's addresses point at 32-byte-aligned
// records below the top address T; some banks carry addresses one too high, which the converter
// cannot follow.

#include "formats/EmaxBankRepair.h"

namespace zuvMoss
{
namespace
{
// Image offsets are addresses minus this base. Address 61,440, where the record area ends, is
// therefore offset 28,672, exactly the minimum image size, so a record below that address lies
// inside an image of accepted size.
constexpr uint32_t imageBase = 32'768;
constexpr int tableEntries = 100;
constexpr size_t minimumImageSize = 28'672;
constexpr uint32_t lowestRecord = 33'196;
constexpr uint32_t recordAreaEnd = 61'440;
constexpr uint32_t recordAreaMarker = 61'408;
constexpr uint32_t maxDataLength = 4'194'304;
constexpr int nameLength = 12;
constexpr int entryMapOffset = 36;
constexpr int entryMapLength = 88;
constexpr int entriesOffset = 124;
constexpr int subRecordSize = 32;
constexpr int maxSubRecordByte12 = 87;

class RecordArea
{
public:
    // The record count is the number of 32-byte steps from the top address to the end of the area:
    // a top of 53,440 gives (61,440 - 53,440) / 32 = 250. The caller must have checked the top
    // address first, or the unsigned subtraction could wrap.
    RecordArea (const uint8_t* imageBytes, uint32_t topAddress)
        : bytes (imageBytes), top (topAddress), recordCount ((recordAreaEnd - topAddress) / 32)
    {
    }

    // Every byte the test reads lies below address `top`, which lies inside the image.
    bool isWellFormedRecord (uint32_t address) const
    {
        // The lower bound comes first so that the offset computed from the address cannot wrap,
        // and the upper bound covers the fixed 124 bytes read before the entries.
        if (address < lowestRecord || address + entriesOffset > top)
            return false;

        const auto* record = bytes + (address - imageBase);

        for (int i = 0; i < nameLength; ++i)
            if (record[i] < 0x20 || record[i] > 0x7E)
                return false;

        const uint32_t entryCount = record[35];

        if (entryCount < 1 || address + entriesOffset + 4 * entryCount > top)
            return false;

        for (int i = 0; i < entryMapLength; ++i)
            if (record[entryMapOffset + i] != 0xFF && record[entryMapOffset + i] >= entryCount)
                return false;

        uint32_t subRecords = 0;

        // Bytes 2 and 3 of an entry number its sub-records, with 0xFF for none. The highest number
        // plus one is the count, so 0, 3 and 0xFF give 4, and entries holding only 0xFF give 0,
        // which is refused below.
        for (uint32_t k = 0; k < entryCount; ++k)
            for (int b = 2; b < 4; ++b)
                if (const auto number = record[entriesOffset + 4 * k + (uint32_t) b]; number != 0xFF)
                    subRecords = std::max (subRecords, number + 1u);

        const uint32_t subRecordStart = entriesOffset + 4 * entryCount;

        if (subRecords < 1 || address + subRecordStart + subRecordSize * subRecords > top)
            return false;

        for (uint32_t j = 0; j < subRecords; ++j)
        {
            const auto* sub = record + subRecordStart + subRecordSize * j;

            if (sub[12] > maxSubRecordByte12 || sub[13] >= recordCount)
                return false;
        }

        return true;
    }

private:
    const uint8_t* bytes;
    uint32_t top;
    uint32_t recordCount;
};
} // namespace

int32_t recoverEmaxPointers (juce::MemoryBlock& image, bool eb2)
{
    if (image.getSize() < minimumImageSize)
        return 0;

    auto* bytes = static_cast<uint8_t*> (image.getData());
    const uint32_t top = juce::ByteOrder::littleEndianInt (bytes + 416);
    const uint32_t marker = juce::ByteOrder::littleEndianInt (bytes + 420);
    const uint32_t dataLength = juce::ByteOrder::littleEndianInt (bytes + 424);

    // The data length is widened to 64 bits before it is doubled and added.
    if (top < lowestRecord || top >= recordAreaEnd || top % 32 != 0 || marker != recordAreaMarker || dataLength < 1
        || dataLength > maxDataLength || minimumImageSize + (uint64_t) dataLength * (eb2 ? 2u : 1u) > image.getSize())
        return 0;

    const RecordArea area (bytes, top);
    int32_t repaired = 0;

    for (int k = 0; k < tableEntries; ++k)
    {
        auto* entry = bytes + 2 * k;
        const uint32_t address = juce::ByteOrder::littleEndianShort (entry);

        // An address that already works is kept, even if the one below would pass too. Starting at
        // the lowest record plus one keeps the lowered address in range.
        if (address >= lowestRecord + 1 && ! area.isWellFormedRecord (address) && area.isWellFormedRecord (address - 1))
        {
            const auto moved = address - 1;
            // Written back low byte first, as it was read: 40,001 becomes 40,000, stored as 0x40,
            // 0x9C.
            entry[0] = (uint8_t) (moved & 0xFF);
            entry[1] = (uint8_t) (moved >> 8);
            ++repaired;
        }
    }

    return repaired;
}
} // namespace zuvMoss

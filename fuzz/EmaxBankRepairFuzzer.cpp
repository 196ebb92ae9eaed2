// Repairs arbitrary bank images. The input overwrites the start of a sound bank image (one
// record, an entry one address above it), so short inputs reach the record test; longer inputs
// make the image longer. A repair may only move table entries down by one, and a repaired image
// needs no further repair.

#include "formats/EmaxBankRepair.h"
#include "FuzzSupport.h"

#include <cstring>

namespace
{
constexpr size_t tableBytes = 200;

juce::MemoryBlock soundBank()
{
    juce::MemoryBlock image (28'672 + 16, true);
    auto* bytes = static_cast<uint8_t*> (image.getData());
    const auto put32 = [bytes] (size_t at, uint32_t value)
    {
        for (int b = 0; b < 4; ++b)
            bytes[at + (size_t) b] = (uint8_t) (value >> (8 * b));
    };

    put32 (416, 57'344); // top of the record area
    put32 (420, 61'408);
    put32 (424, 16);     // data length

    constexpr uint32_t record = 33'216;
    auto* r = bytes + (record - 32'768);
    std::memcpy (r, "EMAX PIANO 1", 12);
    r[35] = 1;
    std::memset (r + 36, 0xFF, 88);
    r[124 + 3] = 0xFF;

    bytes[0] = (uint8_t) ((record + 1) & 0xFF);
    bytes[1] = (uint8_t) ((record + 1) >> 8);
    return image;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto bank = soundBank();

    for (const bool eb2 : { false, true })
    {
        auto image = bank;

        if (size > image.getSize())
            image.setSize (size, true);

        if (size > 0)
            image.copyFrom (data, 0, size);

        const auto before = image;
        const auto repaired = zuvMoss::recoverEmaxPointers (image, eb2);
        check (repaired >= 0 && repaired <= 100 && image.getSize() == before.getSize());

        const auto* now = static_cast<const uint8_t*> (image.getData());
        const auto* was = static_cast<const uint8_t*> (before.getData());
        int changed = 0;

        for (size_t k = 0; k < tableBytes / 2 && 2 * k + 1 < image.getSize(); ++k)
        {
            const auto oldEntry = (uint32_t) (was[2 * k] | (was[2 * k + 1] << 8));
            const auto newEntry = (uint32_t) (now[2 * k] | (now[2 * k + 1] << 8));
            check (newEntry == oldEntry || newEntry + 1 == oldEntry);
            changed += newEntry != oldEntry ? 1 : 0;
        }

        check (changed == repaired);
        check (image.getSize() <= tableBytes
               || std::memcmp (now + tableBytes, was + tableBytes, image.getSize() - tableBytes) == 0);
        check (zuvMoss::recoverEmaxPointers (image, eb2) == 0);
    }

    return 0;
}

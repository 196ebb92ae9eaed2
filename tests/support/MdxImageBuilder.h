/*
 * Assembles an image as one byte vector: a 64-byte file header, the tracks' data, the encrypted
 * descriptor body, a 64-byte salt and a 448-byte encrypted descriptor header. build() lays out the
 * tracks first, because the descriptor records their offsets, then compresses, pads and encrypts
 * the descriptor, and fills in the file header's offset and length once the sizes are known. Two
 * keys are in play: one derived from the salt opens the descriptor header, which carries the one
 * for the body. Hooks run between these steps, so later steps work on the edited bytes.
 */
#pragma once

// Builds MDX 2.x disc images in memory: track data in groups (filled, stored or deflated), a
// descriptor compressed with zlib and encrypted with the format's key, salt and header. Hooks let
// a test break one field at a time. The descriptor key comes from zuvMdxCrypto::derive, which its
// own test checks against a vector computed independently.

#include "formats/MdxCrypto.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace mdxFixture
{
using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits, low byte first, into bytes that must already exist. The wider forms
// build on it: put32 of 0x12345678 leaves 78 56 34 12.
inline void put16 (Bytes& b, size_t at, uint32_t v) { b[at] = (uint8_t) v; b[at + 1] = (uint8_t) (v >> 8); }
inline void put32 (Bytes& b, size_t at, uint32_t v) { put16 (b, at, v); put16 (b, at + 2, v >> 16); }
inline void put64 (Bytes& b, size_t at, uint64_t v) { put32 (b, at, (uint32_t) v); put32 (b, at + 4, (uint32_t) (v >> 32)); }

struct Track
{
    uint8_t kind = 2; // 2 data, 1 audio
    uint8_t point = 1;
    uint16_t sectorBytes = 2048;
    Bytes sectors;    // raw sectors, whole
    bool compressed = false;
    // Must be above zero, since the loop over groups advances by it. The last group may be
    // shorter: 40 sectors give groups of 16, 16 and 8.
    uint32_t groupSectors = 16;
};

// Where the descriptor's blocks lie (offsets from the start of the file, as the decoder counts).
constexpr size_t sessionAt = 96;
constexpr size_t trackTableAt = 128;
inline size_t trackEntryAt (size_t t) { return trackTableAt + 80 * t; }
// A 40-byte slot per track follows the whole track table, its data block starting 8 bytes in. With
// one track the entry is at 128, the slot at 208, the block at 216 and the end at 248.
inline size_t extraAt (size_t trackCount, size_t t) { return trackTableAt + 80 * trackCount + 40 * t; }
inline size_t dataBlockAt (size_t trackCount, size_t t) { return extraAt (trackCount, t) + 8; }

struct Options
{
    std::vector<Track> tracks;
    uint8_t minor = 1;
    size_t gapBeforeTable = 0;                               // junk between a track's groups and its table
    // Called for compressed tracks only, after their groups are written, so it changes what the
    // table claims and not the data.
    std::function<void (size_t track, std::vector<uint16_t>&)> editGroupTable;
    std::function<void (Bytes&)> editDescriptor;             // the plain descriptor, prefix included
    std::function<void (Bytes&)> editHeader;                 // the plain descriptor header, after its CRC
    zuvMdxCrypto::KeySettings key;
};

struct Built
{
    Bytes bytes;
    Bytes plainDescriptor; // after the 18-byte prefix, before compression
    Bytes trackData;       // everything between the file header and the descriptor body
    int filledGroups = 0, storedGroups = 0, deflatedGroups = 0;
};

// AES-256-CBC without padding, then each byte XORed with keyMaterial[8 + i mod 8]: the inverse of
// zuvMdxCrypto::decrypt.
inline Bytes encrypt (const Bytes& plain, const uint8_t* keyMaterial)
{
    Bytes out (plain.size());
    const std::unique_ptr<EVP_CIPHER_CTX, decltype (&EVP_CIPHER_CTX_free)> context (EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, last = 0;
    // Bytes 0 to 15 of the key material are the IV and 32 to 63 the AES key; bytes 8 to 15 serve
    // again as the XOR mask below.
    EVP_EncryptInit_ex (context.get(), EVP_aes_256_cbc(), nullptr, keyMaterial + 32, keyMaterial);
    // Without padding the output is as long as the input, which must be a multiple of 16 bytes.
    EVP_CIPHER_CTX_set_padding (context.get(), 0);
    EVP_EncryptUpdate (context.get(), out.data(), &written, plain.data(), (int) plain.size());
    EVP_EncryptFinal_ex (context.get(), out.data() + written, &last);

    for (size_t i = 0; i < out.size(); ++i)
        out[i] ^= keyMaterial[8 + (i % 8)];

    return out;
}

inline Bytes zlibCompress (const Bytes& in)
{
    uLongf size = compressBound ((uLong) in.size());
    Bytes out (size);
    compress2 (out.data(), &size, in.data(), (uLong) in.size(), 9);
    out.resize (size);
    return out;
}

inline Bytes rawDeflate (const Bytes& in)
{
    z_stream s {};
    // Negative window bits give a bare deflate stream, without zlib's header and checksum.
    deflateInit2 (&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out (deflateBound (&s, (uLong) in.size()));
    s.next_in = const_cast<Bytef*> (in.data());
    s.avail_in = (uInt) in.size();
    s.next_out = out.data();
    s.avail_out = (uInt) out.size();
    deflate (&s, Z_FINISH);
    out.resize (s.total_out);
    deflateEnd (&s);
    return out;
}

inline Built build (const Options& options)
{
    Built built;
    Bytes header (64, 0);
    std::memcpy (header.data(), "MEDIA DESCRIPTOR", 16);
    header[16] = 2;
    header[17] = options.minor;
    put32 (header, 44, 0xFFFFFFFFu);

    const auto n = options.tracks.size();
    Bytes descriptor (extraAt (n, n), 0);
    // The prefix is here only so that offsets count from its start; it is cut off before
    // compression, so the session at 96 lands at byte 78 of plainDescriptor.
    std::copy (header.begin(), header.begin() + 18, descriptor.begin());
    put16 (descriptor, 18, 0);
    put16 (descriptor, 20, 1);
    put32 (descriptor, 80, (uint32_t) sessionAt);
    descriptor[sessionAt + 10] = (uint8_t) n;
    put32 (descriptor, sessionAt + 20, (uint32_t) trackTableAt);

    Bytes data;

    for (size_t t = 0; t < n; ++t)
    {
        const auto& track = options.tracks[t];
        const auto sectorCount = track.sectors.size() / track.sectorBytes;
        // Counted from the start of the file, hence the 64 header bytes that `data` does not hold;
        // tableOffset is relative to this offset instead.
        const uint64_t dataOffset = 64 + data.size();
        std::vector<uint16_t> table;

        for (size_t first = 0; first < sectorCount; first += track.groupSectors)
        {
            const auto count = std::min<size_t> (track.groupSectors, sectorCount - first);
            const Bytes raw (track.sectors.begin() + (std::ptrdiff_t) (first * track.sectorBytes),
                             track.sectors.begin() + (std::ptrdiff_t) ((first + count) * track.sectorBytes));

            if (! track.compressed)
            {
                data.insert (data.end(), raw.begin(), raw.end());
                continue;
            }

            const auto deflated = rawDeflate (raw);
            const auto group = first / track.groupSectors;

            if (std::all_of (raw.begin(), raw.end(), [&] (uint8_t b) { return b == raw.front(); }))
            {
                // A group of one repeated byte lives in its table entry alone: 0x55 throughout
                // gives 0x8055 and adds no data.
                table.push_back ((uint16_t) (0x8000 | raw.front()));
                ++built.filledGroups;
            }
            else if (group % 3 == 0 || deflated.size() >= 0x8000)
            {
                // Zero marks a group copied as it is. Groups 0, 3, 6 and so on come here even when
                // they would shrink, so that longer tracks mix both kinds; so do those whose
                // deflated length would reach the fill bit, 0x8000.
                table.push_back (0);
                data.insert (data.end(), raw.begin(), raw.end());
                ++built.storedGroups;
            }
            else
            {
                table.push_back ((uint16_t) deflated.size());
                data.insert (data.end(), deflated.begin(), deflated.end());
                ++built.deflatedGroups;
            }
        }

        uint64_t tableOffset = 0;

        if (track.compressed)
        {
            data.insert (data.end(), options.gapBeforeTable, 0x55);
            tableOffset = 64 + data.size() - dataOffset;

            if (options.editGroupTable)
                options.editGroupTable (t, table);

            Bytes packed;

            for (const auto entry : table)
                packed.insert (packed.end(), { (uint8_t) entry, (uint8_t) (entry >> 8) });

            const auto stream = zlibCompress (packed);
            data.insert (data.end(), stream.begin(), stream.end());
        }

        const auto entry = trackEntryAt (t);
        descriptor[entry] = track.kind;
        descriptor[entry + 4] = track.point;
        put32 (descriptor, entry + 12, (uint32_t) extraAt (n, t));
        put16 (descriptor, entry + 16, track.sectorBytes);
        put64 (descriptor, entry + 40, dataOffset);
        put32 (descriptor, entry + 48, 1);
        put32 (descriptor, entry + 52, (uint32_t) dataBlockAt (n, t));
        put32 (descriptor, extraAt (n, t) + 4, (uint32_t) sectorCount);
        const auto block = dataBlockAt (n, t);
        descriptor[block + 4] = track.compressed ? 1 : 0;
        put32 (descriptor, block + 12, track.groupSectors);
        put64 (descriptor, block + 16, sectorCount);
        put64 (descriptor, block + 24, tableOffset);
    }

    if (options.editDescriptor)
        options.editDescriptor (descriptor);

    const Bytes inflated (descriptor.begin() + 18, descriptor.end());
    built.plainDescriptor = inflated;
    built.trackData = data;
    auto body = zlibCompress (inflated);
    const auto compressedLength = body.size();
    // Rounds up to the cipher's 16-byte block, so 100 bytes become 112; the header records the
    // length from before the added zeros.
    body.resize ((body.size() + 15) / 16 * 16, 0);

    Bytes plainHeader (448, 0);
    std::copy (options.key.checkValue.begin(), options.key.checkValue.end(), plainHeader.begin() + 4);
    plainHeader[11] = 1;

    // These 64 bytes are the key material for the body, a fixed pattern so that the image is
    // repeatable.
    for (size_t i = 0; i < 64; ++i)
        plainHeader[16 + i] = (uint8_t) (i * 7 + 3);

    for (size_t i = 80; i < 272; ++i)
        plainHeader[i] = (uint8_t) (i * 11);

    put32 (plainHeader, 272, (uint32_t) compressedLength);
    put32 (plainHeader, 276, (uint32_t) inflated.size());
    // Covers bytes 16 to 271, so the key material must be in place first. The lengths at 272 and
    // 276 lie outside it. A hook that alters covered bytes has to renew the CRC if it is still to
    // match.
    put32 (plainHeader, 0, (uint32_t) crc32 (0L, plainHeader.data() + 16, 256));

    if (options.editHeader)
        options.editHeader (plainHeader);

    Bytes encryptedBody;

    // Each 512-byte piece restarts the cipher chain with the same key material, read after the
    // header hook has run, so an edited key is the one used.
    for (size_t piece = 0; piece < body.size(); piece += 512)
    {
        const Bytes plain (body.begin() + (std::ptrdiff_t) piece,
                           body.begin() + (std::ptrdiff_t) std::min (body.size(), piece + 512));
        const auto cipher = encrypt (plain, plainHeader.data() + 16);
        encryptedBody.insert (encryptedBody.end(), cipher.begin(), cipher.end());
    }

    Bytes salt (64);

    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = (uint8_t) (i * 13 + 5);

    const auto key = zuvMdxCrypto::derive (salt.data(), options.key);
    const auto encryptedHeader = encrypt (plainHeader, key.data());

    put64 (header, 48, 64 + data.size());
    // The length takes in the salt as well as the body, but not the encrypted header after them.
    put64 (header, 56, encryptedBody.size() + 64);

    auto& out = built.bytes;
    out = header;
    out.insert (out.end(), data.begin(), data.end());
    out.insert (out.end(), encryptedBody.begin(), encryptedBody.end());
    out.insert (out.end(), salt.begin(), salt.end());
    out.insert (out.end(), encryptedHeader.begin(), encryptedHeader.end());
    return built;
}

// Spreads 2048-byte sectors into 2144-byte ones (96 zero bytes after each).
inline Bytes widenSectors (const Bytes& image)
{
    Bytes out;

    // Whole sectors only; a trailing part is dropped. Two sectors, 4096 bytes, become 4288, which
    // suits a track whose sectorBytes is 2144.
    for (size_t s = 0; s < image.size() / 2048; ++s)
    {
        out.insert (out.end(), image.begin() + (std::ptrdiff_t) (s * 2048), image.begin() + (std::ptrdiff_t) ((s + 1) * 2048));
        out.insert (out.end(), 96, (uint8_t) 0);
    }

    return out;
}
} // namespace mdxFixture

/*
 * Checks the digest, the key derivation and the decryption behind MDX images, in the order in
 * which they build on each other. The digest is held against published vectors, and the derivation
 * against a second version written out here on top of that digest. Decryption is tied to a
 * standard block first and then to data encrypted by the test fixture. A failure in the first test
 * therefore explains failures in the second, but not the other way round.
 */
#include <gtest/gtest.h>

#include "formats/MdxCrypto.h"
#include "support/MdxImageBuilder.h"

#include <string>

namespace
{
std::string hex (const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;

    // The high half of a byte comes first, so 0x9c gives "9c", in the same order as the published
    // digests.
    for (size_t i = 0; i < size; ++i)
        s += { digits[data[i] >> 4], digits[data[i] & 15] };

    return s;
}

template <size_t N>
std::string hex (const std::array<uint8_t, N>& a) { return hex (a.data(), a.size()); }

std::array<uint8_t, 20> digestOf (const std::string& text)
{
    return zuvMdxCrypto::ripemd (reinterpret_cast<const uint8_t*> (text.data()), text.size());
}

// HMAC (RFC 2104) over RIPEMD-160, whose block is 64 bytes; the key is exactly one block.
std::array<uint8_t, 20> hmac (const std::array<uint8_t, 64>& key, const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> inner (64), outer (64);

    // A key of exactly one block needs neither hashing nor padding before the two masks are
    // applied. The outer hash then runs over 64 + 20 = 84 bytes.
    for (size_t i = 0; i < 64; ++i)
    {
        inner[i] = key[i] ^ 0x36;
        outer[i] = key[i] ^ 0x5C;
    }

    inner.insert (inner.end(), message.begin(), message.end());
    const auto innerDigest = zuvMdxCrypto::ripemd (inner.data(), inner.size());
    outer.insert (outer.end(), innerDigest.begin(), innerDigest.end());
    return zuvMdxCrypto::ripemd (outer.data(), outer.size());
}
} // namespace

TEST (MdxCrypto, RipemdMatchesThePublishedTestVectors)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };

    // The lengths matter for the padding. In the messages of 56 and 62 bytes the end mark and the
    // 8-byte length no longer fit into the first block, 80 bytes pass one block, and a million
    // bytes are exactly 15625 blocks, so the padding gets a block to itself.
    const Case cases[] {
        { "", "9c1185a5c5e9fc54612808977ee8f548b2258d31" },
        { "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe" },
        { "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc" },
        { "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36" },
        { "abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "9b752e45573d4b39f4dbd3323cab82bf63326bfb" },
        { std::string (1'000'000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528" },
    };

    for (const auto& c : cases)
    {
        // Cut to 40 characters, or the trace of the last case would print a million letters.
        SCOPED_TRACE (c.message.substr (0, 40));
        EXPECT_EQ (hex (digestOf (c.message)), c.digest);
    }
}

TEST (MdxCrypto, DeriveFollowsTheFormatsKeyScheme)
{
    // The scheme written out from its facts: a reflected CRC step over the salt with the CD-ROM EDC
    // polynomial, a linear congruential sequence masked into the salt words, zero bytes replaced,
    // then PBKDF2-HMAC-RIPEMD-160 with 2000 iterations built here from the digest alone.
    std::vector<uint8_t> salt (64);

    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = (uint8_t) (i * 37 + 11);

    // Salt word 2 becomes zero, so that password word comes from the sequence and the mask alone.
    salt[8] = salt[9] = salt[10] = salt[11] = 0;

    uint32_t h = 0;

    for (const auto byte : salt)
    {
        h ^= byte;

        for (int bit = 0; bit < 8; ++bit)
            h = (h & 1) ? (h >> 1) ^ 0xD8018001u : h >> 1;
    }

    h ^= 0x567372FFu;
    std::array<uint8_t, 64> password {};

    for (size_t j = 0; j < 16; ++j)
    {
        // The sequence runs on in h, while the masks go into a separate word. Feeding the masked
        // word back would change the words after it. The unsigned arithmetic wraps at 32 bits,
        // which the sequence relies on.
        h = h * 0x35E85A6Du + 0x1548DCE9u;
        const auto word = h ^ ((uint32_t) salt[4 * j] | (uint32_t) salt[4 * j + 1] << 8 | (uint32_t) salt[4 * j + 2] << 16
                               | (uint32_t) salt[4 * j + 3] << 24)
                        ^ 0xEC564717u;

        // Bytes are taken lowest first, as the salt word was put together. A word 0x12003456 would
        // give 56 34 5f 12, with the zero byte replaced.
        for (size_t b = 0; b < 4; ++b)
        {
            const auto byte = (uint8_t) (word >> (8 * b));
            password[4 * j + b] = byte == 0 ? 0x5F : byte;
        }
    }

    std::vector<uint8_t> expected;

    // A block yields 20 bytes and 64 are needed, so it takes four blocks, of which the last is cut
    // short. The block number counts from 1 and follows the salt with its highest byte first.
    for (uint32_t block = 1; block <= 4; ++block)
    {
        auto message = salt;
        message.insert (message.end(), { (uint8_t) (block >> 24), (uint8_t) (block >> 16), (uint8_t) (block >> 8), (uint8_t) block });
        auto u = hmac (password, message);
        auto t = u;

        // The HMAC above was the first iteration, so 1999 more make 2000.
        for (int i = 1; i < 2000; ++i)
        {
            u = hmac (password, { u.begin(), u.end() });

            for (size_t k = 0; k < t.size(); ++k)
                t[k] ^= u[k];
        }

        expected.insert (expected.end(), t.begin(), t.end());
    }

    expected.resize (64);

    // Comparing the password by itself shows whether a wrong key comes from the scheme or from the
    // iterations after it.
    EXPECT_EQ (hex (zuvMdxCrypto::password (salt.data())), hex (password));
    EXPECT_EQ (hex (zuvMdxCrypto::derive (salt.data())), hex (expected.data(), expected.size()));

    // Each constant of the record takes part.
    struct Case
    {
        const char* what;
        std::function<void (zuvMdxCrypto::KeySettings&)> change;
    };

    const Case cases[] {
        { "polynomial", [] (auto& k) { k.polynomial ^= 1; } }, { "seed mask", [] (auto& k) { k.seedMask ^= 1; } },
        { "multiplier", [] (auto& k) { k.multiplier += 2; } }, { "increment", [] (auto& k) { k.increment += 1; } },
        { "word mask", [] (auto& k) { k.wordMask ^= 1; } },    { "iterations", [] (auto& k) { k.iterations = 1999; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh record for each case keeps the changes from adding up, so a single constant
        // differs from the defaults.
        zuvMdxCrypto::KeySettings changed;
        c.change (changed);
        EXPECT_NE (hex (zuvMdxCrypto::derive (salt.data(), changed)), hex (expected.data(), expected.size()));
    }
}

TEST (MdxCrypto, DecryptUndoesTheMaskedCipherAndRefusesPartialBlocks)
{
    std::array<uint8_t, 64> key {};

    for (size_t i = 0; i < key.size(); ++i)
        key[i] = (uint8_t) (i * 3 + 1);

    std::vector<uint8_t> plain (96);

    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (uint8_t) (i * i);

    // AES-256-CBC of the published FIPS-197 key and block, here as the first block with a zero IV,
    // ties the cipher to the standard rather than to itself.
    std::array<uint8_t, 64> fipsKey {};

    // The AES key sits in the second half of the 64 bytes, so the standard's key bytes 00 to 1f go
    // to positions 32 to 63.
    for (size_t i = 0; i < 32; ++i)
        fipsKey[32 + i] = (uint8_t) i;

    std::vector<uint8_t> fipsCipher { 0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                      0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89 };
    std::vector<uint8_t> fipsPlain (16);
    ASSERT_TRUE (zuvMdxCrypto::decrypt (fipsCipher.data(), 16, fipsKey.data(), fipsPlain.data()));
    EXPECT_EQ (hex (fipsPlain.data(), 16), "00112233445566778899aabbccddeeff");

    // 96 bytes are six cipher blocks, so the chaining from one block to the next is covered too,
    // which the single block above cannot show.
    const auto cipher = mdxFixture::encrypt (plain, key.data());
    std::vector<uint8_t> out (plain.size());
    ASSERT_TRUE (zuvMdxCrypto::decrypt (cipher.data(), cipher.size(), key.data(), out.data()));
    EXPECT_EQ (out, plain);

    // In place, as the descriptor body is decrypted.
    auto inPlace = cipher;
    // Each block needs the cipher bytes of the one before, which are already overwritten here, so
    // decrypt() has to keep a copy of them.
    ASSERT_TRUE (zuvMdxCrypto::decrypt (inPlace.data(), inPlace.size(), key.data(), inPlace.data()));
    EXPECT_EQ (inPlace, plain);

    // Lengths on both sides of one block, one byte short of the full data, and no data at all:
    // none is a positive multiple of 16.
    for (const size_t length : { 0, 15, 17, 95 })
    {
        SCOPED_TRACE (length);
        EXPECT_FALSE (zuvMdxCrypto::decrypt (cipher.data(), length, key.data(), out.data()));
    }
}

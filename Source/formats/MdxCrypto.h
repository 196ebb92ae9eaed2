#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The ciphers of MDX disc images, over OpenSSL's libcrypto. The descriptor of an image is encrypted
// with a key derived from a salt stored beside it; the derivation is a fixed scheme of the format.
namespace zuvMdxCrypto
{
// The format's built-in key: the constants with which every MDX 2.x writer derives the descriptor
// key and the check value a correct decryption yields at offset 4 of the descriptor header. They are
// facts of the third-party format (public reverse-engineering of MDX 2.x), kept here in one record
// so a test can change one and see the decoding refuse.
struct KeySettings
{
    uint32_t polynomial = 0xD8018001;     // reflected CRC-32 polynomial of the CD-ROM EDC
    uint32_t seedMask = 0x567372FF;       // XORed into the salt's CRC
    uint32_t multiplier = 0x35E85A6D;     // of the linear congruential step
    uint32_t increment = 0x1548DCE9;
    uint32_t wordMask = 0xEC564717;       // XORed into each password word
    uint8_t zeroReplacement = 0x5F;       // the password holds no zero byte
    int iterations = 2000;                // of PBKDF2
    std::array<uint8_t, 4> checkValue { 0x45, 0x55, 0x52, 0x54 };
};

constexpr size_t saltBytes = 64;
constexpr size_t keyMaterialBytes = 64;
constexpr size_t digestBytes = 20;

using KeyMaterial = std::array<uint8_t, keyMaterialBytes>;

// The 64-byte password the salt gives (no zero byte in it).
std::array<uint8_t, 64> password (const uint8_t* salt, const KeySettings& settings = {});

// Key material from a 64-byte salt: PBKDF2 with HMAC-RIPEMD-160 over the password above.
KeyMaterial derive (const uint8_t* salt, const KeySettings& settings = {});

// Decrypts `length` bytes (a non-zero multiple of 16) with the key material: each byte is XORed
// with keyMaterial[8 + i mod 8], then AES-256 in CBC mode without padding, key keyMaterial[32..63],
// initialisation vector keyMaterial[0..15]. `out` may be `input`.
bool decrypt (const uint8_t* input, size_t length, const uint8_t* keyMaterial, uint8_t* out);

// The RIPEMD-160 digest.
std::array<uint8_t, digestBytes> ripemd (const uint8_t* data, size_t length);
} // namespace zuvMdxCrypto

#include "formats/MdxCrypto.h"

#include <openssl/evp.h>

#include <limits>
#include <memory>
#include <vector>

namespace zuvMdxCrypto
{
std::array<uint8_t, 64> password (const uint8_t* salt, const KeySettings& settings)
{
    // A reflected CRC step over the salt, without initial or final inversion.
    uint32_t h = 0;

    for (size_t i = 0; i < saltBytes; ++i)
    {
        h ^= salt[i];

        for (int bit = 0; bit < 8; ++bit)
            h = (h >> 1) ^ ((h & 1u) != 0 ? settings.polynomial : 0u);
    }

    h ^= settings.seedMask;

    std::array<uint8_t, 64> result {};

    for (size_t j = 0; j < 16; ++j)
    {
        h = h * settings.multiplier + settings.increment;
        const auto* s = salt + 4 * j;
        const auto saltWord = (uint32_t) s[0] | ((uint32_t) s[1] << 8) | ((uint32_t) s[2] << 16) | ((uint32_t) s[3] << 24);
        const auto w = h ^ saltWord ^ settings.wordMask;

        for (size_t b = 0; b < 4; ++b)
        {
            const auto byte = (uint8_t) (w >> (8 * b));
            result[4 * j + b] = byte != 0 ? byte : settings.zeroReplacement;
        }
    }

    return result;
}

KeyMaterial derive (const uint8_t* salt, const KeySettings& settings)
{
    const auto key = password (salt, settings);
    KeyMaterial material {};

    // Cannot fail for these arguments with a working libcrypto; a failure leaves zeros, which no
    // image's check value survives.
    if (PKCS5_PBKDF2_HMAC (reinterpret_cast<const char*> (key.data()), (int) key.size(), salt, (int) saltBytes,
                           settings.iterations, EVP_ripemd160(), (int) material.size(), material.data()) != 1)
        material.fill (0);

    return material;
}

bool decrypt (const uint8_t* input, size_t length, const uint8_t* keyMaterial, uint8_t* out)
{
    if (length == 0 || length % 16 != 0 || length > (size_t) std::numeric_limits<int>::max())
        return false;

    std::vector<uint8_t> masked (input, input + length);

    for (size_t i = 0; i < length; ++i)
        masked[i] ^= keyMaterial[8 + (i % 8)];

    const std::unique_ptr<EVP_CIPHER_CTX, decltype (&EVP_CIPHER_CTX_free)> context (EVP_CIPHER_CTX_new(),
                                                                                     &EVP_CIPHER_CTX_free);
    if (context == nullptr
        || EVP_DecryptInit_ex (context.get(), EVP_aes_256_cbc(), nullptr, keyMaterial + 32, keyMaterial) != 1
        || EVP_CIPHER_CTX_set_padding (context.get(), 0) != 1)
        return false;

    int written = 0, finalWritten = 0;

    if (EVP_DecryptUpdate (context.get(), out, &written, masked.data(), (int) length) != 1
        || EVP_DecryptFinal_ex (context.get(), out + written, &finalWritten) != 1)
        return false;

    return (size_t) written + (size_t) finalWritten == length;
}

std::array<uint8_t, digestBytes> ripemd (const uint8_t* data, size_t length)
{
    std::array<uint8_t, digestBytes> digest {};
    unsigned int size = 0;

    if (EVP_Digest (data, length, digest.data(), &size, EVP_ripemd160(), nullptr) != 1 || size != digest.size())
        digest.fill (0);

    return digest;
}
} // namespace zuvMdxCrypto

/*
 * Hashes a file in blocks of 65,536 bytes, so memory use does not grow with its size. One OpenSSL
 * context takes in each block in turn and then gives the digest. A failure at any step returns an
 * empty string.
 */
#include "formats/FileDigest.h"

#include "formats/RegularFile.h"

#include <openssl/evp.h>

#include <memory>

juce::String sha256OfFile (const juce::File& file)
{
    auto opened = openRegularFile (file);

    if (! opened)
        return {};

    auto& stream = **opened.data;

    const std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), EVP_MD_CTX_free);

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    juce::HeapBlock<char> block (65536);

    for (;;)
    {
        const auto got = stream.read (block.get(), 65536);

        if (got < 0)
            return {};

        if (got == 0)
            break;

        if (EVP_DigestUpdate (context.get(), block.get(), (size_t) got) != 1)
            return {};
    }

    // A read can give 0 before the end; without this check the digest of a partial file would be
    // returned.
    if (! stream.isExhausted())
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}

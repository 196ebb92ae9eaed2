// Feeds the MDX decoder two kinds of input. Input starting with "M" is the image file itself, which
// exercises the header and bounds checks. Any other input holds, after its first byte, a plain
// descriptor and the track data (a little-endian u16 length, the descriptor, then the tracks), which
// the harness compresses and encrypts with the format's key into a well-formed file, so mutations
// reach the descriptor, track and group parsing behind the cipher. The decoder must refuse bad input
// with a message and leave no output; what it accepts must be exactly the size it reports.

#include "formats/MdxImage.h"

#include "../tests/support/MdxImageBuilder.h"
#include "FuzzSupport.h"

#include <cstdlib>
#include <cstring>

namespace
{
const juce::File& workFolder()
{
    return fuzzWorkFolder ("zuv-mdx-fuzz");
}

// The descriptor key of the fixed salt, derived once.
const zuvMdxCrypto::KeyMaterial& fixedKey (const mdxFixture::Bytes& salt)
{
    static const auto key = zuvMdxCrypto::derive (salt.data());
    return key;
}

mdxFixture::Bytes wrap (const uint8_t* descriptor, size_t descriptorSize, const uint8_t* tracks, size_t trackSize)
{
    using namespace mdxFixture;
    Bytes header (64, 0);
    std::memcpy (header.data(), "MEDIA DESCRIPTOR", 16);
    header[16] = 2;
    header[17] = 1;
    put32 (header, 44, 0xFFFFFFFFu);

    auto body = zlibCompress ({ descriptor, descriptor + descriptorSize });
    const auto compressedLength = body.size();
    body.resize ((body.size() + 15) / 16 * 16, 0);

    Bytes plainHeader (448, 0);
    const zuvMdxCrypto::KeySettings settings;
    std::copy (settings.checkValue.begin(), settings.checkValue.end(), plainHeader.begin() + 4);
    plainHeader[11] = 1;

    for (size_t i = 0; i < 64; ++i)
        plainHeader[16 + i] = (uint8_t) (i * 7 + 3);

    put32 (plainHeader, 272, (uint32_t) compressedLength);
    put32 (plainHeader, 276, (uint32_t) descriptorSize);
    put32 (plainHeader, 0, (uint32_t) crc32 (0L, plainHeader.data() + 16, 256));

    Bytes encryptedBody;

    for (size_t piece = 0; piece < body.size(); piece += 512)
    {
        const auto cipher = encrypt ({ body.begin() + (std::ptrdiff_t) piece,
                                       body.begin() + (std::ptrdiff_t) std::min (body.size(), piece + 512) },
                                     plainHeader.data() + 16);
        encryptedBody.insert (encryptedBody.end(), cipher.begin(), cipher.end());
    }

    Bytes salt (64);

    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = (uint8_t) (i * 13 + 5);

    const auto encryptedHeader = encrypt (plainHeader, fixedKey (salt).data());
    put64 (header, 48, 64 + trackSize);
    put64 (header, 56, encryptedBody.size() + 64);

    Bytes out = header;
    out.insert (out.end(), tracks, tracks + trackSize);
    out.insert (out.end(), encryptedBody.begin(), encryptedBody.end());
    out.insert (out.end(), salt.begin(), salt.end());
    out.insert (out.end(), encryptedHeader.begin(), encryptedHeader.end());
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Tracks beyond this find nothing smaller ones do not, and slow the run.
    if (size < 1 || size > (1u << 20))
        return 0;

    mdxFixture::Bytes file;

    if (data[0] == 'M')
    {
        file.assign (data, data + size);
    }
    else
    {
        if (size < 3)
            return 0;

        const size_t descriptorSize = std::min<size_t> ((size_t) (data[1] | (data[2] << 8)), size - 3);
        file = wrap (data + 3, descriptorSize, data + 3 + descriptorSize, size - 3 - descriptorSize);
    }

    const auto source = workFolder().getChildFile ("input.mdx");
    const auto target = workFolder().getChildFile ("output.iso");
    check (source.replaceWithData (file.data(), file.size()));
    target.deleteFile();

    // A few bytes of descriptor can ask for gigabytes of filled groups; the run stops after 64
    // groups, which reaches every check a longer track would.
    int groups = 0;
    MdxImage image;
    const auto decoded = image.decode (source, target, [&groups] { return ++groups > 64; });

    if (decoded)
        check (decoded.error.isEmpty() && (uint64_t) target.getSize() == *decoded.data && *decoded.data > 0);
    else
        check (decoded.error.isNotEmpty() && ! target.exists());

    // Nothing but the input and the output is ever left in the folder.
    check (workFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories) == (decoded ? 2 : 1));
    return 0;
}

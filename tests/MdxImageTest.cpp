#include <gtest/gtest.h>

#include "formats/MdxImage.h"
#include "support/ScopedTempFolder.h"

namespace
{
const juce::File sharedData (ZUV_SHARED_DATA);
} // namespace

TEST (MdxImage, TheRealImageDecodesToExactlyItsReferenceIso)
{
    ScopedTempFolder temp ("zuv-mdx-test");
    const auto target = temp.folder.getChildFile ("out.iso");
    MdxImage image;
    ASSERT_TRUE (image.decode (sharedData.getChildFile ("mdx/test.mdx"), target, {})) << image.error;
    juce::MemoryBlock decoded, expected;
    ASSERT_TRUE (target.loadFileAsData (decoded));
    ASSERT_TRUE (sharedData.getChildFile ("mdx/mdxtest.iso").loadFileAsData (expected));
    EXPECT_EQ (image.decodedBytes, 362496u);
    EXPECT_TRUE (decoded == expected);
}

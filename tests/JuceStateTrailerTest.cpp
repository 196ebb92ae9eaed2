/*
 * Checks isPlainJuceTrailer, which decides from the bytes alone whether a block is exactly one
 * ValueTree in JUCE's binary form, within a size and a depth limit. Well-formed input comes from
 * JUCE's own writer through written, while malformed input is put together field by field with
 * TrailerBytes. Both reach the check through the accepts overloads. TrailerBytes keeps no record
 * of structure, so its calls must follow the stream's order: type name, property count, each
 * property's name and value, child count, then the children.
 */
#include <gtest/gtest.h>

#include "core/JuceStateTrailer.h"

#include <cstring>
#include <vector>

namespace
{
using zuvHostState::isPlainJuceTrailer;
using zuvHostState::maxJuceTrailerBytes;
using zuvHostState::maxJuceTrailerLevels;

using Bytes = std::vector<unsigned char>;

bool accepts (const Bytes& bytes)
{
    return isPlainJuceTrailer (bytes.data(), bytes.size());
}

bool accepts (const juce::MemoryBlock& block)
{
    return isPlainJuceTrailer (block.getData(), block.getSize());
}

// Returns a copy of the stream's data, so the block outlives the stream.
juce::MemoryBlock written (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// The trailer JUCE's VST3 wrapper writes after the plug-in's state.
juce::ValueTree wrapperTrailer (bool bypass)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypass, nullptr);
    return tree;
}

// Trees in JUCE's binary form written field by field, so that they can state what is not there.
struct TrailerBytes
{
    TrailerBytes& name (const char* text)
    {
        // The + 1 copies the terminating zero, which is how the format ends a name. An empty text
        // thus adds a single zero byte.
        bytes.insert (bytes.end(), text, text + std::strlen (text) + 1);
        return *this;
    }

    // OutputStream::writeCompressedInt's form: the sign and the number of bytes, then the
    // magnitude's bytes, least significant first.
    TrailerBytes& count (int value)
    {
        // The first byte depends on how many bytes follow, so its place is reserved here and
        // filled in after the loop. For example, 0 becomes 00, 1 becomes 01 01, and -2 becomes 81
        // 02.
        const auto head = bytes.size();
        bytes.push_back (0);

        // Negating as unsigned keeps even the lowest int free of signed overflow. Zero never
        // enters the loop and so has no magnitude bytes.
        for (auto magnitude = value < 0 ? 0u - (unsigned int) value : (unsigned int) value; magnitude > 0; magnitude >>= 8)
            bytes.push_back ((unsigned char) magnitude);

        bytes[head] = (unsigned char) ((bytes.size() - head - 1) | (value < 0 ? 0x80u : 0u));
        return *this;
    }

    // Appends bytes unchecked, for values and for counts that count() would not write, such as one
    // padded with zeros.
    TrailerBytes& raw (const Bytes& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    // The smallest tree there is: a type name, no properties and no children. With the default
    // name that is four bytes, 74 00 00 00.
    TrailerBytes& leaf (const char* type = "t") { return name (type).count (0).count (0); }

    // A chain of trees each holding the next, `levels` deep; written out flat, as a ValueTree
    // this deep could not be written without recursing as deep.
    TrailerBytes& chain (int levels)
    {
        // Each pass opens a tree that states one child, and the leaf ends the chain, so chain (1)
        // is just a leaf. Nothing has to be closed afterwards, because the format has no end
        // marker. A level costs five bytes and the leaf four.
        for (int level = 1; level < levels; ++level)
            name ("t").count (0).count (1);

        return leaf();
    }

    Bytes bytes;
};

// A property value as JUCE writes it: the length 1 as a compressed int (01 01), then the tag 03
// for false. The length includes the tag.
const Bytes boolFalse { 0x01, 0x01, 0x03 };
} // namespace

// Every value JUCE writes into a tree, and trees down to the deepest level allowed, pass; JUCE's
// reader then takes exactly the bytes the check walked and builds the same tree.
TEST (JuceStateTrailer, TreesJuceWritesAreAcceptedAndReadBackWhole)
{
    juce::ValueTree values ("Values");
    values.setProperty ("int", 1234567, nullptr);
    values.setProperty ("negative", -7, nullptr);
    values.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    values.setProperty ("double", 0.125, nullptr);
    values.setProperty ("text", juce::String::fromUTF8 ("some text, \xc3\xa9 too"), nullptr);
    values.setProperty ("empty text", juce::String(), nullptr);
    // The length is given because the data starts with a zero byte, which would end it if it were
    // taken as a text.
    values.setProperty ("binary", juce::MemoryBlock ("\x00\x01\x02", 3), nullptr);
    values.setProperty ("void", juce::var(), nullptr);
    values.setProperty ("undefined", juce::var::undefined(), nullptr);

    juce::ValueTree deepest ("Level1");
    // A ValueTree is a handle to a shared node, so what is appended through parent becomes part of
    // deepest.
    auto parent = deepest;

    for (int level = 2; level <= maxJuceTrailerLevels; ++level)
    {
        juce::ValueTree child ("Level" + juce::String (level));
        child.setProperty ("Bypass", level % 2 == 0, nullptr);
        parent.appendChild (child, nullptr);
        // Added after the deeper child, so a walk has to come back up to this level and continue
        // with the right depth.
        parent.appendChild (juce::ValueTree ("Sibling"), nullptr);
        parent = child;
    }

    struct Case { const char* what; juce::ValueTree tree; };
    const Case cases[] = {
        { "the wrapper's trailer, bypassed", wrapperTrailer (true) },
        { "the wrapper's trailer, not bypassed", wrapperTrailer (false) },
        { "every kind of single value", values },
        { "the deepest tree allowed", deepest },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bytes = written (c.tree);
        EXPECT_TRUE (accepts (bytes));

        // The stream reads the block in place without copying it, so bytes must outlive it.
        juce::MemoryInputStream in (bytes, false);
        const auto read = juce::ValueTree::readFromStream (in);
        // The reader must stop exactly at the end: had it taken fewer or more bytes than the check
        // walked, the two would disagree about the format.
        EXPECT_EQ (in.getPosition(), (juce::int64) bytes.getSize());
        EXPECT_TRUE (read.isEquivalentTo (c.tree));
    }
}

// JUCE's reader recurses once per level: 60,000 levels overflow a host's stack.
TEST (JuceStateTrailer, TreesDeeperThanTheLimitAreRefused)
{
    // The root is level 1, so a branch of depth d reaches level d + 1 and may be at most
    // maxJuceTrailerLevels - 1 deep. Trying the deep branch in both places shows that levels are
    // counted along one branch, not summed over siblings.
    const auto rootOf = [] (int firstDepth, int secondDepth)
    {
        TrailerBytes b;
        b.name ("root").count (0).count (2).chain (firstDepth).chain (secondDepth);
        return b.bytes;
    };

    struct Case { const char* what; Bytes bytes; bool accepted; };
    // At five bytes a level, 800 levels take only 3,999 bytes, so that case has to be refused for
    // its depth and not its size.
    const Case cases[] = {
        { "a chain as deep as allowed", TrailerBytes().chain (maxJuceTrailerLevels).bytes, true },
        { "a chain one level deeper", TrailerBytes().chain (maxJuceTrailerLevels + 1).bytes, false },
        { "the deep branch second", rootOf (1, maxJuceTrailerLevels - 1), true },
        { "the deep branch first", rootOf (maxJuceTrailerLevels - 1, 1), true },
        { "the second branch one level too deep", rootOf (1, maxJuceTrailerLevels), false },
        { "the first branch one level too deep", rootOf (maxJuceTrailerLevels, 1), false },
        { "800 levels within the size limit", TrailerBytes().chain (800).bytes, false },
        { "30,000 levels", TrailerBytes().chain (30000).bytes, false },
        { "60,000 levels", TrailerBytes().chain (60000).bytes, false },
    };

    for (const auto& c : cases)
    {
        // Names the failing case in the output, as all of them share one expectation.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (accepts (c.bytes), c.accepted);
    }
}

TEST (JuceStateTrailer, TrailersLongerThanTheLimitAreRefused)
{
    // Pads a tree to an exact size. It measures the tree without padding, then gives the text
    // whatever remains after the new property's fixed bytes. The bare tree takes 29 bytes and the
    // overhead is 13, so a size of 1,000 needs 958 characters.
    const auto treeOfSize = [] (size_t size)
    {
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", true, nullptr);
        const auto bare = written (tree).getSize();
        // "Padding", its zero, a length of three bytes, the text tag and the text's zero.
        const auto overhead = 8 + 3 + 1 + 1;
        // The second property leaves the property count at two bytes (01 01 becomes 01 02), so the
        // measured size still holds.
        tree.setProperty ("Padding", juce::String::repeatedString ("x", (int) (size - bare - overhead)), nullptr);
        return written (tree);
    };

    const auto largest = treeOfSize (maxJuceTrailerBytes);
    const auto tooLarge = treeOfSize (maxJuceTrailerBytes + 1);
    // These guard the arithmetic above. The three-byte length only fits values of 256 to 65,535
    // bytes; with a limit outside that range the sizes would be off and the test would stop here.
    ASSERT_EQ (largest.getSize(), maxJuceTrailerBytes);
    ASSERT_EQ (tooLarge.getSize(), maxJuceTrailerBytes + 1);

    // The limit itself is still allowed; one byte more is not.
    EXPECT_TRUE (accepts (largest));
    EXPECT_FALSE (accepts (tooLarge));
}

// Each field a reader trusts, stating more than the bytes hold or what JUCE's reader would take
// differently; the last cases are near misses that must pass.
TEST (JuceStateTrailer, CountsAndLengthsThatDisagreeWithTheBytesAreRefused)
{
    // Wraps one value in an otherwise valid trailer, so only the value can cause a refusal. The
    // value must bring its own length, then its tag, then its data; the child count follows it
    // directly.
    const auto withBypass = [] (const Bytes& value)
    {
        return TrailerBytes().name ("JUCEPrivateData").count (1).name ("Bypass").raw (value).count (0).bytes;
    };

    struct Case { const char* what; Bytes bytes; bool accepted; };
    // A value's stated length has to match its kind: an int is a tag and four bytes, so 5 passes
    // and 3 does not. A text of one character has length 3, for tag, character and zero. In the
    // value cut short, five bytes are stated and three given, and the child count behind them
    // makes only four.
    const Case cases[] = {
        { "two properties stated, one there", TrailerBytes().name ("t").count (2).name ("Bypass").raw (boolFalse).count (0).bytes, false },
        { "2^31 - 1 properties stated", TrailerBytes().name ("t").count (0x7fffffff).name ("Bypass").raw (boolFalse).count (0).bytes, false },
        { "a negative property count", TrailerBytes().name ("t").count (-1).count (0).bytes, false },
        { "one child stated, none there", TrailerBytes().name ("t").count (0).count (1).bytes, false },
        { "2^31 - 1 children stated", TrailerBytes().name ("t").count (0).count (0x7fffffff).leaf().bytes, false },
        { "a negative child count", TrailerBytes().name ("t").count (0).count (-2).bytes, false },
        { "a count of five bytes", TrailerBytes().name ("t").count (0).raw ({ 0x05, 0, 0, 0, 0, 0 }).bytes, false },
        { "a count cut short", TrailerBytes().name ("t").count (0).raw ({ 0x02, 0x01 }).bytes, false },
        { "a text longer than the bytes", withBypass ({ 0x01, 0x20, 0x05, 'a', 0 }), false },
        { "binary data longer than the bytes", withBypass ({ 0x04, 0xff, 0xff, 0xff, 0x7f, 0x08, 1, 2 }), false },
        // Read twice under one name, JUCE compares the two through a null pointer.
        { "empty binary data", withBypass ({ 0x01, 0x01, 0x08 }), false },
        { "an int stated in three bytes", withBypass ({ 0x01, 0x03, 0x01, 0, 0 }), false },
        { "a bool stated in two bytes", withBypass ({ 0x01, 0x02, 0x02, 0 }), false },
        { "a double stated in five bytes", withBypass ({ 0x01, 0x05, 0x04, 0, 0, 0, 0 }), false },
        { "an array of one bool", withBypass ({ 0x01, 0x05, 0x07, 0x01, 0x01, 0x01, 0x02 }), false },
        { "a value of unknown kind", withBypass ({ 0x01, 0x01, 0x0a }), false },
        { "a negative value length", withBypass ({ 0x81, 0x01 }), false },
        { "a value cut short", withBypass ({ 0x01, 0x05, 0x01, 0, 0 }), false },
        { "a text without its zero", withBypass ({ 0x01, 0x03, 0x05, 'a', 'b' }), false },
        { "a text with a zero inside", withBypass ({ 0x01, 0x04, 0x05, 'a', 0, 'b' }), false },
        { "a name cut inside a UTF-8 sequence", TrailerBytes().leaf ("t\xe2\x82").bytes, false },
        { "a text cut inside a UTF-8 sequence", withBypass ({ 0x01, 0x04, 0x05, 'a', 0xe2, 0 }), false },
        { "an empty property name", TrailerBytes().name ("t").count (1).name ("").raw (boolFalse).count (0).bytes, false },
        { "an empty type name", TrailerBytes().leaf ("").bytes, false },
        { "a type name without its zero", Bytes { 'J', 'U', 'C', 'E' }, false },
        { "an empty child type", TrailerBytes().name ("t").count (0).count (1).leaf ("").bytes, false },
        { "a byte after the tree", TrailerBytes().leaf().raw ({ 0 }).bytes, false },
        { "two trees", TrailerBytes().leaf().leaf().bytes, false },
        { "no bytes", Bytes {}, false },
        { "a true bypass", withBypass ({ 0x01, 0x01, 0x02 }), true },
        { "a void value", withBypass ({ 0x00 }), true },
        { "a text of one character", withBypass ({ 0x01, 0x03, 0x05, 'a', 0 }), true },
        { "binary data of one byte", withBypass ({ 0x01, 0x02, 0x08, 0x00 }), true },
        { "a count written in more bytes than needed", TrailerBytes().name ("t").count (0).raw ({ 0x04, 0, 0, 0, 0 }).bytes, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (accepts (c.bytes), c.accepted);
    }

    // A null pointer is refused even when the size claims there are 30 bytes.
    EXPECT_FALSE (isPlainJuceTrailer (nullptr, 30));
}

TEST (JuceStateTrailer, EveryCutOfAWrittenTreeIsRefused)
{
    auto tree = wrapperTrailer (true);
    // A text property and a child make the cuts fall inside names, counts, values and a nested
    // tree.
    tree.setProperty ("Name", "x", nullptr);
    tree.appendChild (wrapperTrailer (false), nullptr);
    const auto bytes = written (tree);
    // The whole tree must pass first, or the refusals below would prove nothing about the cuts.
    ASSERT_TRUE (accepts (bytes));

    // Runs from no bytes to one short of the whole. The pointer stays the same and the missing
    // bytes are still in memory, so size alone tells the check where to stop.
    for (size_t size = 0; size < bytes.getSize(); ++size)
    {
        SCOPED_TRACE (size);
        EXPECT_FALSE (isPlainJuceTrailer (bytes.getData(), size));
    }
}

#pragma once

#include "formats/ReadResult.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Every file the plug-in reads is opened here. A path a drop, a state or another file names can
// point at a pipe, a device or a folder: opening a pipe waits for a writer that may never come,
// and a device may never end. The file is opened without waiting and kept only when what was
// opened is a regular file, so nothing can be swapped in between the check and the reads.

// True for a regular file (or a link to one). For choices made before anything is read; a read
// goes through openRegularFile, which checks what it opened.
bool isRegularFile (const juce::File& file);

juce::String notARegularFileMessage();

// True when `refusal` (an error of the functions below) says the file is not a regular file.
bool isNotARegularFileRefusal (const juce::String& refusal);

// For a caller that words its own failures: its message, unless the file was refused for not
// being a regular file, which is said as it is so the user learns why.
juce::String readFailureMessage (const juce::String& refusal, const juce::String& ownMessage);

// A stream over the file, or why there is none: it does not exist, is not a regular file, or
// cannot be opened.
ReadResult<std::unique_ptr<juce::InputStream>> openRegularFile (const juce::File& file);

// The whole file. One larger than maxBytes is refused before anything is allocated, and one that
// changes size while it is read fails.
ReadResult<juce::MemoryBlock> readRegularFile (const juce::File& file, int64_t maxBytes);

// The same for a caller that words its own failures: `ownMessage` for a missing file, a folder or
// one too large or unreadable, notARegularFileMessage() for a pipe or a device.
ReadResult<juce::MemoryBlock> readRegularFile (const juce::File& file, int64_t maxBytes, const juce::String& ownMessage);

// A regular file mapped read-only into memory, for readers that touch only the parts they need.
class MappedRegularFile
{
public:
    static ReadResult<std::unique_ptr<MappedRegularFile>> open (const juce::File& file);

    ~MappedRegularFile();

    const uint8_t* data() const noexcept { return bytes; }
    size_t size() const noexcept { return length; }

private:
    MappedRegularFile (const uint8_t* mapped, size_t mappedLength) noexcept : bytes (mapped), length (mappedLength) {}

    const uint8_t* bytes;
    size_t length;

    JUCE_DECLARE_NON_COPYABLE (MappedRegularFile)
};

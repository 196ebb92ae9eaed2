/*
 * Expands a file that lists programs into the programs themselves, for two formats: a binary chunk
 * file and an XML project. Both readers collect files in the order listed, skip repeats and refuse
 * the whole list at the first bad entry instead of returning part of it. Sizes and paths come from
 * the file, so they are checked before use.
 */
#include "formats/ConverterInputs.h"

#include "formats/FolderContainment.h"
#include "formats/MpcXml.h"
#include "formats/RegularFile.h"
#include "presets/TextField.h"

namespace zuvMoss
{
namespace
{
constexpr size_t riffHeaderSize = 12;
constexpr size_t chunkHeaderSize = 8;
// Counted without the chunk header, while partNameOffset counts from the chunk's start: the name
// ends at 10 + 32 = 42, inside the 8 + 40 = 48 bytes of the smallest part accepted.
constexpr uint32_t minimumPartSize = 40;
constexpr size_t partNameOffset = 10;
constexpr size_t partNameLength = 32;
constexpr juce::int64 maxProgramSize = 16'777'216;

uint32_t readLittleEndian32 (const uint8_t* bytes)
{
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}

// Checks no bounds: the caller must have made sure of partNameLength readable bytes.
juce::String partName (const uint8_t* field)
{
    return textFromField (reinterpret_cast<const char*> (field), partNameLength);
}

// The first match wins where two files differ only in case; an empty File means there is none.
juce::File findProgram (const juce::String& name, const juce::Array<juce::File>& folderFiles)
{
    for (const auto& file : folderFiles)
        if (file.getFileName().equalsIgnoreCase (name + ".akp"))
            return file;

    return {};
}
} // namespace

using FileList = ReadResult<juce::Array<juce::File>>;

FileList readAkaiMulti (const juce::MemoryBlock& multi, const juce::Array<juce::File>& folderFiles)
{
    juce::Array<juce::File> programs;
    const auto* bytes = static_cast<const uint8_t*> (multi.getData());
    const auto size = multi.getSize();

    if (size < riffHeaderSize)
        return FileList::refused ("Invalid Akai multi file.");

    if (std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "AMUL", 4) != 0)
        return FileList::refused ("Invalid Akai multi header.");

    // The RIFF size leaves out the first eight bytes, so 100 declared means an end at 108. A size
    // of 0 takes the whole block, and bytes past the end are ignored.
    const auto declared = readLittleEndian32 (bytes + 4);
    const auto end = declared == 0 ? (uint64_t) size : (uint64_t) declared + 8;

    if (end < riffHeaderSize || end > size)
        return FileList::refused ("Truncated Akai multi file.");

    for (uint64_t offset = riffHeaderSize; offset < end;)
    {
        if (end - offset < chunkHeaderSize)
            return FileList::refused ("Truncated Akai multi chunk.");

        const auto chunkSize = readLittleEndian32 (bytes + offset + 4);

        // Comparing with what is left avoids adding an unchecked size to the offset; the check
        // above keeps this subtraction from wrapping.
        if (chunkSize > end - offset - chunkHeaderSize)
            return FileList::refused ("Truncated Akai multi part.");

        if (std::memcmp (bytes + offset, "part", 4) == 0)
        {
            if (chunkSize < minimumPartSize)
                return FileList::refused ("Invalid Akai multi part.");

            const auto name = partName (bytes + offset + partNameOffset);

            if (name.isNotEmpty())
            {
                const auto program = findProgram (name, folderFiles);

                if (program == juce::File())
                    return FileList::refused ("Missing AKP program: " + name);

                programs.addIfNotAlreadyThere (program);
            }
        }

        // An odd chunk is followed by a padding byte: 41 bytes of content advance by 8 + 41 + 1 =
        // 50. If the last padding byte is missing, the loop simply ends.
        offset += chunkHeaderSize + chunkSize + (chunkSize & 1);
    }

    if (programs.isEmpty())
        return FileList::refused ("This Akai multi references no programs.");

    return { std::move (programs), {} };
}

FileList readMpcProjectPrograms (const juce::MemoryBlock& project, const juce::File& projectFolder)
{
    juce::Array<juce::File> programs;
    const auto document = zuvMpc::parseXml (project);

    // No error is set here, which tells a file of another kind apart from a project that is
    // refused.
    if (document == nullptr || ! document->hasTagName ("Project"))
        return { juce::Array<juce::File>(), {} };

    const auto* fileList = document->getChildByName ("FileList");

    if (fileList == nullptr)
        return FileList::refused ("The MPC project has no file list.");

    for (const auto* entry : fileList->getChildWithTagNameIterator ("File"))
    {
        // Projects written on Windows separate folders with backslashes.
        const auto relativePath = entry->getAllSubText().trim().replaceCharacter ('\\', '/');

        if (relativePath.isEmpty())
            continue;

        // An absolute path or one with ".." can lead anywhere, hence the containment check before
        // the program is read.
        const auto program = projectFolder.getChildFile (relativePath);

        if (! program.hasFileExtension ("xpm"))
            continue;

        // The path comes from the file: it must not reach outside the project.
        if (! isInsideFolder (program, projectFolder))
        {
            return FileList::refused ("Project file outside the project folder: " + relativePath);
        }

        const auto programBytes = readRegularFile (program, maxProgramSize, {});
        const auto programXml = programBytes ? zuvMpc::parseXml (*programBytes.data) : nullptr;

        if (programXml == nullptr)
        {
            return FileList::refused (isNotARegularFileRefusal (programBytes.error)
                                          ? "MPC program " + program.getFileName() + ": " + programBytes.error
                                          : "Missing or unreadable MPC program: " + program.getFileName());
        }

        if (const auto* description = programXml->getChildByName ("Program"))
        {
            const auto type = description->getStringAttribute ("type");

            // Other types are passed over without an error; the project is refused only when no
            // program is left.
            if (type == "Drum" || type == "Keygroup")
                programs.addIfNotAlreadyThere (program);
        }
    }

    if (programs.isEmpty())
        return FileList::refused ("This MPC project contains no Drum or Keygroup program to import.");

    return { std::move (programs), {} };
}
} // namespace zuvMoss

/*
 * Opens files through POSIX calls and judges the descriptor it got, not the path. openDescriptor
 * does the open and the check, and both the stream and the memory map start from its result. The
 * stream owns the descriptor for its whole life, while the map lets it go once the pages are
 * mapped. Refusals travel up as ReadResult messages, which the readRegularFile overload with a
 * caller's own words may replace last.
 */
#include "formats/RegularFile.h"

#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An open descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor (int opened) noexcept : fd (opened) {}
    ~Descriptor() { if (fd >= 0) ::close (fd); }

    // The source is left at -1, which the destructor skips, so a moved descriptor is closed once,
    // by its last owner.
    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    Descriptor& operator= (Descriptor&&) = delete;

    int get() const noexcept { return fd; }

private:
    int fd;
};

// Opens the path without waiting on a pipe's writer or a device, then keeps it only if what was
// opened is a regular file, which never blocks a read.
ReadResult<Descriptor> openDescriptor (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return ReadResult<Descriptor>::refused ("The file does not exist.");

    // O_NONBLOCK makes opening a pipe return at once even without a writer, and O_NOCTTY keeps a
    // terminal device from becoming the process's controlling terminal.
    Descriptor opened (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (opened.get() < 0)
        return ReadResult<Descriptor>::refused (errno == ENOENT || errno == ENOTDIR ? "The file does not exist."
                                                                                       : "The file could not be opened.");

    struct stat info {};

    if (::fstat (opened.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return ReadResult<Descriptor>::refused (notARegularFileMessage());

    // The flag was needed for the open alone. Reading the current flags first clears that one bit
    // and keeps the others.
    const auto flags = ::fcntl (opened.get(), F_GETFL);

    if (flags < 0 || ::fcntl (opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return ReadResult<Descriptor>::refused ("The file could not be opened.");

    return { std::move (opened), {} };
}

// Asks the system anew on each call, so a change of size shows up. A failed fstat counts as 0.
int64_t sizeOf (const Descriptor& descriptor)
{
    struct stat info {};
    return ::fstat (descriptor.get(), &info) == 0 ? (int64_t) info.st_size : 0;
}

class RegularFileStream final : public juce::InputStream
{
public:
    explicit RegularFileStream (Descriptor opened) : descriptor (std::move (opened)) {}

    juce::int64 getTotalLength() override { return sizeOf (descriptor); }
    juce::int64 getPosition() override { return position; }
    bool isExhausted() override { return position >= getTotalLength(); }

    bool setPosition (juce::int64 newPosition) override
    {
        // lseek accepts a place past the end: the stream then counts as exhausted and reads give 0
        // bytes.
        if (newPosition < 0 || ::lseek (descriptor.get(), (off_t) newPosition, SEEK_SET) < 0)
            return false;

        position = newPosition;
        return true;
    }

    int read (void* destination, int bytes) override
    {
        int got = 0;

        // One ::read may deliver less than was asked, so the loop goes on until the request is
        // filled, the file ends or an error comes. A signal's EINTR is only a retry. Bytes already
        // read before an error are still returned and counted in the position.
        while (got < bytes)
        {
            const auto n = ::read (descriptor.get(), static_cast<char*> (destination) + got, (size_t) (bytes - got));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            got += (int) n;
        }

        position += got;
        return got;
    }

private:
    Descriptor descriptor;
    juce::int64 position = 0;
};
} // namespace

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::String notARegularFileMessage()
{
    return "The file is not a regular file: pipes, devices and folders cannot be read as audio.";
}

bool isNotARegularFileRefusal (const juce::String& refusal)
{
    // Compares the whole text, so this refusal must be passed on unaltered: a prefix added on the
    // way would make it look like an ordinary failure.
    return refusal == notARegularFileMessage();
}

juce::String readFailureMessage (const juce::String& refusal, const juce::String& ownMessage)
{
    return isNotARegularFileRefusal (refusal) ? refusal : ownMessage;
}

ReadResult<std::unique_ptr<juce::InputStream>> openRegularFile (const juce::File& file)
{
    auto opened = openDescriptor (file);

    if (! opened)
        return ReadResult<std::unique_ptr<juce::InputStream>>::refused (opened.error);

    return { std::make_unique<RegularFileStream> (std::move (*opened.data)), {} };
}

ReadResult<juce::MemoryBlock> readRegularFile (const juce::File& file, int64_t maxBytes)
{
    auto opened = openRegularFile (file);

    if (! opened)
        return ReadResult<juce::MemoryBlock>::refused (opened.error);

    auto& stream = **opened.data;
    const auto size = stream.getTotalLength();

    if (size > maxBytes)
        return ReadResult<juce::MemoryBlock>::refused ("The file is larger than " + juce::String (maxBytes) + " bytes.");

    // One read takes at most 2 GiB; larger is refused before anything is allocated.
    if (size > std::numeric_limits<int>::max())
        return ReadResult<juce::MemoryBlock>::refused ("The file could not be read.");

    juce::MemoryBlock bytes ((size_t) size);

    // Catches a size change during the read. With 1000 bytes measured, a file cut to 600 gives a
    // short read, and one grown to 1200 leaves position 1000 below the new length.
    if (stream.read (bytes.getData(), (int) size) != (int) size || ! stream.isExhausted())
        return ReadResult<juce::MemoryBlock>::refused ("The file could not be read.");

    return { std::move (bytes), {} };
}

ReadResult<juce::MemoryBlock> readRegularFile (const juce::File& file, int64_t maxBytes, const juce::String& ownMessage)
{
    // The callers tested for an existing file before; a folder or a missing file keeps their words.
    if (! file.existsAsFile())
        return ReadResult<juce::MemoryBlock>::refused (ownMessage);

    // JUCE's existsAsFile rules out only folders and missing paths, so a pipe or device gets this
    // far and is refused here.
    auto read = readRegularFile (file, maxBytes);

    if (! read)
        read.error = readFailureMessage (read.error, ownMessage);

    return read;
}

ReadResult<std::unique_ptr<MappedRegularFile>> MappedRegularFile::open (const juce::File& file)
{
    using Result = ReadResult<std::unique_ptr<MappedRegularFile>>;
    auto opened = openDescriptor (file);

    if (! opened)
        return Result::refused (opened.error);

    const auto size = sizeOf (*opened.data);

    // mmap fails for a length of 0, so an empty file becomes a valid object with null data and
    // size 0.
    if (size == 0)
        return { std::unique_ptr<MappedRegularFile> (new MappedRegularFile (nullptr, 0)), {} };

    if ((uint64_t) size > std::numeric_limits<size_t>::max())
        return Result::refused ("The file is too large to be read.");

    auto* mapped = ::mmap (nullptr, (size_t) size, PROT_READ, MAP_PRIVATE, opened.data->get(), 0);

    if (mapped == MAP_FAILED)
        return Result::refused ("The file could not be read.");

    // The descriptor closes on return; a mapping stays valid without it until munmap.
    return { std::unique_ptr<MappedRegularFile> (new MappedRegularFile (static_cast<const uint8_t*> (mapped), (size_t) size)), {} };
}

MappedRegularFile::~MappedRegularFile()
{
    if (bytes != nullptr)
        ::munmap (const_cast<uint8_t*> (bytes), length);
}

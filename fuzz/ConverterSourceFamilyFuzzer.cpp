// Writes arbitrary bytes as the head of a disk image, a SysEx file and a CD image, and asks for
// their converter family. Only the families the header tests can name may come back.

#include "formats/ConverterSourceFamily.h"
#include "FuzzSupport.h"

namespace
{
// The disk image is written once at the smallest size a Roland disk may have; each input only
// overwrites its head, so the header is read without writing 720 kB per run.
struct Workspace
{
    Workspace()
    {
        juce::MemoryBlock zeros (737'280, true);
        check (disk.replaceWithData (zeros.getData(), zeros.getSize()));
    }

    FuzzFolder temporary { "zuv-family-fuzz" };
    juce::File folder = temporary.folder;
    juce::File disk = folder.getChildFile ("disk.img");
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;

    static Workspace workspace;
    static juce::MemoryBlock head (4096, true);
    head.fillWith (0);
    head.copyFrom (data, 0, size);

    {
        juce::FileOutputStream stream (workspace.disk);
        check (stream.openedOk() && stream.setPosition (0) && stream.write (head.getData(), head.getSize()));
    }

    const auto disk = workspace.disk;
    const auto sysEx = workspace.folder.getChildFile ("bank.syx");
    const auto cd = workspace.folder.getChildFile ("disc.iso");
    sysEx.replaceWithData (data, size);
    cd.replaceWithData (data, size);

    const auto diskFamily = zuvMoss::sourceFormat (disk);
    check (diskFamily.isEmpty() || diskFamily == "s7xx" || diskFamily == "s5xx" || diskFamily == "ensoniq");

    const auto sysExFamily = zuvMoss::sourceFormat (sysEx);
    check (sysExFamily.isEmpty() || sysExFamily == "s1xx");

    const auto cdFamily = zuvMoss::sourceFormat (cd);
    check (cdFamily == "iso" || cdFamily == "ensoniq");
    return 0;
}

/*
 * Writes into a temporary file and closes it at the inner scope's end, because Windows cannot move
 * a file still open for writing.
 */
#include "formats/WholeFileWrite.h"

bool writeWholeFile (const juce::File& target, const juce::MemoryBlock& data)
{
    juce::TemporaryFile temporary (target);

    {
        juce::FileOutputStream stream (temporary.getFile());

        if (! stream.openedOk() || ! stream.write (data.getData(), data.getSize()))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

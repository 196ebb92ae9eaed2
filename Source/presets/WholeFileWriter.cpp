/*
 * Hands the caller a stream on a hidden temporary file made from the target, then swaps that file
 * in once its size equals the promised `size`. Each failing path sets `error` and returns false;
 * success leaves `error` alone.
 */
#include "presets/WholeFileWriter.h"

bool writeWholeFile (const juce::File& target, int64_t size,
                     const std::function<bool (juce::OutputStream&)>& writeContent,
                     juce::String& error, const TemporaryStreamOpener& openTemporary)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto& file = temporary.getFile();
    const auto notWritten = "The file " + target.getFullPathName() + " could not be written";

    {
        auto stream = openTemporary ? openTemporary (file) : std::make_unique<juce::FileOutputStream> (file);

        if (stream == nullptr || stream->failedToOpen())
        {
            error = notWritten + ": its folder is not writable.";
            return false;
        }

        bool ok = writeContent (*stream);
        // Flushed before the status and position are read, because buffered bytes may fail only
        // when they reach the disk.
        stream->flush();
        ok = ok && stream->getStatus().wasOk() && stream->getPosition() == size;
        // Closed here so that the size check and the rename work on a finished file no longer held
        // open.
        stream.reset();

        // A short write at the operating system's level surfaces only in the size.
        if (! ok || file.getSize() != size)
        {
            error = notWritten + ": the disk may be full.";
            return false;
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = notWritten + ": it could not be replaced.";
        return false;
    }

    return true;
}

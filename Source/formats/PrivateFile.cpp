/*
 * Creates a file only if nothing has that name yet; outside Windows, O_EXCL makes the test and the
 * creation a single step.
 */
#include "formats/PrivateFile.h"

#if JUCE_WINDOWS
bool createPrivateFile (const juce::File& file)
{
    return ! file.exists() && file.create().wasOk();
}
#else
 #include <fcntl.h>
 #include <unistd.h>

bool createPrivateFile (const juce::File& file)
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

    if (descriptor < 0)
        return false;

    return ::close (descriptor) == 0;
}
#endif

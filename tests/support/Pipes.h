#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <future>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Named pipes for hostile-input tests. Nothing ever writes to them, so a reader that opens one
// waits for a writer for ever: a load that does is a regression, which must fail, not hang.

inline bool makePipe (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

// Opens every pipe under `folder` for writing and closes it again: a reader waiting in its open
// goes on, and its reads end at once, there being no writer left.
inline void releasePipesUnder (const juce::File& folder)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        struct stat info {};

        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISFIFO (info.st_mode))
            continue;

        const int writer = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

        if (writer >= 0)
            ::close (writer);
    }
}

// Runs `work` on a thread of its own. True when it ends within `limit`; otherwise the pipes under
// `folder` are released until it ends, and false. The limit is no time the work should take, only
// a bound past which it is surely waiting on a pipe.
template <typename Work>
bool endsWithoutWaitingOnAPipe (const juce::File& folder, Work&& work, std::chrono::seconds limit = std::chrono::seconds (10))
{
    auto running = std::async (std::launch::async, std::forward<Work> (work));

    if (running.wait_for (limit) == std::future_status::ready)
    {
        running.get();
        return true;
    }

    while (running.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
        releasePipesUnder (folder);

    running.get();
    return false;
}

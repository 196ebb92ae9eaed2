/*
 * Starts a program in a process group of its own, captures its output through a pipe and later
 * turns those bytes into text. One loop asks for cancellation, checks the time, drains the pipe
 * and collects the exit status. It ends once the program is reaped and the pipe has closed, or
 * after killing the group. Decoding waits until the end because a character may be split between
 * two reads.
 */
#include "formats/ConverterChildProcess.h"

#include "formats/StrictUtf8.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace zuvMoss
{
namespace
{
constexpr int pollIntervalMs = 50;

// With a limit of 48000 and 47000 bytes held, 4096 new ones make 51096, and the oldest 3096 are
// dropped. A limit of 0 keeps everything.
void appendKeepingTail (juce::MemoryBlock& output, const char* data, size_t size, size_t keepLastBytes)
{
    output.append (data, size);

    if (keepLastBytes > 0 && output.getSize() > keepLastBytes)
        output.removeSection (0, output.getSize() - keepLastBytes);
}

// Reads what is there; false once the writing ends are all closed.
bool drain (int descriptor, juce::MemoryBlock& output, size_t keepLastBytes)
{
    char block[4096];

    // Reads until the pipe is empty for now (EAGAIN), which relies on the descriptor being
    // non-blocking.
    for (;;)
    {
        const auto got = ::read (descriptor, block, sizeof (block));

        if (got > 0)
            appendKeepingTail (output, block, (size_t) got, keepLastBytes);
        else if (got == 0)
            return false;
        else
            return errno == EAGAIN || errno == EINTR;
    }
}

// The child leads a process group of its own, so a kill reaches whatever it started too; a
// grandchild left alive would keep the output open and the run from ending.
pid_t spawn (const juce::StringArray& arguments, int outputDescriptor)
{
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());

    // The pointers are taken once storage is complete: a growing vector moves its strings and
    // would leave them dangling.
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outputDescriptor, 1);
    posix_spawn_file_actions_adddup2 (&actions, outputDescriptor, 2);
   #if defined (__GLIBC__) && __GLIBC_PREREQ (2, 34)
    // The plug-in's own open files (lock files among them) are none of the child's business.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
   #endif

    // An ignored SIGPIPE and blocked signals would carry over into the child, so both are reset
    // for it.
    sigset_t noSignals, defaultSignals;
    sigemptyset (&noSignals);
    sigemptyset (&defaultSignals);
    sigaddset (&defaultSignals, SIGPIPE);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaultSignals);
    // Group 0 means a new group whose id is the child's pid, which is what lets a kill of -pid
    // reach it.
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const auto failed = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    return failed == 0 ? pid : -1;
}
} // namespace

ChildRun runChildProcess (const juce::StringArray& arguments, int timeoutMs,
                          const std::function<bool()>& cancelled, size_t keepLastBytes)
{
    ChildRun run;
    int pipeEnds[2];

    if (arguments.isEmpty() || ::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return run;

    // The parent's writing end is closed right after the spawn; while it stayed open, a read would
    // never report the end of the output.
    const auto pid = spawn (arguments, pipeEnds[1]);
    ::close (pipeEnds[1]);

    if (pid <= 0)
    {
        ::close (pipeEnds[0]);
        return run;
    }

    ::fcntl (pipeEnds[0], F_SETFL, ::fcntl (pipeEnds[0], F_GETFL) | O_NONBLOCK);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool outputOpen = true, exited = false;
    int status = 0;
    run.end = ChildRun::End::exited;

    while (outputOpen || ! exited)
    {
        if (cancelled && cancelled())
            run.end = ChildRun::End::cancelled;
        else if (juce::Time::getMillisecondCounterHiRes() - start > timeoutMs)
            run.end = ChildRun::End::timedOut;

        if (run.end != ChildRun::End::exited)
        {
            ::kill (-pid, SIGKILL);

            // SIGKILL cannot be caught, so a blocking wait is used here; it leaves no zombie
            // behind.
            if (! exited)
                ::waitpid (pid, &status, 0);

            break;
        }

        if (outputOpen)
        {
            pollfd watched { pipeEnds[0], POLLIN, 0 };

            if (::poll (&watched, 1, pollIntervalMs) > 0)
                outputOpen = drain (pipeEnds[0], run.output, keepLastBytes);
        }
        else
        {
            juce::Thread::sleep (pollIntervalMs);
        }

        if (! exited && ::waitpid (pid, &status, WNOHANG) == pid)
            exited = true;
    }

    ::close (pipeEnds[0]);

    // A child ended by signal 9 gives 128 + 9 = 137, as shells report it. A cancelled or timed-out
    // run keeps -1.
    if (run.end == ChildRun::End::exited)
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

    return run;
}

juce::String decodeOutput (const juce::MemoryBlock& output)
{
    const auto* bytes = static_cast<const unsigned char*> (output.getData());
    size_t start = 0;

    // A UTF-8 character has at most three continuation bytes. When a cut leaves 82 AC of E2 82 AC,
    // both are skipped.
    while (start < output.getSize() && start < 3 && (bytes[start] & 0xC0) == 0x80)
        ++start;

    return zuvText::stringReplacingInvalidUtf8 (reinterpret_cast<const char*> (bytes) + start, output.getSize() - start, '?');
}
} // namespace zuvMoss

#include "formats/KontaktMappingTool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace
{
ReadResult<KontaktMapping> fail (const juce::String& message)
{
    return ReadResult<KontaktMapping>::refused (message);
}

// The tool's output, read on a thread of its own: JUCE's child-process read waits until the
// tool writes or closes its output, and the time limit must hold while it waits.
class OutputReader
{
public:
    explicit OutputReader (juce::ChildProcess& p) : process (p), thread ([this] { run(); }) {}

    ~OutputReader() { thread.join(); }

    bool waitUntilFinished (int milliseconds) { return finished.wait (milliseconds); }

    // Only once the thread has ended, after a successful wait.
    juce::MemoryBlock takeBytes() noexcept { return std::move (output); }

private:
    void run()
    {
        char block[8192];

        for (;;)
        {
            const int got = process.readProcessOutput (block, (int) sizeof (block));

            if (got <= 0)
                break;

            if (output.getSize() < maxKontaktToolOutputBytes)
                output.append (block, std::min ((size_t) got, maxKontaktToolOutputBytes - output.getSize()));
        }

        finished.signal();
    }

    juce::ChildProcess& process;
    juce::MemoryBlock output;
    juce::WaitableEvent finished { true };
    std::thread thread; // last: starts once everything it uses exists
};

using Clock = std::chrono::steady_clock;
constexpr int pollMilliseconds = 50; // how often a waiting run asks whether it is cancelled

int millisecondsUntil (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return (int) std::clamp<decltype (left)> (left, 0, std::numeric_limits<int>::max());
}
} // namespace

KontaktMappingTool KontaktMappingTool::standard()
{
    KontaktMappingTool tool;
    const auto configured = juce::SystemStats::getEnvironmentVariable ("ZUV_NKI_MAP_PATH", {});

    if (configured.isNotEmpty())
    {
        tool.executable = juce::File::getCurrentWorkingDirectory().getChildFile (configured);
        return tool;
    }

    const auto bundle = juce::File::getSpecialLocation (juce::File::currentApplicationFile);
    const juce::File candidates[] = {
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory().getChildFile ("Resources/nki-map"),
        bundle.getChildFile ("Contents/Resources/nki-map"),
        bundle.getChildFile ("Resources/nki-map"),
    };

    for (const auto& candidate : candidates)
    {
        if (candidate.existsAsFile())
        {
            tool.executable = candidate;
            break;
        }
    }

    return tool;
}

ReadResult<KontaktMapping> readKontaktMapping (const KontaktMappingTool& tool, const juce::File& instrument)
{
    if (tool.executable == juce::File() || ! tool.executable.existsAsFile())
        return fail ("NKI analysis tool is missing from the application resources.\n"
                     "The samples can still be imported from a folder: choose the instrument's samples "
                     "folder for a recovery import, or set ZUV_NKI_MAP_PATH to a mapping tool.");

    const auto toolPath = tool.executable.getFullPathName();
    const auto deadline = Clock::now() + std::chrono::seconds (std::max (0, tool.timeLimitSeconds));
    juce::ChildProcess process;

    // The child reports a failed start only through its exit code, so what cannot run is caught here.
    if (::access (toolPath.toRawUTF8(), X_OK) != 0
        || ! process.start (juce::StringArray { toolPath, instrument.getFullPathName() },
                            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return fail ("Unable to launch the NKI analyzer: " + toolPath);

    const auto stop = [&] (const juce::String& message)
    {
        process.kill();
        process.waitForProcessToFinish (1000); // reaps it
        return fail (message);
    };

    // Why the run must end now: past its limit or cancelled; empty while it may go on.
    const auto reasonToStop = [&]() -> juce::String
    {
        if (tool.cancelled && tool.cancelled())
            return "NKI analysis was cancelled.";

        if (millisecondsUntil (deadline) == 0)
            return "NKI analysis exceeded " + juce::String (tool.timeLimitSeconds) + " seconds.";

        return {};
    };

    juce::MemoryBlock output;

    {
        OutputReader reader (process);

        // A stopped tool is killed, which closes its output and ends the reader.
        while (! reader.waitUntilFinished (std::min (pollMilliseconds, millisecondsUntil (deadline))))
        {
            const auto reason = reasonToStop();

            if (reason.isNotEmpty())
                return stop (reason);
        }

        output = reader.takeBytes();
    }

    while (process.isRunning())
    {
        const auto reason = reasonToStop();

        if (reason.isNotEmpty())
            return stop (reason);

        juce::Thread::sleep (2);
    }

    auto parsed = parseKontaktMapping (decodeKontaktToolOutput (output));

    if (! parsed.isUsable())
        return fail ("The analyzer found no usable mapping (exit code " + juce::String (process.getExitCode()) + ").");

    return { std::move (parsed), {} };
}

#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zuvMoss
{
// The installation steps that differ between systems. macOS copies the application out of a disk
// image it mounts with hdiutil, using ditto; Linux unpacks the converter's release archive with
// tar and copies with cp.
struct InstallationPlatform
{
    juce::File systemApplication;    // copied instead of a download when it holds the executable
    juce::String downloadAddress;    // HTTPS only
    juce::String publishedSha256;    // of the download; empty means not configured: nothing is downloaded
    juce::String downloadName;       // the downloaded file inside the work folder
    juce::String downloader { "/usr/bin/curl" };

    // Argument lists of the steps; an empty list from closeArchive means there is nothing to close.
    std::function<juce::StringArray (const juce::File& from, const juce::File& to)> copyApplication;
    std::function<juce::StringArray (const juce::File& download, const juce::File& mountPoint)> openArchive;
    std::function<juce::StringArray (const juce::File& mountPoint)> closeArchive;

    static InstallationPlatform current();
};

// How long each step may run, in milliseconds.
struct InstallationLimits
{
    int copy = 120'000;
    int download = 610'000; // 10 s longer than curl's own limit
    int open = 60'000;
    int close = 15'000;
    int check = 30'000;
};

// Puts a private copy of the converter into the installation root: from the system-wide copy
// when there is one, else downloaded, checked against its published digest and unpacked; the copy
// must answer "--help" before it is swapped into place. Knows nothing of windows: it asks
// `cancelled` between and during steps and reports each step's line through `status`.
class Installation
{
public:
    std::function<bool()> cancelled = [] { return false; };
    std::function<void (juce::String)> status = [] (juce::String) {};
    juce::String message;   // empty after success, else why it failed
    bool installed = false; // true only when the new copy is in place

    InstallationPlatform platform = InstallationPlatform::current();
    InstallationLimits limits;

    void run();

    // Runs one step (the first argument is the program); false, with `message` set, when it could
    // not start, was cancelled, ran past `timeoutMs` or ended with a code other than 0.
    bool command (const juce::StringArray& arguments, int timeoutMs);

    void setStatusMessage (juce::String text);

private:
    juce::File root;

    bool runInLockedRoot();
    bool copyIntoWork (const juce::File& work);
    bool downloadIntoWork (const juce::File& work);
    bool swapIntoPlace (const juce::File& work);
    void fail (const juce::String& text);
};
} // namespace zuvMoss

/*
 * Installs the converter application into the plug-in's own folder, from a copy already on the
 * system or else from a download checked against a digest. The run takes the operation lock, then
 * builds the new copy in a private work folder, tries it out and only then swaps it for the old
 * one. Each external step goes through one helper that turns a failure into the user's message and
 * a report file. A failed step returns false and the later ones are skipped, but the work folder
 * is still deleted.
 */
#include "formats/ConverterInstallation.h"

#include "formats/ConverterChildProcess.h"
#include "formats/ConverterLocation.h"
#include "formats/ConverterOperationLock.h"
#include "formats/FileDigest.h"
#include "formats/PrivateFolder.h"
#include "formats/WholeFileWrite.h"

#include <sys/stat.h>

namespace zuvMoss
{
namespace
{
const char* const cancelledMessage = "Installation cancelled.";
const char* const reportName = "installation-error.txt";
constexpr int keptOutputCharacters = 12'000;

// The release the plug-in installs, and where its publisher serves it.
const char* const releaseVersion = "20.3.0";
const char* const publisherServer = "https://www.mossgrabers.de";
const char* const releaseFolder = "/Software/ConvertWithMoss/";

// Mode 0700 shuts other users out. A folder that already exists is accepted with the mode it has.
bool makePrivateDirectory (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto created = folder.createDirectory();
    return created.wasOk() && ::chmod (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}
} // namespace

// Gathers what differs between systems, so that the installation steps are the same for both.
// Commands are argument lists started without a shell, so paths with spaces need no quoting.
InstallationPlatform InstallationPlatform::current()
{
    InstallationPlatform platform;
    platform.systemApplication = zuvMoss::systemApplication();

   #if JUCE_MAC
    platform.downloadAddress = juce::String (publisherServer) + releaseFolder
                             + "ConvertWithMoss-Installers-macos-15-intel/ConvertWithMoss-" + releaseVersion + ".dmg";
    platform.downloadName = "ConvertWithMoss.dmg";
    platform.copyApplication = [] (const juce::File& from, const juce::File& to) {
        return juce::StringArray { "/usr/bin/ditto", from.getFullPathName(), to.getFullPathName() };
    };
    // The image is attached read-only at a folder inside the work folder, where the copy step
    // looks for the application, and stays hidden from the Finder.
    platform.openArchive = [] (const juce::File& image, const juce::File& mountPoint) {
        return juce::StringArray { "/usr/bin/hdiutil", "attach", "-readonly", "-nobrowse", "-quiet", "-mountpoint",
                                   mountPoint.getFullPathName(), image.getFullPathName() };
    };
    platform.closeArchive = [] (const juce::File& mountPoint) {
        return juce::StringArray { "/usr/bin/hdiutil", "detach", "-quiet", mountPoint.getFullPathName() };
    };
   #else
    platform.downloadAddress = juce::String (publisherServer) + releaseFolder
                             + "ConvertWithMoss-Installers-linux/ConvertWithMoss-" + releaseVersion + "-linux.tar.gz";
    platform.downloadName = "ConvertWithMoss.tar.gz";
    platform.copyApplication = [] (const juce::File& from, const juce::File& to) {
        return juce::StringArray { "/bin/cp", "-R", from.getFullPathName(), to.getFullPathName() };
    };
    // The archive holds "ConvertWithMoss.app" at its top level, as the disk image does.
    platform.openArchive = [] (const juce::File& archive, const juce::File& mountPoint) {
        // With --no-same-owner the files belong to the user who extracts them, even for root,
        // instead of the owner recorded in the archive. The -C folder must exist beforehand.
        return juce::StringArray { "/bin/tar", "-x", "--no-same-owner", "-f", archive.getFullPathName(), "-C",
                                   mountPoint.getFullPathName() };
    };
    // Unpacking leaves nothing to detach; the empty list tells the caller to run no command.
    platform.closeArchive = [] (const juce::File&) { return juce::StringArray(); };
   #endif

    // The digest of the release file is published with it; until it is filled in here, the
    // installation downloads nothing.
    platform.publishedSha256 = {};
    return platform;
}

//==============================================================================
void Installation::setStatusMessage (juce::String text)
{
    status (std::move (text));
}

// The message is set first, so it reaches the user even when the report cannot be written.
void Installation::fail (const juce::String& text)
{
    message = text;

    // The report stays until the next failure replaces it.
    if (root.isDirectory())
    {
        // Existing CRLF pairs are reduced to LF first; otherwise "\r\n" would become "\r\r\n".
        const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
        writeWholeFile (root.getChildFile (reportName), juce::MemoryBlock (crlf.toRawUTF8(), crlf.getNumBytesAsUTF8()));
    }
}

// True only when the program ran and exited with code 0; any other end has already been passed to
// fail, so callers just return. Cancellation is asked before the start too, so no further step
// begins after it.
bool Installation::command (const juce::StringArray& arguments, int timeoutMs)
{
    if (cancelled())
    {
        fail (cancelledMessage);
        return false;
    }

    // Four bytes at most per character: the kept bytes always hold the kept characters.
    const auto run = runChildProcess (arguments, timeoutMs, cancelled, (size_t) keptOutputCharacters * 4);

    switch (run.end)
    {
        case ChildRun::End::notStarted:
            fail ("Cannot start installation step.");
            return false;

        case ChildRun::End::cancelled:
            fail (cancelledMessage);
            return false;

        case ChildRun::End::timedOut:
            fail ("Installation timed out. Please retry.");
            return false;

        case ChildRun::End::exited:
            break;
    }

    if (run.exitCode == 0)
        return true;

    const auto output = decodeOutput (run.output).getLastCharacters (keptOutputCharacters).trim();
    // The step is named by its program alone: "/bin/cp" gives "cp". A step killed by a signal
    // shows 128 plus its number.
    fail ("Installation failed during " + arguments[0].fromLastOccurrenceOf ("/", false, false)
          + " (code " + juce::String (run.exitCode) + ").\n\n" + output);
    return false;
}

void Installation::run()
{
    installed = false;
    message.clear();

    if (cancelled())
    {
        message = cancelledMessage;
        return;
    }

    // Declared in this scope so that it lasts through runInLockedRoot. Problems met before the
    // folder is ready set the message directly, without a report.
    const OperationLock::ScopedTry lock (operationLock());

    if (! lock.isLocked())
    {
        message = "An ZUV conversion or installation is already running. Please try again later.";
        return;
    }

    root = installationRoot();
    const auto created = root.createDirectory();

    if (created.failed())
    {
        message = created.getErrorMessage();
        return;
    }

    runInLockedRoot();
}

bool Installation::runInLockedRoot()
{
    // The work folder lies inside the root, so the final moves stay within one folder tree and a
    // partial copy never sits under the application's final name.
    const auto work = createPrivateFolder (root, "install-");

    if (work == juce::File())
    {
        fail ("Cannot create installation folder.");
        return false;
    }

    const auto copied = executableIn (platform.systemApplication).existsAsFile() ? copyIntoWork (work)
                                                                                : downloadIntoWork (work);
    const auto ok = copied && swapIntoPlace (work);
    // Done after success and failure alike; after a successful swap this also removes the previous
    // copy moved in there.
    work.deleteRecursively();
    return ok;
}

bool Installation::copyIntoWork (const juce::File& work)
{
    setStatusMessage ("Installing the available ConvertWithMoss copy for ZUV...");
    return command (platform.copyApplication (platform.systemApplication, work.getChildFile (applicationName)), limits.copy);
}

bool Installation::downloadIntoWork (const juce::File& work)
{
    if (platform.publishedSha256.isEmpty())
    {
        fail ("No SHA-256 digest is configured for the ConvertWithMoss download, so it cannot be verified. "
              "Install ConvertWithMoss yourself and set ZUV_CONVERTWITHMOSS_PATH to its executable.");
        return false;
    }

    const auto download = work.getChildFile (platform.downloadName);
    setStatusMessage (juce::String ("Downloading ConvertWithMoss ") + releaseVersion + "...");

    // --fail turns an HTTP error status into a failing exit code, so an error page is not taken
    // for the installer. Redirects are followed, but both they and the first request must use
    // HTTPS.
    if (! command ({ platform.downloader, "--fail", "--silent", "--show-error", "--location", "--proto", "=https",
                     "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "600", "--output",
                     download.getFullPathName(), platform.downloadAddress },
                   limits.download))
        return false;

    // Nothing of the download is opened, copied or run before its digest matches.
    const auto digest = sha256OfFile (download);

    // Case and surrounding spaces are ignored, since a digest may be written in either case.
    if (! digest.equalsIgnoreCase (platform.publishedSha256.trim()))
    {
        fail ("The downloaded ConvertWithMoss installer failed its SHA-256 check (expected "
              + platform.publishedSha256.trim().toLowerCase() + ", received " + (digest.isEmpty() ? "nothing readable" : digest)
              + ").");
        return false;
    }

    const auto mountPoint = work.getChildFile ("volume");

    if (! makePrivateDirectory (mountPoint))
    {
        fail ("Cannot create installation folder.");
        return false;
    }

    setStatusMessage ("Opening downloaded installer...");
    auto ok = command (platform.openArchive (download, mountPoint), limits.open);

    if (ok)
    {
        setStatusMessage ("Installing ConvertWithMoss...");
        ok = command (platform.copyApplication (mountPoint.getChildFile (applicationName), work.getChildFile (applicationName)),
                      limits.copy);
    }

    // Closed whatever the copy gave; its own result does not matter.
    const auto close = platform.closeArchive (mountPoint);

    // Started directly and with no cancel callback: command would refuse to run after a
    // cancellation, leaving the image attached, and a failure here would replace the message of
    // the step that really failed.
    if (mountPoint.isDirectory() && ! close.isEmpty())
        runChildProcess (close, limits.close, {});

    return ok;
}

bool Installation::swapIntoPlace (const juce::File& work)
{
    const auto copy = work.getChildFile (applicationName);
    const auto copiedExecutable = executableIn (copy);

    if (! copiedExecutable.existsAsFile())
    {
        fail ("The downloaded application is incomplete.");
        return false;
    }

    setStatusMessage ("Checking ConvertWithMoss...");

    // Starting the copy shows that it runs on this machine while the old one is still in place.
    if (! command ({ copiedExecutable.getFullPathName(), "--help" }, limits.check))
        return false;

    // The last point where cancelling has an effect; the moves below are not interrupted, so no
    // cancellation falls between them.
    if (cancelled())
        return false;

    const auto target = root.getChildFile (applicationName);
    const auto backup = work.getChildFile ("previous.app");
    const auto hadOldCopy = target.exists();

    // The old copy is moved aside, not deleted, so that it can be put back if the next move fails.
    if (hadOldCopy && ! target.moveFileTo (backup))
    {
        fail ("Cannot replace the existing converter.");
        return false;
    }

    if (copy.moveFileTo (target))
    {
        installed = true;
        return true;
    }

    // Put back before the failure is reported, so the user keeps the converter that was there.
    if (hadOldCopy)
        backup.moveFileTo (target);

    fail ("Cannot finish installation.");
    return false;
}
} // namespace zuvMoss

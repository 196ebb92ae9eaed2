/*
 * Runs an installation without the network: the download address is a local tar archive, the
 * downloader is a shell script that copies it, and the root folder is a temporary one named by an
 * environment variable. makeRelease builds the archive and stores its digest in the platform
 * settings, so it must run before installation.run() whenever a download is expected to pass. The
 * tests then look at the executable in the root, the leftover work folders, the status texts and
 * the error report.
 */
#include <gtest/gtest.h>

#include "formats/ConverterInstallation.h"
#include "formats/ConverterLocation.h"
#include "support/FakeConverter.h"
#include "support/ToolLookup.h"

namespace
{
using fakeconverter::setEnvironment;

// The fake downloader copies the address (a local file) to the --output path.
const char* const copyingDownloader = "prev=; dest=; for a; do [ \"$prev\" = \"--output\" ] && dest=\"$a\"; prev=\"$a\"; done\n"
                                      "cp \"$out\" \"$dest\"\n";

// The members are public because the failure cases reach them through a ConverterInstallation
// reference, which protected access from a derived test class does not allow.
class ConverterInstallation : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE (temporary.wasCreated());
        setEnvironment ("ZUV_CONVERTWITHMOSS_HOME", root.getFullPathName());
        fakeconverter::clearEnvironment ("ZUV_CONVERTWITHMOSS_PATH");

        // This path does not exist, so run() takes the download route unless a test sets another
        // one.
        installation.platform.systemApplication = temporary.getChildFile ("no system copy");
        installation.platform.downloader = downloader.getFullPathName();
        installation.platform.downloadAddress = archive.getFullPathName();
        fakeconverter::writeScript (downloader, copyingDownloader);
    }

    // A release archive holding an application whose executable runs the given shell body.
    void makeRelease (const juce::String& executableBody)
    {
        const auto package = temporary.getChildFile ("package");
        package.deleteRecursively();
        writeApplication (package.getChildFile (zuvMoss::applicationName), executableBody);
        uint32_t code = 1;
        runToEnd ({ "/bin/tar", "-c", "-z", "-f", archive.getFullPathName(), "-C", package.getFullPathName(), zuvMoss::applicationName },
                  &code);
        ASSERT_EQ (code, 0u);
        // sha256sum prints the digest before the file name, so the first 64 characters are the
        // digest. It belongs to this one archive: whoever changes the archive must compute it
        // again.
        installation.platform.publishedSha256 = runToEnd ({ "sha256sum", archive.getFullPathName() }).substring (0, 64);
        ASSERT_EQ (installation.platform.publishedSha256.length(), 64);
    }

    static void writeApplication (const juce::File& application, const juce::String& body)
    {
        fakeconverter::writeScript (zuvMoss::executableIn (application), body);
    }

    juce::File installedExecutable() const { return zuvMoss::executableIn (root.getChildFile (zuvMoss::applicationName)); }

    juce::Array<juce::File> workFolders() const
    {
        // Only directories match, so installation-error.txt in the same folder is not counted
        // although its name fits the pattern.
        return root.findChildFiles (juce::File::findDirectories, false, "install*");
    }

    fakeconverter::ConverterTestTurn turn;
    TemporaryFolder temporary { "zuv-converter-install" };
    juce::File root = temporary.getChildFile ("Root");
    juce::File archive = temporary.getChildFile ("release.tar.gz");
    juce::File downloader = temporary.getChildFile ("tools/curl");
    juce::File helpMarker = temporary.getChildFile ("help-ran");
    zuvMoss::Installation installation;
};
} // namespace

TEST_F (ConverterInstallation, AVerifiedDownloadIsCheckedAndSwappedIntoPlace)
{
    // The marker file appears only when the executable is started with --help, which proves that
    // the installation tried the new copy.
    makeRelease ("[ \"$1\" = --help ] && touch \"" + helpMarker.getFullPathName() + "\"; echo new");
    writeApplication (root.getChildFile (zuvMoss::applicationName), "echo old");

    juce::StringArray statuses;
    installation.status = [&] (juce::String text) { statuses.add (text); };
    installation.run();

    EXPECT_TRUE (installation.installed);
    EXPECT_EQ (installation.message, "");
    EXPECT_TRUE (helpMarker.existsAsFile());
    EXPECT_EQ (zuvMoss::executable(), installedExecutable());
    EXPECT_TRUE (installedExecutable().loadFileAsString().contains ("echo new"));
    EXPECT_EQ (statuses, juce::StringArray ({ "Downloading ConvertWithMoss 20.3.0...", "Opening downloaded installer...",
                                             "Installing ConvertWithMoss...", "Checking ConvertWithMoss..." }));
    EXPECT_TRUE (workFolders().isEmpty());
    EXPECT_FALSE (root.getChildFile ("installation-error.txt").exists());

    // The download's target path is not known to the test, so it is taken from the recording
    // itself: counted from 0, it is argument 13, right after --output.
    const auto arguments = fakeconverter::recordedArguments (downloader);
    EXPECT_EQ (arguments.joinIntoString (" "),
               "--fail --silent --show-error --location --proto =https --proto-redir =https --connect-timeout 20 --max-time 600 --output "
                   + arguments[13] + " " + archive.getFullPathName());
}

TEST_F (ConverterInstallation, ASystemWideCopyIsCopiedInsteadOfADownload)
{
    const auto system = temporary.getChildFile ("opt/" + juce::String (zuvMoss::applicationName));
    writeApplication (system, "touch \"" + helpMarker.getFullPathName() + "\"");
    installation.platform.systemApplication = system;
    // With an empty digest a download would be refused, as the failure cases show, so success here
    // means that the copy needed none.
    installation.platform.publishedSha256 = {};

    installation.run();

    EXPECT_TRUE (installation.installed) << installation.message;
    EXPECT_TRUE (helpMarker.existsAsFile());
    EXPECT_TRUE (fakeconverter::recordedArguments (downloader).isEmpty());
    EXPECT_TRUE (installedExecutable().existsAsFile());
}

TEST_F (ConverterInstallation, FailuresLeaveTheOldCopyAndAnErrorReport)
{
    struct Case
    {
        const char* name;
        std::function<void (ConverterInstallation&)> arrange;
        juce::String expectedStart;
    };

    const juce::String slowHelp = "sleep 60";

    const Case cases[] = {
        { "wrong digest", [] (auto& t) { t.installation.platform.publishedSha256 = juce::String::repeatedString ("0", 64); },
          "The downloaded ConvertWithMoss installer failed its SHA-256 check (expected 0000" },
        { "no digest configured", [] (auto& t) { t.installation.platform.publishedSha256 = {}; },
          "No SHA-256 digest is configured for the ConvertWithMoss download" },
        { "download refused",
          [] (auto& t) { fakeconverter::writeScript (t.downloader, "echo 'curl: (22) The requested URL returned error: 404' >&2; exit 22"); },
          "Installation failed during curl (code 22).\n\ncurl: (22) The requested URL returned error: 404" },
        { "cancelled during the download",
          [] (auto& t)
          {
              // The script creates the file and then hangs; the cancel callback turns true as soon
              // as the file exists, so the cancellation falls into the download.
              fakeconverter::writeScript (t.downloader, "touch \"$here/downloading\"; sleep 60");
              t.installation.cancelled = [file = t.downloader.getSiblingFile ("downloading")] { return file.existsAsFile(); };
          },
          "Installation cancelled." },
        { "check past its limit", [slowHelp] (auto& t) { t.makeRelease (slowHelp); t.installation.limits.check = 300; },
          "Installation timed out. Please retry." },
        { "incomplete application", [] (auto& t)
          {
              t.makeRelease ("exit 0");
              t.archive.replaceWithText ("not an archive");
              // The digest is computed for the broken archive, so the check passes and the failure
              // comes from tar.
              t.installation.platform.publishedSha256 = runToEnd ({ "sha256sum", t.archive.getFullPathName() }).substring (0, 64);
          },
          "Installation failed during tar (code 2)." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        root.deleteRecursively();
        writeApplication (root.getChildFile (zuvMoss::applicationName), "echo old");
        fakeconverter::writeScript (downloader, copyingDownloader);
        makeRelease ("exit 0");
        installation.cancelled = [] { return false; };
        installation.limits = {};
        // arrange comes last because it overrides what the lines above reset: the downloader
        // script, the archive with its digest, the callback and the limits. Without that reset one
        // case would leak into the next.
        c.arrange (*this);

        installation.run();

        EXPECT_FALSE (installation.installed);
        EXPECT_TRUE (installation.message.startsWith (c.expectedStart)) << installation.message;
        EXPECT_TRUE (installedExecutable().loadFileAsString().contains ("echo old"));
        EXPECT_TRUE (workFolders().isEmpty());
        // The report is expected with Windows line ends: each \n of the message is \r\n in the
        // file.
        EXPECT_EQ (root.getChildFile ("installation-error.txt").loadFileAsString(), installation.message.replace ("\n", "\r\n"));
    }
}

// A converter run: the source's family and inputs are worked out, the converter runs in a private
// work folder, and what it wrote is checked before it is handed back. Every failure is one message.

#include "formats/ConverterRun.h"

#include "formats/ConverterChildProcess.h"
#include "formats/ConverterFamilyRules.h"
#include "formats/ConverterInputs.h"
#include "formats/ConverterLocation.h"
#include "formats/ConverterOperationLock.h"
#include "formats/ConverterSourceFamily.h"
#include "formats/EmaxBankRepair.h"
#include "formats/FolderContainment.h"
#include "formats/MpcProjectSampleBanks.h"
#include "formats/PrivateFolder.h"
#include "formats/RegularFile.h"
#include "formats/S760RatesAgent.h"
#include "formats/WholeFileWrite.h"
#include "presets/AudioFileReader.h"

namespace zuvMoss
{
namespace
{
constexpr juce::int64 maxEmaxImageSize = 8'417'280;
constexpr juce::int64 maxExpandedFileSize = 16'777'216;
constexpr int outputQuote = 4'000;
constexpr int projectOutputQuote = 2'000;
const char* const agentFileName = "zuv-s760-rates.jar";
const char* const verificationLine = "[ZUV-S760] rates verified:";

bool keepWorkFolders() { return juce::SystemStats::getEnvironmentVariable ("ZUV_KEEP_CONVERTWITHMOSS_TEMP", {}) == "1"; }

// Every list of converter output is in natural order of the full paths, without case.
void sortInPresetOrder (juce::Array<juce::File>& files)
{
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getFullPathName().compareNatural (b.getFullPathName(), false) < 0;
    });
}

// The converter's output only: a link it left (to a folder or file elsewhere) is passed over.
juce::Array<juce::File> findInTree (const juce::File& folder, const juce::String& pattern)
{
    auto files = folder.findChildFiles (juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::no);
    files.removeIf ([&folder] (const juce::File& file) { return ! isInsideFolderWithoutLinks (file, folder); });
    sortInPresetOrder (files);
    return files;
}

juce::File workFolderParent()
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    return temporary.isDirectory() ? temporary : juce::File ("/private/tmp");
}

// "000001_Kick.wav": the position keeps the project's order, the name stays readable.
juce::String stagedName (int position, const juce::File& sample)
{
    return juce::String (position).paddedLeft ('0', 6) + "_"
         + juce::File::createLegalFileName (sample.getFileName()).replaceCharacters ("=<>", "___");
}

// A copy made as File::copyFileTo makes one, read through the one opening function.
bool copyRegularFile (const juce::File& source, const juce::File& target, juce::String& why)
{
    auto opened = openRegularFile (source);

    if (! opened)
    {
        why = opened.error;
        return false;
    }

    auto& input = **opened.data;

    if (target.deleteFile())
    {
        {
            juce::FileOutputStream output (target);

            if (output.failedToOpen())
                return false;

            if (output.writeFromInputStream (input, -1) == input.getTotalLength())
                return true;
        }

        target.deleteFile();
    }

    return false;
}

bool isUsableProjectSample (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto info = readAudioFileInfo (formats, file);

    return info && info.data->frames >= 1 && info.data->sampleRate == 44100.0 && info.data->bitsPerSample == 16
        && (info.data->channels == 1 || info.data->channels == 2);
}
} // namespace

ConvertedBank::~ConvertedBank()
{
    if (folder.isDirectory() && ! keepWorkFolders())
        folder.deleteRecursively();
}

ReadResult<ConvertedPrograms> runConverter (const ConverterRequest& request, ConvertedBank& bank,
                                            juce::AudioFormatManager& formats)
{
    using Result = ReadResult<ConvertedPrograms>;
    const auto& source = request.source;
    const auto& family = request.family;
    const auto allProjectSamples = request.allProjectSamples;

    const OperationLock::ScopedTry lock (operationLock());

    if (! lock.isLocked())
        return Result::refused ("Another conversion or installation is running. Please retry when it finishes.");

    const auto converter = executable();

    if (! converter.existsAsFile())
        return Result::refused ("ConvertWithMoss is not installed.");

    // The converter would wait on a pipe until its time limit.
    if (source.existsAsFile() && ! isRegularFile (source))
        return Result::refused (notARegularFileMessage());

    if (family.isNotEmpty())
    {
        const auto problem = familyHintProblem (family, source);

        if (problem.isNotEmpty())
            return Result::refused (problem);
    }

    const auto runFamily = family.isNotEmpty() ? family : sourceFormat (source);

    if (runFamily.isEmpty())
        return Result::refused ("ZUV cannot yet select a ConvertWithMoss source format for " + source.getFileExtension() + ".");

    juce::Array<juce::File> projectSamples;

    if (allProjectSamples)
    {
        if (runFamily != "mpc" || ! source.hasFileExtension ("xpj"))
            return Result::refused ("All-project sample import requires an MPC XPJ file.");

        auto listed = zuvMpc::collectProjectSamples (source);

        if (! listed)
            return Result::refused (listed.error);

        projectSamples = std::move (*listed.data);
    }

    const auto work = createPrivateFolder (workFolderParent(), "ZUV-ConvertWithMoss-");

    if (work == juce::File())
        return Result::refused ("Cannot create a work folder for the conversion.");

    bank.folder = work;
    const auto keep = keepWorkFolders();

    // Steps that fail before the converter has run leave nothing of interest behind.
    const auto fail = [&work, keep] (const juce::String& message, bool removeFolder)
    {
        if (removeFolder && ! keep)
            work.deleteRecursively();

        return Result::refused (message);
    };

    auto input = source;

    if (source.hasFileExtension ("eb1;eb2"))
    {
        auto image = readRegularFile (source, maxEmaxImageSize);

        if (image && recoverEmaxPointers (*image.data, source.hasFileExtension ("eb2")) > 0)
        {
            input = work.getChildFile (source.getFileName());

            if (! writeWholeFile (input, *image.data))
                return fail ("Cannot prepare the temporary Emax bank.", true);
        }
    }

    juce::StringArray command { converter.getFullPathName(), "-P", "-f", "-Ze", "-Za", "-Zb=16", "-Zf=44100",
                                "-s", allProjectSamples ? juce::String ("sfz") : runFamily, "-d", "sfz" };

    if (runFamily == "s7xx")
    {
        const auto agent = work.getChildFile (agentFileName);
        const juce::MemoryBlock agentBytes (resources::s760RatesAgent, resources::s760RatesAgentSize);

        if (! writeWholeFile (agent, agentBytes))
            return fail ("Cannot prepare the Roland S-760 compatibility helper.", false);

        const auto options = juce::SystemStats::getEnvironmentVariable ("JAVA_TOOL_OPTIONS", {})
                           + " -javaagent:" + agent.getFullPathName().quoted();
        command.insert (0, "JAVA_TOOL_OPTIONS=" + options);
        command.insert (0, "/usr/bin/env");
    }

    juce::Array<juce::File> inputs;
    const auto projectInput = work.getChildFile ("project-input");

    if (allProjectSamples)
    {
        if (! projectInput.createDirectory())
            return fail ("Cannot prepare project samples.", false);

        juce::Array<juce::File> staged;

        for (int i = 0; i < projectSamples.size(); ++i)
        {
            const auto& sample = projectSamples.getReference (i);
            const auto copy = projectInput.getChildFile (stagedName (i + 1, sample));

            juce::String why;

            if (! copyRegularFile (sample, copy, why))
                return fail (readFailureMessage (why, "Cannot stage sample: " + sample.getFileName()), false);

            staged.add (copy);
        }

        auto written = zuvMpc::writeSampleBanks (staged, projectInput, "Project");

        if (! written)
            return fail (written.error, false);

        inputs = std::move (*written.data);
    }
    else if (runFamily == "s5000" && source.hasFileExtension ("akm"))
    {
        const auto multi = readRegularFile (source, maxExpandedFileSize, "Invalid Akai multi file.");

        if (! multi)
            return fail (multi.error, false);

        const auto folderFiles = source.getParentDirectory().findChildFiles (juce::File::findFiles, false);
        auto expanded = readAkaiMulti (*multi.data, folderFiles);

        if (! expanded)
            return fail (expanded.error, false);

        inputs = std::move (*expanded.data);
    }
    else if (runFamily == "mpc" && source.hasFileExtension ("xpj"))
    {
        // A project too large to be one is given to the converter as it is.
        if (const auto project = readRegularFile (source, maxExpandedFileSize))
        {
            auto expanded = readMpcProjectPrograms (*project.data, source.getParentDirectory());

            if (! expanded)
                return fail (expanded.error, false);

            inputs = std::move (*expanded.data);
        }
    }

    if (inputs.isEmpty())
        inputs.add (input);

    for (const auto& file : inputs)
        command.add (file.getFullPathName());

    command.add (work.getFullPathName());

    // The processor's going stops the converter at once instead of waiting for its time limit.
    const auto run = runChildProcess (command, request.timeLimitMs,
                                      request.cancelled != nullptr ? request.cancelled : [] { return false; });

    if (allProjectSamples)
        projectInput.deleteRecursively();

    if (run.end == ChildRun::End::notStarted)
        return fail ("ConvertWithMoss could not be started: " + converter.getFullPathName(), true);

    if (run.end == ChildRun::End::cancelled)
        return fail ("The conversion was cancelled.", true);

    if (run.end != ChildRun::End::exited)
        return fail ("The conversion timed out and was stopped (limit "
                         + juce::RelativeTime::milliseconds (request.timeLimitMs).getDescription() + ").",
                     true);

    const auto output = decodeOutput (run.output);
    auto programs = findInTree (work, "*.sfz");

    if (runFamily == "s7xx" && ! output.contains (verificationLine))
        return fail ("Roland S-760 frequency compatibility could not be verified.\n\n" + output.getLastCharacters (outputQuote),
                     false);

    if (run.exitCode != 0 || programs.isEmpty())
        return fail ("ConvertWithMoss produced no usable instrument (exit code " + juce::String (run.exitCode) + ").\n\n"
                         + output.getLastCharacters (outputQuote),
                     true);

    if (! allProjectSamples)
        return { ConvertedPrograms { programs, false, 0 }, {} };

    const auto converted = findInTree (work, "*.wav");

    if (converted.size() != projectSamples.size())
        return fail ("Incomplete project conversion: expected " + juce::String (projectSamples.size()) + " samples, received "
                         + juce::String (converted.size()) + ".\n" + output.getLastCharacters (projectOutputQuote),
                     false);

    for (const auto& wav : converted)
        if (! isUsableProjectSample (formats, wav))
            return fail ("Invalid converted project sample: " + wav.getFileName(), false);

    auto banks = zuvMpc::writeSampleBanks (converted, work, source.getFileNameWithoutExtension());

    if (! banks)
        return fail (banks.error, false);

    return { ConvertedPrograms { std::move (*banks.data), true, converted.size() }, {} };
}
} // namespace zuvMoss

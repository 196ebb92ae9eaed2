// Reads arbitrary text as an MPC project in a private folder that holds a few samples (one of them
// empty) and a file outside it. What is collected must be existing, non-empty files inside the
// project folder, each once; a refusal hands back no list. Collected samples are then written as
// banks, one per 128 samples.

#include "formats/MpcProjectSampleBanks.h"
#include "FuzzSupport.h"

namespace
{
struct Workspace
{
    Workspace()
    {
        project.getParentDirectory().createDirectory();
        project.getSiblingFile ("a.wav").replaceWithText ("audio");
        project.getSiblingFile ("Samples").createDirectory();
        project.getSiblingFile ("Samples").getChildFile ("b.WAV").replaceWithText ("audio");
        project.getSiblingFile ("empty.wav").create();
        temporary.folder.getChildFile ("outside.wav").replaceWithText ("audio");
        banks.createDirectory();
    }

    FuzzFolder temporary { "zuv-mpc-fuzz" };
    juce::File project = temporary.folder.getChildFile ("Song").getChildFile ("Song.xpj");
    juce::File banks = temporary.folder.getChildFile ("Banks");
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;

    static Workspace workspace;
    workspace.project.replaceWithData (data, size);

    const auto collected = zuvMpc::collectProjectSamples (workspace.project);

    if (! collected)
    {
        check (collected.error.isNotEmpty());
        return 0;
    }

    const auto& samples = *collected.data;
    check (! samples.isEmpty());
    const auto folder = workspace.project.getParentDirectory();

    for (int i = 0; i < samples.size(); ++i)
    {
        check (samples[i].isAChildOf (folder) && samples[i].existsAsFile() && samples[i].getSize() > 0);
        check (samples.indexOf (samples[i]) == i);
    }

    const auto written = zuvMpc::writeSampleBanks (samples, workspace.banks, "Song");
    check (written && written.data->size() == (samples.size() + 127) / 128);
    return 0;
}

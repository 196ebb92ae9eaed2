// Reads arbitrary bytes as an Akai multi (against a fixed listing of its folder) and as an MPC
// project (in a private folder holding a Drum program, a program of another type, an unreadable
// one and a program outside the project). Whatever is named must be a listed ".akp" file or an
// ".xpm" inside the project folder, each once; a refusal carries a message.

#include "formats/ConverterInputs.h"
#include "FuzzSupport.h"

namespace
{
struct Workspace
{
    Workspace()
    {
        programs.createDirectory();
        programs.getChildFile ("Kit.xpm").replaceWithText ("<MPCVObject><Program type=\"Drum\"/></MPCVObject>");
        programs.getChildFile ("Clip.xpm").replaceWithText ("<MPCVObject><Program type=\"Clip\"/></MPCVObject>");
        programs.getChildFile ("Broken.xpm").replaceWithText ("<MPCVObject");
        temporary.folder.getChildFile ("Outside.xpm").replaceWithText ("<MPCVObject><Program type=\"Keygroup\"/></MPCVObject>");
    }

    FuzzFolder temporary { "zuv-converter-inputs-fuzz" };
    juce::File project = temporary.folder.getChildFile ("Song");
    juce::File programs = project.getChildFile ("Programs");
    juce::Array<juce::File> multiFolder { juce::File ("/multi/Bass.akp"), juce::File ("/multi/KEYS.AKP"), juce::File ("/multi/x.wav") };
};

void checkUnique (const juce::Array<juce::File>& files)
{
    for (int i = 0; i < files.size(); ++i)
        check (files.indexOf (files[i]) == i);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;

    static Workspace workspace;
    const juce::MemoryBlock bytes (data, size);

    const auto multi = zuvMoss::readAkaiMulti (bytes, workspace.multiFolder);
    check (multi ? multi.error.isEmpty() && ! multi.data->isEmpty() : multi.error.isNotEmpty());

    if (multi)
    {
        checkUnique (*multi.data);

        for (const auto& program : *multi.data)
            check (workspace.multiFolder.contains (program) && program.hasFileExtension ("akp"));
    }

    const auto project = zuvMoss::readMpcProjectPrograms (bytes, workspace.project);
    check (project ? project.error.isEmpty() : project.error.isNotEmpty());

    if (project)
    {
        checkUnique (*project.data);

        for (const auto& program : *project.data)
            check (program.isAChildOf (workspace.project) && program.hasFileExtension ("xpm"));
    }

    return 0;
}

#include "support/EditorRig.h"

#include <gtest/gtest.h>

namespace
{
using namespace editortest;

TEST (EditorSnapshot, RendersBothThemes)
{
    ZUVBrovSamplerAudioProcessor p;

    withEditor (p, [] (ZUVBrovSamplerAudioProcessorEditor& editor)
    {
        renderToPng (editor, "editor-keyboard.png");
        editor.setRackTheme (true);
        renderToPng (editor, "editor-rack.png");
    });
}
} // namespace

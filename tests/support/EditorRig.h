#pragma once

// Opens the editor on a processor as a host does and finds its parts by name; renders it to PNG
// files beside the test binary for a person to look at.

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <functional>
#include <memory>

// The message loop's single step. The library offers a timed loop only to builds that allow modal
// loops, which the plug-in does not; its one-step function has external linkage.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
// Runs the message loop for `milliseconds`: posted clicks, async updates and timers are delivered.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Runs the message loop until `done` holds or `milliseconds` have passed. The loop delivers every
// message waiting at once, so a state that lasts only between two messages may not be seen.
inline bool pumpUntil (const std::function<bool()>& done, int milliseconds = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

// Opens the processor's editor, hands it to `use` and closes it, as a host opening and closing
// the plug-in's view.
template <typename Use>
void withEditor (ZUVBrovSamplerAudioProcessor& processor, Use&& use)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* ours = dynamic_cast<ZUVBrovSamplerAudioProcessorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    use (*ours);
    processor.editorBeingDeleted (editor.get());
}

inline juce::Component* findByName (juce::Component& root, const juce::String& name)
{
    for (auto* child : root.getChildren())
    {
        if (child->getName() == name)
            return child;

        if (auto* found = findByName (*child, name))
            return found;
    }

    return nullptr;
}

// The named control of the window, as its class; fails the test when there is none.
template <typename Control>
Control& find (juce::Component& root, const juce::String& name)
{
    auto* control = dynamic_cast<Control*> (findByName (root, name));

    if (control == nullptr)
        throw std::runtime_error (("no control named " + name).toStdString());

    return *control;
}

// Sets a parameter's plain value as a host or a preset does.
inline void setFromHost (ZUVBrovSamplerAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);

    if (parameter == nullptr)
        throw std::runtime_error (("no parameter " + id).toStdString());

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float plainValue (ZUVBrovSamplerAudioProcessor& processor, const juce::String& id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// A mouse event at `position` in `component`'s coordinates, from the desktop's main mouse source.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks = 1,
                                 juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &component, &component, now, position, now, clicks, false };
}

// Xlib's default error handler ends the process on the window-manager properties a window sets
// where no window manager runs (as under Xvfb); JUCE installs a quiet handler only in standalone
// apps, so tests that put windows on screen (editors, message boxes) install one like it.
inline void quietXlibErrors()
{
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto set = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

// Puts the editor on screen as a host's window.
inline void showOnDesktop (juce::Component& editor)
{
    quietXlibErrors();
    editor.addToDesktop (0);
    editor.setVisible (true);
}

// Where rendered windows go: a folder beside the test binary, kept as a build artefact.
inline juce::File snapshotFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("editor-snapshots");
    folder.createDirectory();
    return folder;
}

inline juce::Image renderToPng (juce::Component& component, const juce::String& fileName)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    auto file = snapshotFolder().getChildFile (fileName);
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    return image;
}
} // namespace editortest

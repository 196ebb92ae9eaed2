#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace hardwareKeyboard
{
// Entered first among the keyboard's bases and left last.
struct HeldCallbackLock
{
    explicit HeldCallbackLock (juce::CriticalSection& lock) : callbackLock (lock) { callbackLock.enter(); }
    ~HeldCallbackLock() { callbackLock.exit(); }
    juce::CriticalSection& callbackLock;
};
} // namespace hardwareKeyboard

// The on-screen keyboard with moulded keys; it plays into the keyboard state it is built on.
// The state calls its listeners from the audio thread under `callbackLock`. The base joins them
// while this class is still unbuilt and leaves once it is gone, so building and tearing down
// happen under that lock: a note never reaches a keyboard half made.
class HardwareKeyboard : private hardwareKeyboard::HeldCallbackLock, public juce::MidiKeyboardComponent
{
public:
    HardwareKeyboard (juce::MidiKeyboardState& state, juce::CriticalSection& callbackLock, Orientation orientation);
    ~HardwareKeyboard() override;

    void drawWhiteNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour) override;
    void drawBlackNote (int midiNoteNumber, juce::Graphics&, juce::Rectangle<float> area,
                        bool isDown, bool isOver, juce::Colour noteFillColour) override;
};

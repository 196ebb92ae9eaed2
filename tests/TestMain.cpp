#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager lives for the whole test binary; tests drive timers by calling
// timerCallback() themselves instead of running the message loop.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}

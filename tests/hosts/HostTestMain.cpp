#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The hosting code runs plug-ins on this thread, which is the message thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

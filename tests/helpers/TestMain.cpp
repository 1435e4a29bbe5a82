#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE needs its message manager (and, for the editor, the GUI subsystem)
// for the whole life of the tests, on the thread that runs them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

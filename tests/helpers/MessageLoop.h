#pragma once

#include <juce_events/juce_events.h>

// The Linux message loop's own step, which the framework's timed loop uses
// too; that loop is compiled only where modal loops are allowed.
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testhelpers
{
    // Pumps the message loop, so timers, async updates and posted clicks run.
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        do
        {
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
        while (juce::Time::getMillisecondCounter() < end);
    }
}

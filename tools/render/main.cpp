// quorvel-sillow-render: the plug-in's processor applied to audio files.

#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
// The signal that asked the render to stop, or 0. Only written by the
// handler; the render looks at it once per block and cleans up itself.
volatile std::sig_atomic_t stopSignal = 0;

void requestStop (int signal)
{
    if (stopSignal == 0)
        stopSignal = signal;
}

// Ctrl-C, kill, a closed terminal and a reader that went away (aplay
// stopped by the same Ctrl-C) all stop the render the same way: it removes
// what it made, then dies of the signal. Without SA_RESTART, so a read from
// a pipe that waits returns and the render can notice the request; a write
// to a closed pipe fails with EPIPE instead of killing the process before
// it has cleaned up.
void stopOnSignals()
{
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
    {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset (&action.sa_mask);
        sigaction (signal, &action, nullptr);
    }
}

// Dies of the signal that stopped the render, as the shell expects: a loop
// over files stops at Ctrl-C instead of going on to the next one.
[[noreturn]] void dieOf (int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signal, &action, nullptr);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    sigprocmask (SIG_UNBLOCK, &only, nullptr);
    raise (signal);
    _exit (128 + signal);
}

// Redrawn about ten times a second at most: a line per block would cost a
// terminal write per few milliseconds of audio.
class ProgressBar
{
public:
    void draw (double progress)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (progress < 1.0 && now - lastDrawn < 100.0)
            return;
        lastDrawn = now;

        constexpr int width = 40;
        const auto filled = (int) (progress * width);
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '-') << "] "
                  << (int) (progress * 100.0) << "%" << std::flush;
    }

private:
    double lastDrawn = -1.0e9;
};
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseRenderCommandLine (arguments);
    if (parsed.error)
    {
        std::cerr << "quorvel-sillow-render: " << parsed.error->message << std::endl;
        return parsed.error->exitCode;
    }
    if (parsed.options.showHelp)
    {
        std::cout << renderUsage();
        return 0;
    }
    if (parsed.options.showVersion)
    {
        std::cout << "quorvel-sillow-render " << QS_VERSION << std::endl;
        return 0;
    }

    // The processor and its engine need the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;

    const auto& options = parsed.options;
    const auto showBar = ! options.quiet && isatty (STDERR_FILENO) == 1;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    stopOnSignals();
    ProgressBar bar;
    const auto result = renderFile (options, showBar ? std::function<void (double)> ([&] (double p) { bar.draw (p); }) : nullptr,
                                    [] { return stopSignal != 0; });

    if (showBar)
        std::cerr << std::endl;

    if (result.error)
    {
        std::cerr << "quorvel-sillow-render: " << result.error->message << std::endl;
        if (stopSignal != 0)
            dieOf (stopSignal);
        return result.error->exitCode;
    }

    if (const auto claimed = result.summary.framesClaimedByHeader)
        std::cerr << "quorvel-sillow-render: " << options.inputName() << ": its header claims "
                  << *claimed << " frames but the file can hold only " << result.summary.framesHeld
                  << "; rendered those" << std::endl;
    if (result.summary.clippedSamples > 0)
        std::cerr << "quorvel-sillow-render: " << result.summary.clippedSamples
                  << " samples lay beyond full scale and were clipped (lower --output, or write 32-bit float)" << std::endl;

    if (! options.quiet)
    {
        const auto seconds = (double) result.summary.numFrames / result.summary.sampleRate;
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        std::cerr << "quorvel-sillow-render: wrote " << options.outputName() << " ("
                  << juce::String (seconds, 2) << " s, " << result.summary.numChannels << " ch, "
                  << juce::String (result.summary.sampleRate, 0) << " Hz) in " << juce::String (elapsed, 2) << " s" << std::endl;
    }
    // A signal after the output was in place still stops a shell loop.
    if (stopSignal != 0)
        dieOf (stopSignal);
    return 0;
}

// quorvel-sillow-render: the plug-in's processor applied to audio files.

#include "Renderer.h"
#include "StopSignals.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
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
    // A stop removes what the render made (its output and its copy of
    // standard input) before the renderer dies of the signal.
    stopsignals::catchStopSignals();
    ProgressBar bar;
    const auto result = renderFile (options, showBar ? std::function<void (double)> ([&] (double p) { bar.draw (p); }) : nullptr,
                                    stopsignals::stopRequested);

    if (showBar)
        std::cerr << std::endl;

    if (result.error)
    {
        std::cerr << "quorvel-sillow-render: " << result.error->message << std::endl;
        stopsignals::dieIfStopRequested();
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
    stopsignals::dieIfStopRequested();
    return 0;
}

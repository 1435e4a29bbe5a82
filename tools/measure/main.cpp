// quorvel-sillow-measure: captures a tape recorder's responses in the form
// the plug-in embeds.

#include "MeasureTool.h"
#include "StopSignals.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

namespace
{
// One line on stderr and the exit code; or, when a signal stopped the
// command, death by that signal, once the command has removed what it made.
int failWith (const ToolError& error)
{
    std::cerr << "quorvel-sillow-measure: " << error.message << std::endl;
    stopsignals::dieIfStopRequested();
    return error.exitCode;
}

/* The take's progress on stderr: redrawn in place about ten times a second
   on a terminal, where a report line first wipes it; elsewhere (a log, a
   pipe) a plain line a second. */
class ProgressLine
{
public:
    explicit ProgressLine (bool wanted) : shown (wanted), inPlace (isatty (STDERR_FILENO) == 1) {}

    ~ProgressLine() { wipe(); }

    bool offer (const juce::String& line)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (! shown || now - lastShown < (inPlace ? 100.0 : 1000.0))
            return false;
        lastShown = now;
        if (inPlace)
        {
            std::cerr << "\r" << line.paddedRight (' ', width) << std::flush;
            width = line.length();
        }
        else
        {
            std::cerr << line << std::endl;
        }
        return true;
    }

    void wipe()
    {
        if (width > 0)
            std::cerr << "\r" << juce::String::repeatedString (" ", width) << "\r" << std::flush;
        width = 0;
    }

private:
    const bool shown, inPlace;
    double lastShown = -1.0e9;
    int width = 0;
};

void printExtraction (const ExtractCommand& command, const ExtractResult& result)
{
    for (const auto& line : describeExtraction (result))
        std::cout << line << std::endl;
    std::cout << "tape level " << juce::String (result.tapeLevelDb, 2) << " dB (reference tone, recorded against sent)" << std::endl;
    for (const auto& name : result.written)
        std::cout << "wrote " << command.outputDirectory.getChildFile (name).getFullPathName()
                  << (ResponseName::isEmbedded (name) ? " (replaces the embedded file of that name)" : "") << std::endl;
    if (command.stock == TapeStock::per528 && ! ResponseName::isEmbedded (result.written[0]))
        if (const auto point = ResponseName::nearestWorkingPoint (command.tapeLevelDb.value_or (result.tapeLevelDb)))
            std::cout << "note: the plug-in embeds " << point->fileName << " at this working point; to replace it, name the take "
                      << "after it with --tape-level " << juce::String (point->levelDb, 2) << " and --take" << std::endl;
}

int capture (const CaptureCommand& command)
{
    // The framework's devices need its message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    if (command.list)
    {
        for (const auto& line : describeAudioDevices())
            std::cout << line << std::endl;
        return 0;
    }

    const auto quiet = command.extract.quiet;
    ProgressLine progress (! quiet);
    const TakeReport report {
        [&] (const juce::String& line)
        {
            if (quiet)
                return;
            progress.wipe();
            std::cout << line << std::endl;
        },
        [&] (const juce::String& line) { return progress.offer (line); },
    };
    const auto result = captureResponseFiles (command, report, stopsignals::stopRequested);
    progress.wipe();
    if (result.error)
        return failWith (*result.error);
    if (! quiet)
        printExtraction (command.extract, result);
    stopsignals::dieIfStopRequested();
    return 0;
}
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseMeasureCommandLine (arguments);
    if (parsed.error)
        return failWith (*parsed.error);
    if (parsed.showHelp)
    {
        std::cout << measureUsage();
        return 0;
    }
    if (parsed.showVersion)
    {
        std::cout << "quorvel-sillow-measure " << QS_VERSION << std::endl;
        return 0;
    }

    stopsignals::catchStopSignals();
    if (parsed.sweep)
    {
        if (const auto error = writeSweepFile (*parsed.sweep, stopsignals::stopRequested))
            return failWith (*error);
        const TestSignal signal (parsed.sweep->settings);
        std::cerr << "quorvel-sillow-measure: wrote " << parsed.sweep->output.getFullPathName() << " ("
                  << juce::String (signal.length() / TestSignal::sampleRate, 2) << " s at 96 kHz; "
                  << parsed.sweep->settings.describe().fromFirstOccurrenceOf (": ", false, false) << ")" << std::endl;
        stopsignals::dieIfStopRequested();
        return 0;
    }

    if (parsed.capture)
        return capture (*parsed.capture);

    const auto& command = *parsed.extract;
    const auto result = extractResponseFiles (command, stopsignals::stopRequested);
    if (result.error)
        return failWith (*result.error);

    if (! command.quiet)
        printExtraction (command, result);
    // A signal after the files were in place (a reader of the report that
    // went away) still stops a shell loop.
    stopsignals::dieIfStopRequested();
    return 0;
}

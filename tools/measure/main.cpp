// quorvel-sillow-measure: captures a tape recorder's responses in the form
// the plug-in embeds.

#include "MeasureTool.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseMeasureCommandLine (arguments);
    if (parsed.error)
    {
        std::cerr << "quorvel-sillow-measure: " << parsed.error->message << std::endl;
        return parsed.error->exitCode;
    }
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

    if (parsed.sweep)
    {
        if (const auto error = writeSweepFile (*parsed.sweep))
        {
            std::cerr << "quorvel-sillow-measure: " << error->message << std::endl;
            return error->exitCode;
        }
        const TestSignal signal (parsed.sweep->settings);
        std::cerr << "quorvel-sillow-measure: wrote " << parsed.sweep->output.getFullPathName() << " ("
                  << juce::String (signal.length() / TestSignal::sampleRate, 2) << " s at 96 kHz; "
                  << parsed.sweep->settings.describe().fromFirstOccurrenceOf (": ", false, false) << ")" << std::endl;
        return 0;
    }

    const auto& command = *parsed.extract;
    const auto result = extractResponseFiles (command);
    if (result.error)
    {
        std::cerr << "quorvel-sillow-measure: " << result.error->message << std::endl;
        return result.error->exitCode;
    }

    if (! command.quiet)
    {
        for (const auto& line : describeExtraction (result))
            std::cout << line << std::endl;
        std::cout << "tape level " << juce::String (result.extraction.tapeLevelDb, 2) << " dB (reference tone, recorded against sent)" << std::endl;
        for (const auto& name : result.written)
            std::cout << "wrote " << command.outputDirectory.getChildFile (name).getFullPathName()
                      << (ResponseName::isEmbedded (name) ? " (replaces the embedded file of that name)" : "") << std::endl;
        if (command.stock == TapeStock::per528 && ! ResponseName::isEmbedded (result.written[0]))
            if (const auto point = ResponseName::nearestWorkingPoint (command.tapeLevelDb.value_or (result.extraction.tapeLevelDb)))
                std::cout << "note: the plug-in embeds " << point->fileName << " at this working point; to replace it, name the take "
                          << "after it with --tape-level " << juce::String (point->levelDb, 2) << " and --take" << std::endl;
    }
    return 0;
}

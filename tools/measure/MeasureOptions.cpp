#include "MeasureOptions.h"

namespace
{
// The test signal's own limits: `extract` holds sweep files to them too.
constexpr NumberRange sweepSeconds { SweepSettings::shortestSeconds, SweepSettings::longestSeconds };
constexpr NumberRange levelDb { SweepSettings::quietestDb, SweepSettings::loudestDb };
constexpr NumberRange repeats { 1, SweepSettings::mostRepeats };
constexpr NumberRange takes { 1, 99 };
constexpr NumberRange tapeLevels { -99, 0 };
}

juce::String measureUsage()
{
    return "usage: quorvel-sillow-measure sweep [options] OUT.wav\n"
           "         write the test signal (96 kHz) to play through the recorder\n"
           "  --length SECONDS         sweep length, " + sweepSeconds.text() + ", default 10\n"
           "  --level DBFS             level of tone, markers and sweep, " + levelDb.text() + ", default -12\n"
           "  --repeats N              sweeps to average, " + repeats.text() + ", default 3\n"
           "\n"
           "       quorvel-sillow-measure extract RECORDING --sent SWEEPFILE --out DIR [options]\n"
           "         turn a stereo recording of the test signal into a response file\n"
           "  --stock PER528|SPR50     tape stock the recording was made on, default PER528\n"
           "  --take N                 take number for the name, " + takes.text() + ", default 1\n"
           "  --tape-level DB          name the file with this level instead of the measured one\n"
           "  --plot FILE.png          draw the response's magnitude and impulse\n"
           "  --force                  replace a take of the same name\n"
           "  --quiet                  no report\n"
           + exitStatusHelp();
}

ParsedMeasureCommandLine parseMeasureCommandLine (const juce::StringArray& arguments)
{
    ParsedMeasureCommandLine result;
    const auto fail = [&] (const juce::String& message)
    {
        result.error = usageProblem (message);
        return result;
    };

    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        result.showHelp = true;
        return result;
    }
    if (arguments.contains ("--version"))
    {
        result.showVersion = true;
        return result;
    }
    if (arguments.isEmpty() || (arguments[0] != "sweep" && arguments[0] != "extract"))
        return fail ("expected the command sweep or extract (try --help)");

    const auto isSweep = arguments[0] == "sweep";
    SweepCommand sweep;
    ExtractCommand extract;
    juce::StringArray positional;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const juce::StringArray sweepOptions { "--length", "--level", "--repeats" };
        const juce::StringArray extractOptions { "--sent", "--out", "--stock", "--take", "--tape-level", "--plot" };
        const auto ownOptions = isSweep ? sweepOptions : extractOptions;

        if ((argument == "--quiet" || argument == "--force") && ! isSweep)
        {
            (argument == "--quiet" ? extract.quiet : extract.force) = true;
            continue;
        }
        if (argument.startsWith ("-") && argument.length() > 1 && ! ownOptions.contains (argument))
            return fail ("unknown option " + argument + " for " + arguments[0]);
        if (! argument.startsWith ("-") || argument.length() == 1)
        {
            positional.add (argument);
            continue;
        }
        if (i + 1 >= arguments.size())
            return fail (argument + " needs a value");
        const auto value = arguments[++i];

        const auto number = [&] (const NumberRange& range, bool whole) -> std::optional<double>
        {
            const auto parsed = parseNumberOption (argument, value, range, whole);
            if (parsed.error)
                result.error = parsed.error;
            return parsed.value;
        };

        if (argument == "--length")
        {
            const auto seconds = number (sweepSeconds, false);
            if (! seconds)
                return result;
            sweep.settings.sweepSeconds = *seconds;
        }
        else if (argument == "--level")
        {
            const auto level = number (levelDb, false);
            if (! level)
                return result;
            sweep.settings.levelDb = *level;
        }
        else if (argument == "--repeats")
        {
            const auto count = number (repeats, true);
            if (! count)
                return result;
            sweep.settings.repeats = (int) *count;
        }
        else if (argument == "--take")
        {
            const auto take = number (takes, true);
            if (! take)
                return result;
            extract.take = (int) *take;
        }
        else if (argument == "--tape-level")
        {
            extract.tapeLevelDb = number (tapeLevels, false);
            if (! extract.tapeLevelDb)
                return result;
        }
        else if (argument == "--stock")
        {
            const auto stock = parseTapeStock (value);
            if (! stock)
                return fail ("--stock: '" + value + "' is not PER528 or SPR50");
            extract.stock = *stock;
        }
        else if (argument == "--sent")
            extract.sent = cwd.getChildFile (value);
        else if (argument == "--out")
            extract.outputDirectory = cwd.getChildFile (value);
        else if (argument == "--plot")
            extract.plot = cwd.getChildFile (value);
    }

    if (isSweep)
    {
        if (positional.size() != 1)
            return fail ("sweep expects one output file (try --help)");
        sweep.output = cwd.getChildFile (positional[0]);
        result.sweep = sweep;
        return result;
    }

    if (positional.size() != 1)
        return fail ("extract expects one RECORDING (try --help)");
    if (extract.sent == juce::File())
        return fail ("extract needs --sent SWEEPFILE");
    if (extract.outputDirectory == juce::File())
        return fail ("extract needs --out DIR");
    extract.recording = cwd.getChildFile (positional[0]);
    result.extract = extract;
    return result;
}

#include "MeasureOptions.h"

#include "CommandLineOptions.h"

namespace
{
// The test signal's own limits: `extract` holds sweep files to them too.
constexpr NumberRange sweepSeconds { SweepSettings::shortestSeconds, SweepSettings::longestSeconds };
constexpr NumberRange levelDb { SweepSettings::quietestDb, SweepSettings::loudestDb };
constexpr NumberRange repeats { 1, SweepSettings::mostRepeats };
constexpr NumberRange takes { 1, 99 };
constexpr NumberRange tapeLevels { -99, 0 };

using SweepOption = CommandLineOption<SweepCommand>;
using ExtractOption = CommandLineOption<ExtractCommand>;

const CommandLineOptions<SweepCommand>& sweepOptions()
{
    static const CommandLineOptions<SweepCommand> table {
        { "--length", "SECONDS", "sweep length, " + sweepSeconds.text() + ", default 10",
          SweepOption::number (sweepSeconds, false, [] (SweepCommand& c, double seconds) { c.settings.sweepSeconds = seconds; }) },
        { "--level", "DBFS", "level of tone, markers and sweep, " + levelDb.text() + ", default -12",
          SweepOption::number (levelDb, false, [] (SweepCommand& c, double level) { c.settings.levelDb = level; }) },
        { "--repeats", "N", "sweeps to average, " + repeats.text() + ", default 3",
          SweepOption::number (repeats, true, [] (SweepCommand& c, double count) { c.settings.repeats = (int) count; }) },
    };
    return table;
}

const CommandLineOptions<ExtractCommand>& extractOptions()
{
    static const CommandLineOptions<ExtractCommand> table {
        { "--sent", "SWEEPFILE", {}, ExtractOption::names (&ExtractCommand::sent), ExtractOption::Listing::notListed },
        { "--out", "DIR", {}, ExtractOption::names (&ExtractCommand::outputDirectory), ExtractOption::Listing::notListed },
        { "--stock", "PER528|SPR50", "tape stock the recording was made on, default PER528",
          [] (ExtractCommand& command, const juce::String& name, const juce::String& value) -> ExtractOption::Outcome
          {
              const auto stock = parseTapeStock (value);
              if (! stock)
                  return usageProblem (name + ": '" + value + "' is not PER528 or SPR50");
              command.stock = *stock;
              return std::nullopt;
          } },
        { "--take", "N", "take number for the name, " + takes.text() + ", default 1",
          ExtractOption::number (takes, true, [] (ExtractCommand& c, double take) { c.take = (int) take; }) },
        { "--tape-level", "DB", "name the file with this level instead of the measured one",
          ExtractOption::number (tapeLevels, false, [] (ExtractCommand& c, double level) { c.tapeLevelDb = level; }) },
        { "--plot", "FILE.png", "draw the response's magnitude and impulse", ExtractOption::names (&ExtractCommand::plot) },
        { "--force", nullptr, "replace a take of the same name", ExtractOption::sets (&ExtractCommand::force) },
        { "--quiet", nullptr, "no report", ExtractOption::sets (&ExtractCommand::quiet) },
    };
    return table;
}
}

juce::String measureUsage()
{
    return "usage: quorvel-sillow-measure sweep [options] OUT.wav\n"
           "         write the test signal (96 kHz) to play through the recorder\n"
           + describeOptions (sweepOptions())
           + "\n"
             "       quorvel-sillow-measure extract RECORDING --sent SWEEPFILE --out DIR [options]\n"
             "         turn a stereo recording of the test signal into a response file\n"
           + describeOptions (extractOptions())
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

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray positional;
    if (arguments[0] == "sweep")
    {
        SweepCommand sweep;
        result.error = parseOptions (sweepOptions(), arguments, 1, sweep, positional, " for sweep");
        if (result.error)
            return result;
        if (positional.size() != 1)
            return fail ("sweep expects one output file (try --help)");
        sweep.output = cwd.getChildFile (positional[0]);
        result.sweep = sweep;
        return result;
    }

    ExtractCommand extract;
    result.error = parseOptions (extractOptions(), arguments, 1, extract, positional, " for extract");
    if (result.error)
        return result;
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

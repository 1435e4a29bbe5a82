/*
 * Turns the measuring tool's command line into one command struct, and builds the help text from
 * the same option tables. Each table pairs an option with a function that stores its value in a
 * SweepSettings, SweepCommand, ExtractCommand or CaptureCommand. The larger tables are built from
 * the smaller ones, so an option shared by two commands is parsed by the same code. The parser
 * fills a command from its table, checks the rules between options, and puts the command in the
 * result once those checks pass. The tables are function-local statics, built on first use and
 * constant afterwards.
 */
#include "MeasureOptions.h"

#include "CommandLineOptions.h"

#include <algorithm>
#include <tuple>

namespace
{
// The test signal's own limits: `extract` holds sweep files to them too.
constexpr NumberRange sweepSeconds { SweepSettings::shortestSeconds, SweepSettings::longestSeconds };
constexpr NumberRange levelDb { SweepSettings::quietestDb, SweepSettings::loudestDb };
constexpr NumberRange repeats { 1, SweepSettings::mostRepeats };
// The upper end is also where freeTakeAdvice in MeasureTool.cpp stops looking for a free number;
// change both together, or the advice and the parser disagree about which takes can be given.
constexpr NumberRange takes { 1, 99 };
// Zero is the top because extractFromRecording refuses a level above it as one it cannot name.
constexpr NumberRange tapeLevels { -99, 0 };

// In seconds, so up to an hour. CaptureCommand's own default of 60 lies inside the range and has
// to stay there.
constexpr NumberRange waitSeconds { 1, 3600 };

using SignalOption = CommandLineOption<SweepSettings>;
using SweepOption = CommandLineOption<SweepCommand>;
using ExtractOption = CommandLineOption<ExtractCommand>;
using CaptureOption = CommandLineOption<CaptureCommand>;

// The signal's own options: `sweep` writes it with them, `capture` plays it.
const CommandLineOptions<SweepSettings>& signalOptions()
{
    // The ranges in the help come from the same constants that are checked, so those cannot drift
    // apart. The defaults are typed by hand: a new default in SweepSettings needs its text changed
    // here too. The repeat count arrives as a double and is cast to int, hence the true in its row
    // where length and level pass false.
    static const CommandLineOptions<SweepSettings> table {
        { "--length", "SECONDS", "sweep length, " + sweepSeconds.text() + ", default 10",
          SignalOption::number (sweepSeconds, false, [] (SweepSettings& s, double seconds) { s.sweepSeconds = seconds; }) },
        { "--level", "DBFS", "level of tone, markers and sweep, " + levelDb.text() + ", default -12",
          SignalOption::number (levelDb, false, [] (SweepSettings& s, double level) { s.levelDb = level; }) },
        { "--repeats", "N", "sweeps to average, " + repeats.text() + ", default 3",
          SignalOption::number (repeats, true, [] (SweepSettings& s, double count) { s.repeats = (int) count; }) },
    };
    return table;
}

const CommandLineOptions<SweepCommand>& sweepOptions()
{
    // Filled by a lambda that runs once, so the finished table can be const. It calls
    // signalOptions() from inside, which builds that table first whatever order the two are asked
    // for.
    static const auto table = []
    {
        CommandLineOptions<SweepCommand> options;
        // A signal option stores into a SweepSettings; optionOfPart makes it one for the
        // SweepCommand that holds those settings, so --length ends up in sweep.settings.
        for (const auto& option : signalOptions())
            options.push_back (optionOfPart (option, &SweepCommand::settings));
        return options;
    }();
    return table;
}

const CommandLineOptions<ExtractCommand>& extractOptions()
{
    // --sent and --out are required and appear in the usage lines, so they are kept out of the
    // option list.
    static const CommandLineOptions<ExtractCommand> table {
        { "--sent", "SWEEPFILE", {}, ExtractOption::names (&ExtractCommand::sent), ExtractOption::Listing::notListed },
        { "--out", "DIR", {}, ExtractOption::names (&ExtractCommand::outputDirectory), ExtractOption::Listing::notListed },
        { "--stock", "PER528|SPR50", "tape stock the recording was made on, default PER528",
          [] (ExtractCommand& command, const juce::String& name, const juce::String& value) -> ExtractOption::Outcome
          {
              const auto stock = parseTapeStock (value);
              // An unknown stock returns before the command is touched, so the stock it had stays.
              // The problem returned is what tells the parser to stop; std::nullopt means the
              // value was taken.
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

// An option that may be given more than once, each value kept in order.
CaptureOption::Apply addsTo (juce::StringArray CaptureCommand::*values)
{
    // The member pointer is captured by value because the returned function outlives this call.
    // How many values are too many is not decided here: parseMeasureCommandLine counts them once
    // parsing is done.
    return [values] (CaptureCommand& command, const juce::String&, const juce::String& value) -> CaptureOption::Outcome
    {
        (command.*values).add (value);
        return std::nullopt;
    };
}

// Capture names its files as extract does and plays the signal sweep
// writes, so it offers their options as they are, besides its own.
const CommandLineOptions<CaptureCommand>& captureOptions()
{
    static const auto table = []
    {
        using Listing = CaptureOption::Listing;
        CommandLineOptions<CaptureCommand> options {
            { "--system", "JACK|ALSA", "audio system, default JACK when a server runs, else ALSA",
              [] (CaptureCommand& command, const juce::String& name, const juce::String& value) -> CaptureOption::Outcome
              {
                  // Upper-cased so that jack and Jack are taken too; the error message still
                  // quotes the value as it was typed.
                  const auto system = value.toUpperCase();
                  if (system != "JACK" && system != "ALSA")
                      return usageProblem (name + ": '" + value + "' is not JACK or ALSA");
                  command.system = system == "JACK" ? AudioSystem::jack : AudioSystem::alsa;
                  return std::nullopt;
              } },
            { "--play-to", "PORT", "JACK: a port name or a regular expression for whole\n"
                                   "names, given once or twice, or matching one or two\n"
                                   "ports; default the first two physical playback ports.\n"
                                   "ALSA: a channel number, default 1 and 2",
              addsTo (&CaptureCommand::playTo) },
            { "--record-from", "PORT", "the recorder's left and right replay, as --play-to\n"
                                       "(two ports); default the first two physical capture\n"
                                       "ports, or ALSA channels 1 and 2",
              addsTo (&CaptureCommand::recordFrom) },
            { "--device", "NAME", "ALSA device, by name (hw:CARD=X,DEV=0) or as --list\n"
                                  "shows it; default the default device",
              [] (CaptureCommand& command, const juce::String&, const juce::String& value) -> CaptureOption::Outcome
              {
                  command.alsaDevice = value;
                  // Naming an ALSA device chooses ALSA unless a system was already chosen. A
                  // --system that comes later simply overwrites this, so "--device X --system
                  // JACK" and "--system JACK --device X" both end with JACK.
                  command.system = command.system.value_or (AudioSystem::alsa);
                  return std::nullopt;
              } },
            { "--keep-take", "FILE.wav", "also write the take as recorded (32-bit float)", CaptureOption::names (&CaptureCommand::keepTake) },
            { "--record-only", nullptr, "play nothing: record the replay of the signal\n"
                                        "recorded earlier from --sent SWEEPFILE",
              CaptureOption::sets (&CaptureCommand::recordOnly) },
            { "--wait", "SECONDS", "with --record-only, how long the replay may take\n"
                                   "to begin, " + waitSeconds.text() + ", default 60",
              CaptureOption::number (waitSeconds, false, [] (CaptureCommand& c, double seconds) { c.waitSeconds = seconds; }) },
            { "--force", nullptr, "go on past a level or xrun refusal; replace a take\n"
                                  "of the same name",
              [] (CaptureCommand& command, const juce::String&, const juce::String&) -> CaptureOption::Outcome
              {
                  // Stored in the extract part, not in a flag of capture's own:
                  // captureResponseFiles hands that part to extractFromRecording, which reads it
                  // when a file of the same name exists.
                  command.extract.force = true;
                  return std::nullopt;
              } },
            { "--list", nullptr, "", CaptureOption::sets (&CaptureCommand::list), Listing::notListed },
        };
        for (const auto& option : signalOptions())
            options.push_back (optionOfPart (option, &CaptureCommand::settings));
        // extract's --force is left out because capture has its own row for it above, with wider
        // help; copying it would put the option in the table twice. Anything else added to
        // extract's table turns up in capture as well.
        for (const auto& option : extractOptions())
            if (juce::String (option.name) != "--force")
                options.push_back (optionOfPart (option, &CaptureCommand::extract));
        return options;
    }();
    return table;
}

// Looks at the words typed, not at the parsed settings, because a value equal to the default
// leaves no trace there: "--length 10" gives the same settings as no --length at all, yet must
// still be refused with --record-only.
bool givesAny (const juce::StringArray& arguments, const CommandLineOptions<SweepSettings>& options)
{
    return std::any_of (options.begin(), options.end(), [&] (const auto& option) { return arguments.contains (option.name); });
}
}

// Option descriptions come from the tables the parser uses, so a new row shows up here by itself.
// Options marked notListed, such as --out and --list, have to be named by hand in the usage lines.
juce::String measureUsage()
{
    return "usage: quorvel-sillow-measure capture --out DIR [options]\n"
           "         play the test signal through the recorder and record its replay\n"
           "         at once (a machine with separate record and replay heads): the\n"
           "         reference tone's level is checked first, then the sweeps are\n"
           "         recorded and turned into a response file as extract does\n"
           "       quorvel-sillow-measure capture --record-only --sent SWEEPFILE --out DIR [options]\n"
           "         record the replay of the signal recorded earlier from SWEEPFILE\n"
           "         (a machine that cannot replay while it records)\n"
           "       quorvel-sillow-measure capture --list\n"
           "         the audio systems, devices and JACK ports to choose from\n"
           + describeOptions (captureOptions())
           + "\n"
             " The take runs at the device's own rate: the JACK server's, or on ALSA\n"
             " 96 kHz where the device offers it, else the highest rate it offers. The\n"
             " signal is made at that rate (below 88.2 kHz the top of the response is\n"
             " lost). Before the sweeps, the 1 kHz reference tone must come back on\n"
             " both inputs, below full scale and at least 30 dB above the noise heard\n"
             " before it; the take must not clip and must have no xruns. Otherwise\n"
             " the signal stops at once and nothing is written, unless --force. The\n"
             " signal never plays louder than --level, and fades out when stopped.\n"
             "\n"
             "       quorvel-sillow-measure sweep [options] OUT.wav\n"
             "         write the test signal (96 kHz) to play through the recorder\n"
           + describeOptions (sweepOptions())
           + "\n"
             "       quorvel-sillow-measure extract RECORDING --sent SWEEPFILE --out DIR [options]\n"
             "         turn a stereo recording of the test signal into a response file\n"
           + describeOptions (extractOptions())
           + exitStatusHelp()
           + " capture exits with 1 too when the device cannot be used or goes away, or\n"
             " the take is refused.\n";
}

// Expects the arguments without the program's name, the command word first. On return, either help
// or version is asked for, or error is set, or exactly one of sweep, extract and capture holds a
// value. Commands are parsed into a local and copied to the result last, so a caller never sees a
// half-checked one beside an error.
ParsedMeasureCommandLine parseMeasureCommandLine (const juce::StringArray& arguments)
{
    ParsedMeasureCommandLine result;
    const auto fail = [&] (const juce::String& message)
    {
        result.error = usageProblem (message);
        return result;
    };

    // Tested before the command word and anywhere in the line, so "sweep --help" works without an
    // output file. Help also wins over --version when both are given.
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
    // The emptiness test comes first so that the first word is looked at only when there is one.
    // Past this point the command is one of the three, which lets extract go untested at the end.
    if (arguments.isEmpty() || (arguments[0] != "capture" && arguments[0] != "sweep" && arguments[0] != "extract"))
        return fail ("expected the command capture, sweep or extract (try --help)");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray positional;
    if (arguments[0] == "sweep")
    {
        SweepCommand sweep;
        // Parsing starts at index 1 to skip the command word. Words that are not options gather in
        // positional, where the count is checked next.
        result.error = parseOptions (sweepOptions(), arguments, 1, sweep, positional, " for sweep");
        if (result.error)
            return result;
        if (positional.size() != 1)
            return fail ("sweep expects one output file (try --help)");
        // A relative name is taken from the current directory, while an absolute path is kept as
        // it is: OUT.wav given in /tmp/work becomes /tmp/work/OUT.wav.
        sweep.output = cwd.getChildFile (positional[0]);
        result.sweep = sweep;
        return result;
    }

    if (arguments[0] == "capture")
    {
        CaptureCommand capture;
        result.error = parseOptions (captureOptions(), arguments, 1, capture, positional, " for capture");
        if (result.error)
            return result;
        if (! positional.isEmpty())
            return fail ("capture takes no file but --out DIR (try --help)");
        // Returns before the checks below because listing needs no --out; "capture --list" alone
        // is a complete command.
        if (capture.list)
        {
            result.capture = capture;
            return result;
        }
        if (capture.extract.outputDirectory == juce::File())
            return fail ("capture needs --out DIR");
        // The two kinds of capture get their signal from different places: --record-only from the
        // sweep file, the other from the signal options. Each refuses the other's source, so an
        // option that would have no effect is reported instead of ignored.
        if (capture.recordOnly)
        {
            if (capture.extract.sent == juce::File())
                return fail ("capture --record-only needs --sent SWEEPFILE, the signal the recorder replays");
            if (givesAny (arguments, signalOptions()))
                return fail ("capture --record-only takes its signal from --sent; --length, --level and --repeats do not apply");
            if (! capture.playTo.isEmpty())
                return fail ("capture --record-only plays nothing; --play-to does not apply");
        }
        else if (capture.extract.sent != juce::File())
        {
            return fail ("--sent is for capture --record-only; capture plays the signal --length, --level and --repeats make");
        }
        // Counts how often the option was given, not how many ports it matches, since one pattern
        // may stand for two. Three --play-to give "--play-to is given 3 times; at most 2".
        for (const auto& [ports, option, most] : { std::tuple (capture.playTo, "--play-to", 2), std::tuple (capture.recordFrom, "--record-from", 2) })
            if (ports.size() > most)
                return fail (juce::String (option) + " is given " + juce::String (ports.size()) + " times; at most " + juce::String (most));
        result.capture = capture;
        return result;
    }

    // The one command left. Its --sent and --out are marked as options in the table but are
    // required, so they are checked by hand below: an empty juce::File means not given.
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

/*
 * Turns the renderer's arguments into RenderOptions. One table holds the options with their help
 * text and the function that applies each, and both parseRenderCommandLine and renderUsage read
 * it, so parsing and help stay in step. After the options are applied, the two remaining arguments
 * become the input and output. Sound parameters that were not given stay empty, which lets the
 * renderer keep the values of a restored state.
 */
#include "RenderOptions.h"

#include "CommandLineOptions.h"
#include "processor/DecimalNumber.h"
#include "processor/Parameters.h"

#include <cmath>

namespace
{
using RenderOption = CommandLineOption<RenderOptions>;
using Outcome = RenderOption::Outcome;

// The tape type parameter's value for a stock.
std::optional<float> parseTapeType (const juce::String& text)
{
    // The stock is given as the parameter's plain value: 0 for per528, 1 for the other stock.
    if (const auto stock = parseTapeStock (text))
        return *stock == TapeStock::per528 ? 0.0f : 1.0f;
    return std::nullopt;
}

std::optional<float> parseMode (const juce::String& text)
{
    // Case and surrounding spaces don't matter: " comp " gives 1. Anything else gives no value,
    // which setsChoice reports.
    const auto name = text.trim().toUpperCase();
    if (name == "RAW")
        return 0.0f;
    if (name == "COMP")
        return 1.0f;
    return std::nullopt;
}

constexpr NumberRange blockSizes { 1, 65536 };

// Taking the limits from the plug-in's own parameter definition keeps the command line from
// accepting a level the parameter does not cover.
NumberRange rangeOf (const Parameters::Definition& parameter) { return { parameter.minimum, parameter.maximum }; }

// An option that sets a parameter in dB, within the parameter's range.
RenderOption::Apply setsDecibels (std::optional<float> RenderOptions::*target, const Parameters::Definition& parameter)
{
    return RenderOption::number (rangeOf (parameter), false, [target] (RenderOptions& options, double value) { options.*target = (float) value; });
}

// An option whose value is one of a few names, which parse reads.
RenderOption::Apply setsChoice (std::optional<float> RenderOptions::*target, std::optional<float> (*parse) (const juce::String&),
                                const char* names)
{
    // The captures are copies because the function is kept in the static table, long after
    // setsChoice has returned. Only the pointer to names is copied, so that text must last as
    // long, as a string literal does.
    return [target, parse, names] (RenderOptions& options, const juce::String& name, const juce::String& value) -> Outcome
    {
        // The field is assigned before it is checked, so a bad value leaves it empty, even if an
        // earlier use of the option had set it.
        options.*target = parse (value);
        if (! (options.*target).has_value())
            return usageProblem (name + ": '" + value + "' is not " + names);
        return std::nullopt;
    };
}

const CommandLineOptions<RenderOptions>& renderOptions()
{
    // Built on the first call and shared from then on; the functions in it hold no parsed values,
    // but write to the RenderOptions they are handed.
    static const CommandLineOptions<RenderOptions> table {
        { "--tape", "PER528|SPR50", "tape type (\"PER 528\" and \"SPR 50 LHL\" also accepted)",
          setsChoice (&RenderOptions::tapeType, parseTapeType, "PER528 or SPR50") },
        { "--mode", "RAW|COMP", "level compensation", setsChoice (&RenderOptions::mode, parseMode, "RAW or COMP") },
        { "--tape-level", "DB", rangeOf (Parameters::tapeLevel).text(), setsDecibels (&RenderOptions::tapeLevelDb, Parameters::tapeLevel) },
        { "--input", "DB", {}, setsDecibels (&RenderOptions::inputGainDb, Parameters::inputGain), RenderOption::Listing::withNext },
        { "--output", "DB", rangeOf (Parameters::outputGain).text(), setsDecibels (&RenderOptions::outputGainDb, Parameters::outputGain) },
        { "--state", "FILE", "start from a saved plug-in state", RenderOption::names (&RenderOptions::stateFile) },
        { "--response", "FILE.wav",
          "convolve with this response (a measured take) instead\n"
          "of the embedded ones; mode and tape level still set\n"
          "the compensation",
          RenderOption::names (&RenderOptions::responseFile) },
        { "--bits", "16|24|32", "integer samples (16 and 24 with TPDF dither)",
          [] (RenderOptions& options, const juce::String& name, const juce::String& value) -> Outcome
          {
              // Compared as text, so "024" or "24.0" is refused and getIntValue meets nothing but
              // these three.
              if (value != "16" && value != "24" && value != "32")
                  return usageProblem (name + ": '" + value + "' is not 16, 24 or 32");
              options.bitsPerSample = value.getIntValue();
              return std::nullopt;
          } },
        { "--block", "N", "block size (" + blockSizes.text() + "), default " + juce::String (RenderOptions().blockSize),
          [] (RenderOptions& options, const juce::String& name, const juce::String& value) -> Outcome
          {
              const auto number = parseDecimalNumber (value);
              // The empty case must be tested first, since the other tests read the number. 512.5
              // fails because its floor is 512, and 65537 fails the range; after this the cast to
              // int is exact.
              if (! number || ! juce::exactlyEqual (*number, std::floor (*number)) || *number < blockSizes.minimum || *number > blockSizes.maximum)
                  return usageProblem (name + ": '" + value + "' is not a whole number from " + blockSizes.text());
              options.blockSize = (int) *number;
              return std::nullopt;
          } },
        { "--tail", nullptr, "append one second of decay after the input", RenderOption::sets (&RenderOptions::appendTail) },
        { "--quiet", nullptr, "no progress output", RenderOption::sets (&RenderOptions::quiet) },
        { "--version", nullptr, "print the version", RenderOption::sets (&RenderOptions::showVersion) },
        { "--help", nullptr, "print this help", RenderOption::sets (&RenderOptions::showHelp) },
        { "-h", nullptr, {}, RenderOption::sets (&RenderOptions::showHelp), RenderOption::Listing::notListed },
    };
    return table;
}
}

juce::String renderUsage()
{
    return "usage: quorvel-sillow-render [options] INPUT OUTPUT\n"
           "Applies Quorvel Sillow to an audio file. INPUT is WAV, AIFF, FLAC, Ogg Vorbis or MP3;\n"
           "OUTPUT is written by its extension: .wav (32-bit float), .flac (24-bit) or .aiff\n"
           "(24-bit). \"-\" reads or writes a WAV stream on standard input or output.\n"
           + describeOptions (renderOptions())
           + exitStatusHelp();
}

ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine result;
    auto& options = result.options;
    // Returns a copy of the result, so the caller gets the error along with the options read so
    // far.
    const auto fail = [&] (const juce::String& message)
    {
        result.error = usageProblem (message);
        return result;
    };

    juce::StringArray positional;
    result.error = parseOptions (renderOptions(), arguments, 0, options, positional);
    // Help and version leave before the count of arguments is checked, so --help works without
    // INPUT and OUTPUT.
    if (result.error || options.showHelp || options.showVersion)
        return result;

    if (positional.size() != 2)
        return fail ("expected INPUT and OUTPUT (try --help)");

    // Relative names are resolved against the working directory, while getChildFile takes an
    // absolute path as it is. For "-" the File is left empty, and the flag alone says what is
    // meant.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.readsStandardInput = positional[0] == "-";
    options.writesStandardOutput = positional[1] == "-";
    if (! options.readsStandardInput)
        options.input = cwd.getChildFile (positional[0]);
    if (! options.writesStandardOutput)
        options.output = cwd.getChildFile (positional[1]);

    // With "-" for both, the two Files are empty and would compare equal, so the streams are ruled
    // out first. Comparing link targets catches an output such as out.wav that is a symbolic link
    // to in.wav, where the paths differ but the file is the same.
    if (! options.readsStandardInput && ! options.writesStandardOutput
        && (options.input == options.output
            || (options.output.exists() && options.input.getLinkedTarget() == options.output.getLinkedTarget())))
        return fail ("OUTPUT must not be the INPUT file");

    return result;
}

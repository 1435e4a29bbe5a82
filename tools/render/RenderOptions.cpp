#include "RenderOptions.h"

#include "processor/DecimalNumber.h"
#include "processor/Parameters.h"

#include <cmath>

namespace
{
// The tape type parameter's value for a stock.
std::optional<float> parseTapeType (const juce::String& text)
{
    if (const auto stock = parseTapeStock (text))
        return *stock == TapeStock::per528 ? 0.0f : 1.0f;
    return std::nullopt;
}

std::optional<float> parseMode (const juce::String& text)
{
    const auto name = text.trim().toUpperCase();
    if (name == "RAW")
        return 0.0f;
    if (name == "COMP")
        return 1.0f;
    return std::nullopt;
}

NumberRange rangeOf (const Parameters::Definition& parameter) { return { parameter.minimum, parameter.maximum }; }
}

juce::String renderUsage()
{
    return "usage: quorvel-sillow-render [options] INPUT OUTPUT\n"
           "Applies Quorvel Sillow to an audio file. INPUT is WAV, AIFF, FLAC, Ogg Vorbis or MP3;\n"
           "OUTPUT is written by its extension: .wav (32-bit float), .flac (24-bit) or .aiff\n"
           "(24-bit). \"-\" reads or writes a WAV stream on standard input or output.\n"
           "  --tape PER528|SPR50      tape type (\"PER 528\" and \"SPR 50 LHL\" also accepted)\n"
           "  --mode RAW|COMP          level compensation\n"
           "  --tape-level DB          " + rangeOf (Parameters::tapeLevel).text() + "\n"
           "  --input DB, --output DB  " + rangeOf (Parameters::inputGain).text() + "\n"
           "  --state FILE             start from a saved plug-in state\n"
           "  --response FILE.wav      convolve with this response (a measured take) instead\n"
           "                           of the embedded ones; mode and tape level still set\n"
           "                           the compensation\n"
           "  --bits 16|24|32          integer samples (16 and 24 with TPDF dither)\n"
           "  --block N                block size (1 to 65536), default 512\n"
           "  --tail                   append one second of decay after the input\n"
           "  --quiet                  no progress output\n"
           "  --version                print the version\n"
           "  --help                   print this help\n"
           + exitStatusHelp();
}

ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments)
{
    ParsedCommandLine result;
    auto& options = result.options;
    juce::StringArray positional;

    const auto fail = [&] (const juce::String& message)
    {
        result.error = usageProblem (message);
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto takesValue = argument == "--tape" || argument == "--mode" || argument == "--tape-level"
                             || argument == "--input" || argument == "--output" || argument == "--state" || argument == "--response"
                             || argument == "--block" || argument == "--bits";

        if (takesValue && i + 1 >= arguments.size())
            return fail (argument + " needs a value");

        const auto value = takesValue ? arguments[++i] : juce::String();

        const auto decibels = [&] (std::optional<float>& target, const Parameters::Definition& parameter) -> bool
        {
            const auto number = parseNumberOption (argument, value, rangeOf (parameter), false);
            if (number.error)
            {
                result.error = number.error;
                return false;
            }
            target = (float) *number.value;
            return true;
        };

        if (argument == "--tape")
        {
            options.tapeType = parseTapeType (value);
            if (! options.tapeType)
                return fail ("--tape: '" + value + "' is not PER528 or SPR50");
        }
        else if (argument == "--mode")
        {
            options.mode = parseMode (value);
            if (! options.mode)
                return fail ("--mode: '" + value + "' is not RAW or COMP");
        }
        else if (argument == "--tape-level")
        {
            if (! decibels (options.tapeLevelDb, Parameters::tapeLevel))
                return result;
        }
        else if (argument == "--input")
        {
            if (! decibels (options.inputGainDb, Parameters::inputGain))
                return result;
        }
        else if (argument == "--output")
        {
            if (! decibels (options.outputGainDb, Parameters::outputGain))
                return result;
        }
        else if (argument == "--state")
        {
            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--response")
        {
            options.responseFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--block")
        {
            const auto number = parseDecimalNumber (value);
            if (! number || *number != std::floor (*number) || *number < 1.0 || *number > 65536.0)
                return fail ("--block: '" + value + "' is not a whole number from 1 to 65536");
            options.blockSize = (int) *number;
        }
        else if (argument == "--bits")
        {
            if (value != "16" && value != "24" && value != "32")
                return fail ("--bits: '" + value + "' is not 16, 24 or 32");
            options.bitsPerSample = value.getIntValue();
        }
        else if (argument == "--tail")
            options.appendTail = true;
        else if (argument == "--quiet")
            options.quiet = true;
        else if (argument == "--help" || argument == "-h")
            options.showHelp = true;
        else if (argument == "--version")
            options.showVersion = true;
        else if (argument.startsWith ("-") && argument.length() > 1)
            return fail ("unknown option " + argument);
        else
            positional.add (argument);
    }

    if (options.showHelp || options.showVersion)
        return result;

    if (positional.size() != 2)
        return fail ("expected INPUT and OUTPUT (try --help)");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.readsStandardInput = positional[0] == "-";
    options.writesStandardOutput = positional[1] == "-";
    if (! options.readsStandardInput)
        options.input = cwd.getChildFile (positional[0]);
    if (! options.writesStandardOutput)
        options.output = cwd.getChildFile (positional[1]);

    if (! options.readsStandardInput && ! options.writesStandardOutput
        && (options.input == options.output
            || (options.output.exists() && options.input.getLinkedTarget() == options.output.getLinkedTarget())))
        return fail ("OUTPUT must not be the INPUT file");

    return result;
}

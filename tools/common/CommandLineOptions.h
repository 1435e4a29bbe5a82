#pragma once

#include "ToolError.h"
#include "ToolOptions.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

/* A tool's command-line options, each declared once - its name, the
   placeholder of its value (none for a flag), its help and what it does -
   in a table that writes the --help lines and parses the command line
   alike, so an option cannot be offered in one and missing from the other.
   Settings is what the options fill in. */
template <typename Settings>
struct CommandLineOption
{
    // An option's error, or nothing when it took its value.
    using Outcome = std::optional<ToolError>;
    // Given the option's name (for its messages) and its value (empty for
    // a flag).
    using Apply = std::function<Outcome (Settings&, const juce::String& name, const juce::String& value)>;

    enum class Listing
    {
        ownLine,
        // Named on the next option's line, which carries the help of both:
        // "--input DB, --output DB".
        withNext,
        // An alias, or an option the usage line itself shows.
        notListed
    };

    const char* name;
    const char* valueName;   // nullptr for a flag
    // Lines after the first are separated by "\n".
    juce::String help;
    Apply apply;
    Listing listing = Listing::ownLine;

    bool takesValue() const { return valueName != nullptr; }

    // What most options do: set a flag, name a file relative to the
    // working directory, or give a number (a whole one, when asked) within
    // a range, which store keeps.
    static Apply sets (bool Settings::*flag)
    {
        return [flag] (Settings& settings, const juce::String&, const juce::String&) -> Outcome
        {
            settings.*flag = true;
            return std::nullopt;
        };
    }

    static Apply names (juce::File Settings::*file)
    {
        return [file] (Settings& settings, const juce::String&, const juce::String& value) -> Outcome
        {
            settings.*file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            return std::nullopt;
        };
    }

    static Apply number (NumberRange range, bool whole, std::function<void (Settings&, double)> store)
    {
        return [range, whole, store] (Settings& settings, const juce::String& name, const juce::String& value) -> Outcome
        {
            const auto parsed = parseNumberOption (name, value, range, whole);
            if (parsed.error)
                return parsed.error;
            store (settings, *parsed.value);
            return std::nullopt;
        };
    }
};

template <typename Settings>
using CommandLineOptions = std::vector<CommandLineOption<Settings>>;

// One command's option offered by another whose settings hold the first
// one's as a member: the same name, value, help and listing, applied to
// that member.
template <typename Settings, typename Part>
CommandLineOption<Settings> optionOfPart (const CommandLineOption<Part>& option, Part Settings::*part)
{
    const auto apply = option.apply;
    return { option.name, option.valueName, option.help,
             [apply, part] (Settings& settings, const juce::String& name, const juce::String& value) { return apply (settings.*part, name, value); },
             static_cast<typename CommandLineOption<Settings>::Listing> (option.listing) };
}

// The table's --help lines: each option's name and placeholder, and its
// help from the 28th column on.
template <typename Settings>
juce::String describeOptions (const CommandLineOptions<Settings>& options)
{
    using Listing = typename CommandLineOption<Settings>::Listing;
    constexpr int helpColumn = 27;
    const auto indent = "\n" + juce::String::repeatedString (" ", helpColumn);

    juce::String text, names;
    for (const auto& option : options)
    {
        if (option.listing == Listing::notListed)
            continue;
        names += (names.isEmpty() ? "  " : ", ") + juce::String (option.name)
                 + (option.takesValue() ? " " + juce::String (option.valueName) : juce::String());
        if (option.listing == Listing::withNext)
            continue;
        text += names.paddedRight (' ', helpColumn - 1) + " " + option.help.replace ("\n", indent) + "\n";
        names.clear();
    }
    return text;
}

/* Reads arguments from index first on: an option by its name (one that
   takes a value takes the next argument, whatever it is), anything else -
   a word not starting with "-", or "-" itself - into positional. Stops at
   the first error: an unknown option ("unknown option --x", then
   unknownSuffix), a value missing, or what the option says of its value. */
template <typename Settings>
std::optional<ToolError> parseOptions (const CommandLineOptions<Settings>& options, const juce::StringArray& arguments, int first,
                                       Settings& settings, juce::StringArray& positional, const juce::String& unknownSuffix = {})
{
    for (int i = first; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (! argument.startsWith ("-") || argument.length() == 1)
        {
            positional.add (argument);
            continue;
        }

        const auto option = std::find_if (options.begin(), options.end(), [&] (const auto& o) { return argument == o.name; });
        if (option == options.end())
            return usageProblem ("unknown option " + argument + unknownSuffix);

        juce::String value;
        if (option->takesValue())
        {
            if (i + 1 >= arguments.size())
                return usageProblem (argument + " needs a value");
            value = arguments[++i];
        }
        if (auto error = option->apply (settings, argument, value))
            return error;
    }
    return std::nullopt;
}

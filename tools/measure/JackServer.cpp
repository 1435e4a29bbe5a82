/*
 * Asks a JACK server for its ports through one activated client, picks those that fit the user's
 * words, and joins pairs of them by full name. Each query goes to the server afresh, so results
 * follow ports that come and go. Loss is noticed in two ways: a shutdown callback sets an atomic
 * flag, while watched ports are looked up by name whenever lostPort() is called. Failures in
 * choosing come back as values in PortChoice, not as exceptions.
 */
#include "JackServer.h"

#include <jack/jack.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace
{
// The library prints its own complaints, such as "cannot connect to server
// socket" when none runs, which the tool says better in its own words.
void quiet (const char*) {}

juce::StringArray toStrings (const char** names)
{
    juce::StringArray result;
    // JACK gives a null array when no port matches, and otherwise ends it with a null entry. The
    // strings are copied before the array is released, which has to go through jack_free.
    for (auto** name = names; name != nullptr && *name != nullptr; ++name)
        result.add (juce::String::fromUTF8 (*name));
    jack_free (names);
    return result;
}

juce::String sideName (PortSide side) { return side == PortSide::playTo ? "to play to" : "to record from"; }

juce::String listed (const juce::StringArray& ports)
{
    constexpr int shown = 8;
    if (ports.isEmpty())
        return "there are none";
    // With ten ports, the first eight are joined and "and 2 more" follows.
    auto text = ports.joinIntoString (", ", 0, shown);
    return ports.size() > shown ? text + " and " + juce::String (ports.size() - shown) + " more" : text;
}
}

std::unique_ptr<JackServer> JackServer::connect()
{
    // These handlers hold for the whole process and must be in place before the open, which is
    // what would print.
    jack_set_error_function (quiet);
    jack_set_info_function (quiet);
    jack_status_t status {};
    auto* client = jack_client_open ("quorvel-sillow-measure", JackNoStartServer, &status);
    if (client == nullptr)
        return nullptr;
    return std::unique_ptr<JackServer> (new JackServer (client));
}

JackServer::JackServer (jack_client_t* c) : client (c)
{
    // The handler is registered before activation, as JACK requires. It runs on a thread of the
    // library's, hence the atomic flag, and it holds this object's address, so the object must
    // outlive the client.
    jack_on_shutdown (client, [] (void* server) { static_cast<JackServer*> (server)->gone.store (true); }, this);
    jack_activate (client);
}

JackServer::~JackServer()
{
    jack_deactivate (client);
    jack_client_close (client);
}

double JackServer::sampleRate() const { return (double) jack_get_sample_rate (client); }

int JackServer::bufferSize() const { return (int) jack_get_buffer_size (client); }

juce::String JackServer::serverName()
{
    const auto* name = std::getenv ("JACK_DEFAULT_SERVER");
    return name != nullptr && *name != '\0' ? juce::String::fromUTF8 (name) : juce::String ("default");
}

juce::StringArray JackServer::ports (PortSide side, bool physicalOnly) const
{
    // JACK's flags describe the port, not the tool: a port to play to is an input there, and one
    // to record from is an output.
    const unsigned long flags = (side == PortSide::playTo ? JackPortIsInput : JackPortIsOutput) | (physicalOnly ? JackPortIsPhysical : 0);
    return toStrings (jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags));
}

juce::StringArray JackServer::clients() const
{
    juce::StringArray names;
    // No type or flags are given, so MIDI ports count too. "system:capture_1" and
    // "system:capture_2" give "system" once.
    for (const auto& port : toStrings (jack_get_ports (client, nullptr, nullptr, 0)))
        names.addIfNotAlreadyThere (port.upToFirstOccurrenceOf (":", false, false));
    return names;
}

// On an error, ports may still hold what was gathered before it, so callers must look at error
// first.
PortChoice JackServer::choose (const juce::StringArray& namesOrPatterns, PortSide side, int fewest, int most, const juce::String& option) const
{
    PortChoice choice;
    const auto available = ports (side);
    if (namesOrPatterns.isEmpty())
    {
        const auto physical = ports (side, true);
        if (physical.size() < fewest)
        {
            choice.error = fileProblem ("the JACK server has " + juce::String (physical.size()) + " physical port(s) " + sideName (side)
                                        + "; name the ports with " + option + " (" + sideName (side) + ": " + listed (available) + ")");
            return choice;
        }
        // With most at 2 and four physical ports, the first two are taken.
        for (int i = 0; i < std::min (most, physical.size()); ++i)
            choice.ports.add (physical[i]);
        return choice;
    }

    for (const auto& value : namesOrPatterns)
    {
        // Whole names are tried before patterns, so a port whose name holds characters special to
        // regular expressions can still be named literally.
        if (available.contains (value))
        {
            choice.ports.addIfNotAlreadyThere (value);
            continue;
        }
        // A real port of the wrong direction gets its own message; as a pattern it would only be
        // reported as matching nothing.
        if (ports (side == PortSide::playTo ? PortSide::recordFrom : PortSide::playTo).contains (value))
        {
            choice.error = fileProblem (option + ": " + value + " is a port " + sideName (side == PortSide::playTo ? PortSide::recordFrom : PortSide::playTo)
                                        + ", not " + sideName (side));
            return choice;
        }
        std::regex pattern;
        try
        {
            pattern = std::regex (value.toStdString(), std::regex::ECMAScript);
        }
        catch (const std::regex_error&)
        {
            choice.error = usageProblem (option + ": '" + value + "' is neither a JACK port nor a regular expression");
            return choice;
        }
        auto matched = false;
        // The whole name must match: "system:playback_.*" finds system:playback_1, but "playback"
        // alone does not. One pattern may add several ports.
        for (const auto& port : available)
            if (std::regex_match (port.toStdString(), pattern))
            {
                choice.ports.addIfNotAlreadyThere (port);
                matched = true;
            }
        if (! matched)
        {
            choice.error = fileProblem (option + ": no JACK port " + sideName (side) + " is '" + value + "' or matches it (ports "
                                        + sideName (side) + ": " + listed (available) + ")");
            return choice;
        }
    }
    // The limits apply to the ports found, not the values given: one pattern can exceed most, and
    // a port named twice counts once.
    if (choice.ports.size() < fewest || choice.ports.size() > most)
    {
        const auto count = fewest == most ? juce::String (fewest) : juce::String (fewest) + " or " + juce::String (most);
        choice.error = fileProblem (option + " names " + juce::String (choice.ports.size()) + " port(s) (" + listed (choice.ports) + "); it takes "
                                    + count);
    }
    return choice;
}

bool JackServer::connect (const juce::String& source, const juce::String& destination) const
{
    const auto result = jack_connect (client, source.toRawUTF8(), destination.toRawUTF8());
    // A connection that already exists is what the caller wanted, so it counts as success.
    return result == 0 || result == EEXIST;
}

void JackServer::watch (const juce::StringArray& portNames) { watched = portNames; }

std::optional<juce::String> JackServer::lostPort() const
{
    for (const auto& port : watched)
        if (jack_port_by_name (client, port.toRawUTF8()) == nullptr)
            return port;
    return std::nullopt;
}

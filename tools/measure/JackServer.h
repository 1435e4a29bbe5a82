#pragma once

#include "ToolError.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

typedef struct _jack_client jack_client_t;

// The ports the signal goes to take one in; the ports recorded give one.
enum class PortSide
{
    playTo,
    recordFrom
};

struct PortChoice
{
    juce::StringArray ports;
    std::optional<ToolError> error;
};

/* The running JACK server, seen through a client of the tool's own that
   owns no ports: what ports there are, which ones the user means, the
   connections a take needs, and whether the server or a port the take
   uses went away. The framework's JACK device connects its ports only to
   one client's, by their order, so the tool makes every connection here. */
class JackServer
{
public:
    // Nullptr when no server answers: none is ever started for the tool.
    static std::unique_ptr<JackServer> connect();
    ~JackServer();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    double sampleRate() const;
    int bufferSize() const;
    // As the user's environment names it.
    static juce::String serverName();

    // In the server's order.
    juce::StringArray ports (PortSide side, bool physicalOnly = false) const;
    // The clients that own any port.
    juce::StringArray clients() const;

    // The ports the user names for one side, in the order named, each value
    // a port's whole name or a regular expression for whole names; without
    // any, the first physical ones. Between fewest and most ports, or an
    // error naming option and the ports there are.
    PortChoice choose (const juce::StringArray& namesOrPatterns, PortSide side, int fewest, int most, const juce::String& option) const;

    bool connect (const juce::String& source, const juce::String& destination) const;

    // From now on, a port of these that goes away is reported.
    void watch (const juce::StringArray& portNames);
    // A watched port that is gone, if one is.
    std::optional<juce::String> lostPort() const;
    bool serverGone() const { return gone.load(); }

private:
    explicit JackServer (jack_client_t* client);

    jack_client_t* client;
    juce::StringArray watched;
    std::atomic<bool> gone { false };
};

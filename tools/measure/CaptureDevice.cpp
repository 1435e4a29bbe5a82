/*
 * Opens a JACK or an ALSA device behind the one CaptureDevice interface, and lists what can be
 * opened. openCaptureDevice picks the system and builds the device; open fills in the names, the
 * rate and the description, and has to succeed before start is called with the callback. From then
 * on lost tells whether the device is still there. The JACK device is opened without channels and
 * gets them from the connections made in start, whereas the ALSA device settles its channels in
 * open. Waiting is done in runMessages, so that the framework's messages are handled meanwhile.
 */
#include "CaptureDevice.h"

#include "JackServer.h"
#include "responses/ResponseFormat.h"

#include <alsa/asoundlib.h>

#include <algorithm>

// The Linux message loop's own step, which the framework's timed loop uses
// too; that loop is compiled only where modal loops are allowed.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Long enough for a loaded machine to pass the connections on.
constexpr int connectingMilliseconds = 5000;

juce::String rateText (double rate) { return juce::String (rate, 0) + " Hz"; }

std::optional<ToolError> unsupportedRate (double rate, const juce::String& what)
{
    // An empty result means the rate will do; otherwise the text in what opens the error message.
    if (ResponseFormat::isSupportedRate (rate))
        return std::nullopt;
    return fileProblem (what + " runs at " + rateText (rate) + "; the take needs 8000 to 384000 Hz");
}

// The framework names an ALSA device by its description; people name it
// as ALSA does ("hw:CARD=USB,DEV=0"). Descriptions from ALSA's own hints,
// as the framework reads them.
juce::StringPairArray alsaDescriptions()
{
    juce::StringPairArray descriptions;
    void** hints = nullptr;
    // A failed query gives an empty map, so that looking up a name falls back on the name itself.
    if (snd_device_name_hint (-1, "pcm", &hints) != 0)
        return descriptions;
    for (auto** hint = hints; *hint != nullptr; ++hint)
    {
        const auto read = [&] (const char* id)
        {
            // The text belongs to the caller and has to be freed. It is null when the hint has no
            // such id, which becomes an empty string and makes the test below skip the entry.
            auto* text = snd_device_name_get_hint (*hint, id);
            const auto value = juce::String::fromUTF8 (text);
            ::free (text);
            return value;
        };
        // A description of several lines becomes one: "USB Audio" and "Front" on two lines read
        // "USB Audio; Front".
        const auto name = read ("NAME"), description = read ("DESC").replace ("\n", "; ");
        if (name.isNotEmpty() && description.isNotEmpty() && ! descriptions.containsKey (name))
            descriptions.set (name, description);
    }
    snd_device_name_free_hint (hints);
    return descriptions;
}

juce::String runningText (double rate, int frames) { return rateText (rate) + ", " + juce::String (frames) + " frames a period"; }

class JackCaptureDevice final : public CaptureDevice
{
public:
    JackCaptureDevice (std::unique_ptr<JackServer> jack, juce::StringArray recordFrom, juce::StringArray playTo)
        : server (std::move (jack))
    {
        inputs = std::move (recordFrom);
        outputs = std::move (playTo);
        rate = server->sampleRate();
        described = "JACK (server " + JackServer::serverName() + "), " + runningText (rate, server->bufferSize());
    }

    ~JackCaptureDevice() override
    {
        // The device's own client first, while the server is still seen.
        if (audio != nullptr)
            audio->close();
        audio.reset();
    }

    std::optional<ToolError> open()
    {
        // Checked before a client is made, as the rate is the server's and is not chosen here.
        if (auto problem = unsupportedRate (rate, "the JACK server"))
            return problem;
        type.reset (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        if (type == nullptr)
            return fileProblem ("this build has no JACK support");
        // The names and the devices come from this scan, so it has to run before getDeviceNames
        // and createDevice.
        type->scanForDevices();

        // Its ports are made after one client's, one for each of that
        // client's, so the client with the most gives it the most.
        const auto clientWithMostPorts = [&] (bool forInput, PortSide side, int needed) -> juce::String
        {
            const auto all = server->ports (side);
            juce::String best;
            int most = 0;
            for (const auto& name : type->getDeviceNames (forInput))
            {
                // The colon keeps a client called "system" from being credited with the ports of
                // "system2".
                const auto count = (int) std::count_if (all.begin(), all.end(), [&] (const juce::String& p) { return p.startsWith (name + ":"); });
                // With equal counts the first client stays. If even the best has fewer ports than
                // needed, say 1 where 2 inputs are wanted, the result is empty and open fails.
                if (count > most)
                {
                    best = name;
                    most = count;
                }
            }
            return most >= needed ? best : juce::String();
        };
        const auto inputClient = clientWithMostPorts (true, PortSide::recordFrom, inputs.size());
        const auto outputClient = outputs.isEmpty() ? juce::String() : clientWithMostPorts (false, PortSide::playTo, outputs.size());
        if (inputClient.isEmpty() || (outputs.size() > 0 && outputClient.isEmpty()))
            return fileProblem ("the JACK server has no client with enough ports for the framework's JACK device to mirror");

        // The device's own client name is found by comparing the client lists from before and
        // after it is made, so this one must be taken first. Exactly one new name is accepted;
        // another program connecting in between makes two, and open refuses.
        const auto before = server->clients();
        audio.reset (type->createDevice (outputClient, inputClient));
        juce::StringArray added;
        for (const auto& name : server->clients())
            if (! before.contains (name))
                added.add (name);
        if (audio == nullptr || added.size() != 1)
            return fileProblem ("cannot open a JACK client of the tool's own on the server");
        ownClient = added[0];
        // No channels of that client's: the take's connections, made
        // below, switch the device's channels on.
        const auto error = audio->open ({}, {}, rate, server->bufferSize());
        if (error.isNotEmpty())
            return fileProblem ("cannot open the JACK device: " + error);
        return std::nullopt;
    }

    std::optional<ToolError> start (juce::AudioIODeviceCallback& callback) override
    {
        audio->start (&callback);
        // JACK's port names count from 1 here: inputs[0] goes to in_1 and inputs[1] to in_2, and
        // the outputs are fed from out_1 and out_2 in the same way.
        for (int i = 0; i < inputs.size(); ++i)
            if (! server->connect (inputs[i], ownClient + ":in_" + juce::String (i + 1)))
                return fileProblem ("cannot connect JACK port " + inputs[i] + " to the tool");
        for (int i = 0; i < outputs.size(); ++i)
            if (! server->connect (ownClient + ":out_" + juce::String (i + 1), outputs[i]))
                return fileProblem ("cannot connect the tool to JACK port " + outputs[i]);

        // A connection shows as an active channel of the device. With 2 inputs and 1 output, the
        // counts have to be exactly 2 and 1 before start succeeds.
        const auto connected = [&]
        {
            return audio->getActiveInputChannels().countNumberOfSetBits() == inputs.size()
                && audio->getActiveOutputChannels().countNumberOfSetBits() == outputs.size();
        };
        for (int waited = 0; ! connected(); waited += 10)
        {
            // The waiting time is counted in turns of 10 ms; a server that has gone ends it
            // sooner.
            if (waited > connectingMilliseconds || server->serverGone())
                return fileProblem ("the JACK device did not take up its connections");
            // Messages have to run while waiting, since the framework's device takes up changed
            // connections on the message thread.
            runMessages (10);
        }
        auto watched = inputs;
        watched.addArray (outputs);
        // Watching begins once the connections stand, and covers inputs and outputs alike, so
        // lostPort can name either.
        server->watch (watched);
        return std::nullopt;
    }

    std::optional<juce::String> lost() const override
    {
        // The server is asked about first: its ports go with it, and naming one of them would hide
        // the cause.
        if (server->serverGone() || ! audio->isOpen())
            return juce::String ("the JACK server went away");
        if (const auto port = server->lostPort())
            return "JACK port " + *port + " went away";
        return std::nullopt;
    }

private:
    std::unique_ptr<JackServer> server;
    juce::String ownClient;
};

class AlsaCaptureDevice final : public CaptureDevice
{
public:
    std::optional<ToolError> open (const CaptureCommand& command, bool playing)
    {
        type.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        if (type == nullptr)
            return fileProblem ("this build has no ALSA support");
        type->scanForDevices();

        const auto inputNames = type->getDeviceNames (true), outputNames = type->getDeviceNames (false);
        auto name = command.alsaDevice;
        // No name means the default recording device; with no inputs at all that is an empty name.
        // A name the framework knows is taken as it is. Another is looked up as ALSA's own name
        // and stays unchanged when that finds nothing, so that the check below refuses it.
        if (name.isEmpty())
            name = inputNames[type->getDefaultDeviceIndex (true)];
        else if (! inputNames.contains (name) && ! outputNames.contains (name))
            name = alsaDescriptions().getValue (name, name);
        // One device does both jobs: when playing, the name has to be among the outputs as well.
        if (! inputNames.contains (name) || (playing && ! outputNames.contains (name)))
            return fileProblem ("no ALSA device " + juce::String (playing ? "records and plays" : "records") + " as '"
                                + (command.alsaDevice.isEmpty() ? juce::String ("default") : command.alsaDevice)
                                + "' (capture --list shows the devices)");
        // The output's name comes first, then the input's; an empty output name leaves the device
        // recording only.
        audio.reset (type->createDevice (playing ? name : juce::String(), name));
        if (audio == nullptr)
            return fileProblem ("cannot open ALSA device " + name);

        juce::BigInteger inputChannels, outputChannels;
        std::array<int, 2> recorded {};
        // Exactly two channels are recorded, 1 and 2 by default. The names come back in the order
        // given, left first, but the channel set cannot keep that order.
        if (auto problem = channels (command.recordFrom, { 1, 2 }, audio->getInputChannelNames().size(), "--record-from", 2, 2, inputs, inputChannels))
            return problem;
        // "channel 2" gives index 1. The slots below follow from these: for channels 2 and 1,
        // recorded is 1 and 0 and the lowest set bit is 0, so the left side gets slot 1 and the
        // right side slot 0.
        for (size_t side = 0; side < 2; ++side)
            recorded[side] = inputs[(int) side].getTrailingIntValue() - 1;
        if (playing)
        {
            // A device with a single output gets channel 1 alone as its default, since a default
            // of two would be refused.
            const auto available = audio->getOutputChannelNames().size();
            if (auto problem = channels (command.playTo, available >= 2 ? juce::Array<int> { 1, 2 } : juce::Array<int> { 1 }, available, "--play-to", 1, 2,
                                         outputs, outputChannels))
                return problem;
        }
        // The callback hands the channels over in their own order.
        for (size_t side = 0; side < 2; ++side)
            slots[side] = inputChannels.findNextSetBit (0) == recorded[side] ? 0 : 1;

        const auto rates = audio->getAvailableSampleRates();
        // The response format's own rate if the device offers it, otherwise the highest. An empty
        // list gives 0, as there is no largest element to read, and unsupportedRate judges the
        // outcome.
        rate = rates.contains (ResponseFormat::sampleRate) ? (double) ResponseFormat::sampleRate : rates.isEmpty() ? 0.0 : *std::max_element (rates.begin(), rates.end());
        if (auto problem = unsupportedRate (rate, "ALSA device " + name))
            return problem;
        const auto error = audio->open (inputChannels, outputChannels, rate, audio->getDefaultBufferSize());
        if (error.isNotEmpty())
            return fileProblem ("cannot open ALSA device " + name + ": " + error);
        // Read back after opening, as the device may have settled on other values than those asked
        // for.
        rate = audio->getCurrentSampleRate();
        described = "ALSA device " + name + ", " + runningText (rate, audio->getCurrentBufferSizeSamples());
        // The device's name goes in front only now, for the messages; the channel numbers were
        // already read from the short names.
        for (auto& channel : inputs)
            channel = name + " " + channel;
        for (auto& channel : outputs)
            channel = name + " " + channel;
        return std::nullopt;
    }

    std::optional<ToolError> start (juce::AudioIODeviceCallback& callback) override
    {
        audio->start (&callback);
        // The framework's start returns nothing, so a failure shows only in the device not
        // playing.
        if (! audio->isPlaying())
            return fileProblem ("the ALSA device did not start: " + audio->getLastError());
        return std::nullopt;
    }

    std::optional<juce::String> lost() const override
    {
        if (! audio->isPlaying())
            return "the ALSA device stopped: " + audio->getLastError();
        return std::nullopt;
    }

private:
    // Channel numbers from 1, as the user gives them, into the device's
    // channel set; names gets "channel N" for each, in the order given.
    static std::optional<ToolError> channels (const juce::StringArray& given, const juce::Array<int>& defaults, int available,
                                              const juce::String& option, int fewest, int most, juce::StringArray& names,
                                              juce::BigInteger& set)
    {
        juce::Array<int> numbers (defaults);
        if (! given.isEmpty())
        {
            numbers.clear();
            for (const auto& value : given)
            {
                // Both tests are needed: "-1" and "2a" fail the first, "0" and an empty text the
                // second.
                if (! value.containsOnly ("0123456789") || value.getIntValue() < 1)
                    return usageProblem (option + ": '" + value + "' is not a channel number (ALSA channels count from 1)");
                // A repeated channel counts once, so recording from 1 and 1 names one channel and
                // is refused below.
                numbers.addIfNotAlreadyThere (value.getIntValue());
            }
        }
        if (numbers.size() < fewest || numbers.size() > most)
            return usageProblem (option + " names " + juce::String (numbers.size()) + " channel(s); it takes "
                                 + (fewest == most ? juce::String (fewest) : juce::String (fewest) + " or " + juce::String (most)));
        for (const auto number : numbers)
        {
            if (number > available)
                return fileProblem (option + ": the device has " + juce::String (available) + " channel(s), no channel " + juce::String (number));
            names.add ("channel " + juce::String (number));
            // The user's numbers start at 1 and the bits at 0, so channel 3 sets bit 2.
            set.setBit (number - 1);
        }
        return std::nullopt;
    }
};

OpenedDevice openJack (const CaptureCommand& command, bool playing)
{
    auto server = JackServer::connect();
    if (server == nullptr)
        return { nullptr, fileProblem ("no JACK server answers (server " + JackServer::serverName() + "); start one, or pass --system ALSA") };
    // The ports are chosen while the server is still held here; it then moves into the device,
    // which owns it from there on.
    auto recordFrom = server->choose (command.recordFrom, PortSide::recordFrom, 2, 2, "--record-from");
    if (recordFrom.error)
        return { nullptr, recordFrom.error };
    // Stays empty when not playing, and the empty port list is what keeps the JACK device from
    // looking for an output client.
    PortChoice playTo;
    if (playing)
    {
        playTo = server->choose (command.playTo, PortSide::playTo, 1, 2, "--play-to");
        if (playTo.error)
            return { nullptr, playTo.error };
    }
    auto device = std::make_unique<JackCaptureDevice> (std::move (server), recordFrom.ports, playTo.ports);
    if (auto problem = device->open())
        return { nullptr, problem };
    return { std::move (device), std::nullopt };
}
}

void CaptureDevice::runMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // One pass is made even for 0 ms. The queue is asked without waiting, and a sleep of 1 ms on
    // an empty one keeps the loop from spinning.
    do
    {
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

OpenedDevice openCaptureDevice (const CaptureCommand& command, bool playing)
{
    // A system the command names is used without a fallback. Otherwise a JACK server that answers
    // wins over ALSA; the connection made to find out ends with this statement, and openJack makes
    // its own.
    const auto system = command.system.value_or (JackServer::connect() != nullptr ? AudioSystem::jack : AudioSystem::alsa);
    if (system == AudioSystem::jack)
        return openJack (command, playing);
    auto device = std::make_unique<AlsaCaptureDevice>();
    if (auto problem = device->open (command, playing))
        return { nullptr, problem };
    return { std::move (device), std::nullopt };
}

juce::StringArray describeAudioDevices()
{
    juce::StringArray lines;
    // Either system may be missing: without a JACK server the ALSA devices are still listed, and
    // without ALSA the JACK lines are returned alone.
    if (const auto server = JackServer::connect())
    {
        lines.add ("JACK, server " + JackServer::serverName() + ": " + runningText (server->sampleRate(), server->bufferSize()));
        for (const auto side : { PortSide::playTo, PortSide::recordFrom })
        {
            // The physical ports are fetched apart from the full list, only to mark them in it.
            const auto physical = server->ports (side, true);
            lines.add (side == PortSide::playTo ? "  ports to play to (--play-to):" : "  ports to record from (--record-from):");
            for (const auto& port : server->ports (side))
                lines.add ("    " + port + (physical.contains (port) ? " (physical)" : ""));
        }
    }
    else
    {
        lines.add ("JACK: no server answers (server " + JackServer::serverName() + ")");
    }

    std::unique_ptr<juce::AudioIODeviceType> alsa (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    if (alsa == nullptr)
        return lines;
    alsa->scanForDevices();
    const auto inputs = alsa->getDeviceNames (true), outputs = alsa->getDeviceNames (false);
    const auto descriptions = alsaDescriptions();
    juce::StringArray names (inputs);
    // Merging adds just the names that are not there yet, so a device that both records and plays
    // gets one line.
    names.mergeArray (outputs);
    lines.add (names.isEmpty() ? "ALSA: no devices" : "ALSA devices (--system ALSA --device NAME):");
    for (const auto& name : names)
    {
        // Looked up backwards, from the description to ALSA's name. A name without a description
        // gives index -1, for which the array returns an empty string, and the line then goes
        // without ALSA's name.
        const auto alsaName = descriptions.getAllKeys()[descriptions.getAllValues().indexOf (name)];
        const auto ways = inputs.contains (name) && outputs.contains (name) ? "records and plays" : inputs.contains (name) ? "records" : "plays";
        lines.add ("  " + (alsaName.isNotEmpty() ? alsaName + ": " : juce::String()) + name + " (" + ways + ")");
    }
    return lines;
}

#pragma once

#include "MeasureOptions.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <memory>

/* The audio device a take runs on, through the framework's device layer,
   as the standalone application's: JACK or ALSA, opened at the device's
   own rate with the take's channels and nothing else. */
class CaptureDevice
{
public:
    virtual ~CaptureDevice() = default;

    // Starts calling back with the take's inputs and outputs connected.
    virtual std::optional<ToolError> start (juce::AudioIODeviceCallback& callback) = 0;
    // Why the device can no longer be used, once it cannot.
    virtual std::optional<juce::String> lost() const = 0;

    juce::AudioIODevice& device() { return *audio; }
    double sampleRate() const { return rate; }
    // "JACK (server default), 1024 frames a period", as the report shows it.
    const juce::String& description() const { return described; }
    // Left and right, and every output the signal goes to.
    const juce::StringArray& inputNames() const { return inputs; }
    const juce::StringArray& outputNames() const { return outputs; }
    // Which of the callback's inputs are left and right.
    std::array<int, 2> inputSlots() const { return slots; }

    // Runs the framework's messages for a while: its JACK device switches
    // its channels on from there once they are connected.
    static void runMessages (int milliseconds);

protected:
    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> audio;
    double rate = 0.0;
    juce::String described;
    juce::StringArray inputs, outputs;
    std::array<int, 2> slots { 0, 1 };
};

struct OpenedDevice
{
    std::unique_ptr<CaptureDevice> device;
    std::optional<ToolError> error;
};

// The device the command chooses, opened; with playing false, inputs only.
OpenedDevice openCaptureDevice (const CaptureCommand& command, bool playing);

// What `capture --list` shows: the systems, their devices and ports.
juce::StringArray describeAudioDevices();

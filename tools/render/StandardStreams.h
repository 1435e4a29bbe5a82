#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Standard output as a stream the writers can use. It cannot seek, which
// is why the WAV writer announces the length up front.
class StandardOutputStream final : public juce::OutputStream
{
public:
    StandardOutputStream();
    ~StandardOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return position + (juce::int64) buffered; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool drain();

    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;
    bool failed = false;
};

// Copies standard input into a file, so a piped WAV can be read like any
// other (the readers seek). Gives up, returning false, when isCancelled
// answers true or a read or write fails.
bool copyStandardInputTo (const juce::File& file, const std::function<bool()>& isCancelled);

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// How writing through a CheckedOutputStream went, kept apart from the
// stream: the framework's writers own their stream and delete it when they
// finish the file, and that last flush and the close must count too.
struct WriteOutcome
{
    // errno of the first write, seek or close that failed, or 0.
    int error = 0;
    bool closed = false;

    bool succeeded() const { return closed && error == 0; }
    juce::String describe() const;
};

/* A buffered stream on a file descriptor that checks every write, the last
   flush and the close, unlike the framework's file stream, whose flush drops
   the result of its last write. After the first failure it writes nothing
   more and every write answers false. The descriptor is closed when the
   stream is deleted; the outcome must outlive the stream. */
class CheckedOutputStream final : public juce::OutputStream
{
public:
    // A seekable one can go back (the FLAC and AIFF writers finish their
    // headers that way); a pipe cannot.
    CheckedOutputStream (int descriptor, bool seekable, WriteOutcome& outcome);
    ~CheckedOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64 position) override;
    juce::int64 getPosition() override { return position + (juce::int64) buffered; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool drain();
    bool fail();

    int descriptor;
    bool seekable;
    WriteOutcome& outcome;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 position = 0;
};

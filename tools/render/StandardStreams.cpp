#include "StandardStreams.h"

#include <cerrno>
#include <unistd.h>

namespace
{
constexpr size_t bufferBytes = 1 << 18;

bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}
}

StandardOutputStream::StandardOutputStream() : buffer (bufferBytes) {}

StandardOutputStream::~StandardOutputStream() { drain(); }

bool StandardOutputStream::drain()
{
    if (buffered > 0 && ! failed)
        failed = ! writeAll (STDOUT_FILENO, buffer.get(), buffered);
    position += (juce::int64) buffered;
    buffered = 0;
    return ! failed;
}

void StandardOutputStream::flush() { drain(); }

bool StandardOutputStream::write (const void* data, size_t numBytes)
{
    if (failed)
        return false;
    if (buffered + numBytes > bufferBytes && ! drain())
        return false;
    if (numBytes >= bufferBytes)
    {
        failed = ! writeAll (STDOUT_FILENO, static_cast<const char*> (data), numBytes);
        position += (juce::int64) numBytes;
        return ! failed;
    }
    std::memcpy (buffer.get() + buffered, data, numBytes);
    buffered += numBytes;
    return true;
}

bool copyStandardInputTo (const juce::File& file, const std::function<bool()>& isCancelled)
{
    juce::FileOutputStream out (file, bufferBytes);
    if (! out.openedOk())
        return false;

    juce::HeapBlock<char> chunk (bufferBytes);
    for (;;)
    {
        if (isCancelled && isCancelled())
            return false;
        const auto got = ::read (STDIN_FILENO, chunk.get(), bufferBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (! out.write (chunk.get(), (size_t) got))
            return false;
    }
    out.flush();
    return out.getStatus().wasOk();
}

/*
 * Gathers small writes in a 256 KiB buffer and passes them on in order, while blocks of at least
 * that size go straight to the descriptor. Both ways end in writeAll(), whose failures reach
 * fail(), where the first errno is kept in the shared outcome. Once an error stands there, write()
 * and drain() leave the descriptor alone.
 */
#include "CheckedOutputStream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{
// One system call per quarter megabyte rather than per block.
constexpr size_t bufferBytes = 1 << 18;

// The system may take fewer bytes than offered, so the loop goes on from there: with 60 of 100
// taken, the next call offers 40.
bool writeAll (int descriptor, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = EIO;
        if (written <= 0)
            return false;
        data += written;
        size -= (size_t) written;
    }
    return true;
}
}

juce::String WriteOutcome::describe() const
{
    return error != 0 ? juce::String (std::strerror (error)) : juce::String ("not finished");
}

CheckedOutputStream::CheckedOutputStream (int fd, bool canSeek, WriteOutcome& result)
    : descriptor (fd), seekable (canSeek), outcome (result), buffer (bufferBytes)
{
}

CheckedOutputStream::~CheckedOutputStream()
{
    drain();
    if (::close (descriptor) != 0 && outcome.error == 0)
        outcome.error = errno;
    outcome.closed = true;
}

bool CheckedOutputStream::fail()
{
    if (outcome.error == 0)
        outcome.error = errno != 0 ? errno : EIO;
    return false;
}

bool CheckedOutputStream::drain()
{
    // Moved into position before the write, so getPosition() is unchanged by a drain and a failed
    // block is not tried again.
    const auto size = buffered;
    position += (juce::int64) buffered;
    buffered = 0;
    if (outcome.error != 0)
        return false;
    return writeAll (descriptor, buffer.get(), size) || fail();
}

void CheckedOutputStream::flush() { drain(); }

bool CheckedOutputStream::setPosition (juce::int64 newPosition)
{
    if (! seekable || ! drain())
        return false;
    if (::lseek (descriptor, (off_t) newPosition, SEEK_SET) < 0)
        return fail();
    position = newPosition;
    return true;
}

bool CheckedOutputStream::write (const void* data, size_t numBytes)
{
    if (outcome.error != 0)
        return false;
    // Held bytes go out first to keep the order. After this a block of bufferBytes or more finds
    // the buffer empty, and a smaller one fits.
    if (buffered + numBytes > bufferBytes && ! drain())
        return false;
    if (numBytes >= bufferBytes)
    {
        position += (juce::int64) numBytes;
        return writeAll (descriptor, static_cast<const char*> (data), numBytes) || fail();
    }
    std::memcpy (buffer.get() + buffered, data, numBytes);
    buffered += numBytes;
    return true;
}

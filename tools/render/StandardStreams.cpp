/*
 * Drains standard input into a file in 256 KiB pieces. The result is taken from outcome only after
 * the inner block has destroyed the stream.
 */
#include "StandardStreams.h"

#include "CheckedOutputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool copyStandardInputTo (const juce::File& file, const std::function<bool()>& isCancelled)
{
    // Any earlier contents are dropped, and a newly created file is accessible to its owner alone.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;

    WriteOutcome outcome;
    {
        CheckedOutputStream out (descriptor, false, outcome);
        constexpr size_t chunkBytes = 1 << 18;
        juce::HeapBlock<char> chunk (chunkBytes);
        for (;;)
        {
            if (isCancelled && isCancelled())
                return false;
            const auto got = ::read (STDIN_FILENO, chunk.get(), chunkBytes);
            // A signal can interrupt a blocked read; looping back asks isCancelled again before
            // reading on.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (! out.write (chunk.get(), (size_t) got))
                return false;
        }
    }
    return outcome.succeeded();
}

/*
 * Keeps one record per output, from opening through writing to the rename. The open methods add a
 * record and hand out a stream that reports into it, so this object must outlive its streams.
 * Deleting a stream closes its descriptor and marks its outcome closed, which commit() requires of
 * every record before the first rename. The destructor deletes the partial files that were not
 * renamed.
 */
#include "OutputFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
ToolError cannotWrite (const juce::String& name, const juce::String& reason) { return fileProblem ("cannot write " + name + ": " + reason); }
}

OutputFiles::~OutputFiles()
{
    for (const auto& output : outputs)
        if (output->created && ! output->renamed)
            output->partial.deleteFile();
}

std::unique_ptr<juce::OutputStream> OutputFiles::open (const juce::File& target, const juce::String& nameForMessages)
{
    auto& output = *outputs.emplace_back (std::make_unique<Output>());
    output.target = target;
    output.name = nameForMessages;
    output.partial = target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                            + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto descriptor = ::open (output.partial.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
    {
        // The record stays in the list, so problem() reports this error and commit() refuses the
        // whole set.
        output.openError = errno;
        return nullptr;
    }
    output.created = true;
    struct stat existing {};
    // The mask drops the file type bits: 0100640 becomes 0640. Unlike the mode given to open(),
    // fchmod's is not cut by the umask.
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode))
        ::fchmod (descriptor, existing.st_mode & 07777);
    return std::make_unique<CheckedOutputStream> (descriptor, true, output.outcome);
}

std::unique_ptr<juce::OutputStream> OutputFiles::openStandardOutput()
{
    auto& output = *outputs.emplace_back (std::make_unique<Output>());
    output.name = "standard output";
    return std::make_unique<CheckedOutputStream> (STDOUT_FILENO, false, output.outcome);
}

std::optional<ToolError> OutputFiles::problem() const
{
    for (const auto& output : outputs)
    {
        if (output->openError != 0)
            return cannotWrite (output->name, std::strerror (output->openError));
        if (output->outcome.error != 0)
            return cannotWrite (output->name, output->outcome.describe());
    }
    return std::nullopt;
}

std::optional<ToolError> OutputFiles::commit()
{
    if (auto failed = problem())
        return failed;
    // An output whose stream still exists has no error yet, but may hold unwritten bytes; it
    // counts as not finished.
    for (const auto& output : outputs)
        if (! output->outcome.succeeded())
            return cannotWrite (output->name, output->outcome.describe());

    for (const auto& output : outputs)
    {
        if (! output->created)
            continue;
        // Asked before the rename, since afterwards the target exists either way and the undo
        // below could not tell a new file from a replaced one.
        output->targetExisted = output->target.exists();
        if (::rename (output->partial.getFullPathName().toRawUTF8(), output->target.getFullPathName().toRawUTF8()) != 0)
        {
            // Read at once, as the deletions below may change errno.
            const auto reason = juce::String (std::strerror (errno));
            for (const auto& done : outputs)
                if (done->renamed && ! done->targetExisted)
                    done->target.deleteFile();
            return cannotWrite (output->name, reason);
        }
        output->renamed = true;
    }
    return std::nullopt;
}

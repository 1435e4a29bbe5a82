/*
 * Picks a random hidden name when constructed, makes the file in create() and moves it onto the
 * target in commit(). The created flag marks ownership: while it is set, the destructor deletes
 * the file. The caller of create() has to close the descriptor, as nothing here does.
 */
#include "PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PartialFile::PartialFile (const juce::File& targetFile)
    : target (targetFile),
      file (targetFile.getSiblingFile ("." + targetFile.getFileName() + ".partial-"
                                       + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())))
{
}

PartialFile::~PartialFile()
{
    if (created)
        file.deleteFile();
}

// Clearing the other's flag leaves one owner, so the moved-from object deletes nothing.
PartialFile::PartialFile (PartialFile&& other) noexcept
    : target (other.target), file (other.file), created (std::exchange (other.created, false))
{
}

int PartialFile::create()
{
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return -1;
    created = true;
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode))
        ::fchmod (descriptor, existing.st_mode & 07777);
    return descriptor;
}

bool PartialFile::commit()
{
    if (! created || ::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    // A failed rename skips this, leaving the file for the destructor to remove.
    created = false;
    return true;
}

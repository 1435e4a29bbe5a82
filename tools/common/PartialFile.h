#pragma once

#include <juce_core/juce_core.h>

/* A hidden file beside a target that takes the target's name in one
   rename(2), and only when committed: a failed or stopped write leaves the
   target as it was, and an existing target is replaced whole or not at
   all. Removed when destroyed uncommitted. */
class PartialFile
{
public:
    explicit PartialFile (const juce::File& target);
    ~PartialFile();

    PartialFile (PartialFile&&) noexcept;
    PartialFile& operator= (PartialFile&&) = delete;
    PartialFile (const PartialFile&) = delete;
    PartialFile& operator= (const PartialFile&) = delete;

    // Creates the file, never over an existing one, with the permission
    // bits of the target it will replace (as an editor's save keeps them);
    // its descriptor, or -1.
    int create();

    // Renames it onto the target; false (with errno) if that failed.
    bool commit();

    const juce::File& getTarget() const noexcept { return target; }

private:
    juce::File target, file;
    bool created = false;
};

#pragma once

#include "CheckedOutputStream.h"
#include "ToolError.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

/* Where a tool's output goes while it is made: every file either tool
   writes goes into a hidden partial file beside its target, created afresh
   (never over an existing one) with the permission bits of the target it
   will replace, as an editor's save keeps them, and written through a
   CheckedOutputStream. commit() gives them their names, each in one
   rename(2), and only when every write, last flush and close of every one
   of them went right. What was not committed, after a failure or a stop,
   is removed when this is destroyed: only what this made, so the targets
   stay as they were. Standard output has no such second chance, but its
   failures count the same. */
class OutputFiles
{
public:
    OutputFiles() = default;
    ~OutputFiles();

    OutputFiles (const OutputFiles&) = delete;
    OutputFiles& operator= (const OutputFiles&) = delete;

    // A stream into a new partial file beside target, or nullptr when it
    // cannot be made (problem() then says why). The errors name it
    // nameForMessages. The stream must be gone before commit().
    std::unique_ptr<juce::OutputStream> open (const juce::File& target, const juce::String& nameForMessages);
    std::unique_ptr<juce::OutputStream> openStandardOutput();

    // The first output that could not be made, or a write into it that
    // failed so far: "cannot write NAME: reason".
    std::optional<ToolError> problem() const;

    // Renames every file into place, once all were written and closed
    // without an error. Should a rename fail, the files already renamed
    // are removed again where there was no target before; a target they
    // replaced stays replaced.
    std::optional<ToolError> commit();

private:
    struct Output
    {
        juce::File target, partial;
        juce::String name;
        WriteOutcome outcome;
        int openError = 0;
        bool created = false, targetExisted = false, renamed = false;
    };

    // Kept where they are: each stream writes its outcome in place.
    std::vector<std::unique_ptr<Output>> outputs;
};

#pragma once

#include <juce_core/juce_core.h>

// A folder of its own for a test's files, removed with all it holds.
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& prefix) : folder (juce::File::createTempFile (prefix))
    {
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& get() const { return folder; }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

private:
    juce::File folder;
};

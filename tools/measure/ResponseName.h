#pragma once

#include "ToolOptions.h"

#include <juce_core/juce_core.h>

#include <optional>

/* The file names a capture gets, in the scheme of the embedded files.

   PER 528: "per528_NN_mWWpHHdB_takeTT_1000ms.wav", where NN is the place of
   the embedded working point nearest to the capture's tape level (so the
   file says which one it replaces) and -WW.HH dB is the level itself.
   SPR 50 LHL: "spr50_lhl_1000ms.wav" and "spr50_lhl_LtoLR_1000ms.wav", the
   second carrying the left channel on both sides, as the plug-in plays it. */
struct ResponseName
{
    // The names to write, or empty when the level cannot be written in the
    // scheme (it has room for levels from -99.99 dB up to 0 dB).
    static juce::StringArray forCapture (TapeStock stock, double tapeLevelDb, int take);

    // The embedded PER 528 working point nearest to a level: its place
    // 1 to 10 and its file name, from the program's table of them.
    struct WorkingPoint
    {
        int place;
        double levelDb;
        juce::String fileName;
    };
    static std::optional<WorkingPoint> nearestWorkingPoint (double tapeLevelDb);

    static bool isEmbedded (const juce::String& fileName);
};

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The audio file formats the command-line tools read: WAV and AIFF, and
// FLAC, Ogg Vorbis and MP3 through codecs linked into the tools only, so
// the plug-ins neither carry nor link them.
void registerReadableFormats (juce::AudioFormatManager& formats);

// FLAC for writing (16 or 24 bits).
std::unique_ptr<juce::AudioFormat> makeFlacFormat();

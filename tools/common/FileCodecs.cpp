// The framework's FLAC and Ogg Vorbis codecs, compiled here rather than
// with the plug-in's copy of the audio-formats module: that copy has them
// switched off, so the plug-ins stay lean and link no codec library. Only
// the codec sources are compiled, against the module's own declarations.
// MP3 comes from the system's libmpg123 (Mpg123AudioFormat).
#undef JUCE_USE_FLAC
#undef JUCE_USE_OGGVORBIS
#define JUCE_USE_FLAC 1
#define JUCE_USE_OGGVORBIS 1

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_OggVorbisAudioFormat.cpp>

#include "FileCodecs.h"
#include "Mpg123AudioFormat.h"

void registerReadableFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new Mpg123AudioFormat(), false);
}

std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}

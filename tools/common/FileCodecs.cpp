// The framework's FLAC, Ogg Vorbis and MP3 codecs, compiled here rather than
// with the plug-in's copy of the audio-formats module: that copy has them
// switched off, so the plug-ins stay lean and link no codec library. Only
// the codec sources are compiled, against the module's own declarations.
// The MP3 decoder is a copy whose band loops stay inside its buffers
// (cmake/Mp3DecoderBounds.cmake).
#undef JUCE_USE_FLAC
#undef JUCE_USE_OGGVORBIS
#undef JUCE_USE_MP3AUDIOFORMAT
#define JUCE_USE_FLAC 1
#define JUCE_USE_OGGVORBIS 1
#define JUCE_USE_MP3AUDIOFORMAT 1

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_OggVorbisAudioFormat.cpp>
#include QS_MP3_DECODER_SOURCE

#include "FileCodecs.h"

void registerReadableFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new juce::MP3AudioFormat(), false);
}

std::unique_ptr<juce::AudioFormat> makeFlacFormat()
{
    return std::make_unique<juce::FlacAudioFormat>();
}

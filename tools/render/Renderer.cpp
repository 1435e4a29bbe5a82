#include "Renderer.h"

#include "SampleDataStart.h"
#include "headless/HeadlessProcessor.h"
#include "processor/Parameters.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr int fileError = 1;
// Every embedded response lasts one second: that is the tail to append.
constexpr double responseSeconds = 1.0;
constexpr int streamBufferBytes = 1 << 18;

RenderError fileProblem (const juce::String& message) { return { message, fileError }; }

void setParameter (QuorvelSillowAudioProcessor& processor, const char* id, const std::optional<float>& plainValue)
{
    if (plainValue.has_value())
        headless::setPlainValue (processor, id, *plainValue);
}

std::optional<RenderError> restoreState (QuorvelSillowAudioProcessor& processor, const juce::File& stateFile)
{
    juce::MemoryBlock state;
    if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (state))
        return fileProblem ("cannot read state file " + stateFile.getFullPathName());

    if (! processor.restoreSavedState (state.getData(), (int) state.getSize()))
        return fileProblem (stateFile.getFullPathName() + " is not a saved Quorvel Sillow state");
    return std::nullopt;
}
}

RenderResult renderFile (const RenderOptions& options, const std::function<void (double)>& onProgress,
                         const std::function<bool()>& isCancelled)
{
    RenderResult result;
    const auto fail = [&] (RenderError error) { result.error = std::move (error); return result; };

    if (! options.input.existsAsFile())
        return fail (fileProblem ("cannot read " + options.input.getFullPathName() + ": no such file"));
    if (! options.input.hasReadAccess())
        return fail (fileProblem ("cannot read " + options.input.getFullPathName() + ": permission denied"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Read and written through large buffers: one block at a time would be
    // a system call per block in each direction.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
        std::make_unique<juce::BufferedInputStream> (new juce::FileInputStream (options.input), streamBufferBytes, true)));
    if (reader == nullptr)
        return fail (fileProblem (options.input.getFullPathName() + " is not a WAV or AIFF audio file"));

    const auto numChannels = (int) reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    if (numChannels < 1 || numChannels > 2)
        return fail (fileProblem (options.input.getFullPathName() + " has " + juce::String (numChannels) + " channels; 1 or 2 are supported"));
    if (! (sampleRate >= 1000.0 && sampleRate <= 1536000.0) || reader->lengthInSamples < 0)
        return fail (fileProblem (options.input.getFullPathName() + " has an unusable sample rate (" + juce::String (sampleRate) + " Hz)"));

    // A header may claim more frames than the file holds (a streaming
    // writer's placeholder size, a recording cut short); the framework's
    // reader would pad the difference with silence, hours of it.
    juce::int64 framesClaimedByHeader = 0, framesHeld = 0;
    const auto bytesPerFrame = (juce::int64) numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (const auto dataStart = findSampleDataStart (options.input); dataStart && bytesPerFrame > 0)
    {
        const auto held = juce::jmax ((juce::int64) 0, (options.input.getSize() - *dataStart) / bytesPerFrame);
        if (reader->lengthInSamples > held)
        {
            framesClaimedByHeader = reader->lengthInSamples;
            framesHeld = held;
            reader->lengthInSamples = held;
        }
    }

    QuorvelSillowAudioProcessor processor;
    if (options.stateFile != juce::File())
        if (auto error = restoreState (processor, options.stateFile))
            return fail (*error);

    setParameter (processor, ParameterIds::tapeType, options.tapeType);
    setParameter (processor, ParameterIds::mode, options.mode);
    setParameter (processor, ParameterIds::tapeLevel, options.tapeLevelDb);
    setParameter (processor, ParameterIds::inputGain, options.inputGainDb);
    setParameter (processor, ParameterIds::outputGain, options.outputGainDb);

    // The file's channel count is the bus layout, as a host would set it.
    if (! headless::prepareSettled (processor, sampleRate, options.blockSize, numChannels))
        return fail (fileProblem ("the convolution engine did not take up the response"));
    juce::AudioBuffer<float> block (numChannels, options.blockSize);

    // Written beside the output and renamed at the end, so a failed run
    // leaves no partial file and never touches an existing one.
    const auto temporary = options.output.getSiblingFile ("." + options.output.getFileName() + ".partial-"
                                                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, streamBufferBytes);
        if (! stream->openedOk())
            return fail (fileProblem ("cannot write " + options.output.getFullPathName()));

        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, 32, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temporary.deleteFile();
            return fail (fileProblem ("cannot write " + options.output.getFullPathName()));
        }
        stream.release(); // the writer owns it now

        const auto inputFrames = reader->lengthInSamples;
        const auto totalFrames = inputFrames + (options.appendTail ? (juce::int64) std::llround (responseSeconds * sampleRate) : 0);
        juce::MidiBuffer midi;
        auto ok = true, interrupted = false;

        for (juce::int64 position = 0; position < totalFrames && ok; position += options.blockSize)
        {
            interrupted = isCancelled && isCancelled();
            if (interrupted)
                break;

            const auto length = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - position);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
            view.clear();
            if (position < inputFrames)
                ok = reader->read (&view, 0, (int) juce::jmin ((juce::int64) length, inputFrames - position), position, true, true);

            processor.processBlock (view, midi);
            ok = ok && writer->writeFromAudioSampleBuffer (view, 0, length);

            if (onProgress)
                onProgress ((double) (position + length) / (double) juce::jmax ((juce::int64) 1, totalFrames));
        }

        ok = ok && ! interrupted && writer->flush();
        writer.reset();
        if (! ok)
        {
            temporary.deleteFile();
            return fail (fileProblem (interrupted ? "interrupted; " + options.output.getFullPathName() + " was not written"
                                                  : "failed while rendering to " + options.output.getFullPathName()));
        }
        result.summary = { sampleRate, numChannels, totalFrames, framesClaimedByHeader, framesHeld };
    }

    if (! temporary.moveFileTo (options.output))
    {
        temporary.deleteFile();
        return fail (fileProblem ("cannot write " + options.output.getFullPathName()));
    }
    return result;
}

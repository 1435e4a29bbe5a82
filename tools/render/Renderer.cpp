#include "Renderer.h"

#include "DitheredQuantiser.h"
#include "OutputFormat.h"
#include "AudioInput.h"
#include "StandardStreams.h"
#include "headless/HeadlessProcessor.h"
#include "processor/Parameters.h"

namespace
{
// Every embedded response lasts one second: that is the tail to append.
constexpr double responseSeconds = 1.0;
constexpr int streamBufferBytes = 1 << 18;

void setParameter (QuorvelSillowAudioProcessor& processor, const char* id, const std::optional<float>& plainValue)
{
    if (plainValue.has_value())
        headless::setPlainValue (processor, id, *plainValue);
}

std::optional<ToolError> restoreState (QuorvelSillowAudioProcessor& processor, const juce::File& stateFile)
{
    juce::MemoryBlock state;
    if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (state))
        return fileProblem ("cannot read state file " + stateFile.getFullPathName());

    if (! processor.restoreSavedState (state.getData(), (int) state.getSize()))
        return fileProblem (stateFile.getFullPathName() + " is not a saved Quorvel Sillow state");
    return std::nullopt;
}

// Where the render goes while it runs: a hidden file beside the output,
// renamed into place only when the whole render succeeded, so a failed or
// stopped run leaves no partial file and never touches an existing one.
// Standard output has no such second chance.
class OutputDestination
{
public:
    explicit OutputDestination (const RenderOptions& renderOptions) : options (renderOptions)
    {
        if (! options.writesStandardOutput)
            temporary = options.output.getSiblingFile ("." + options.output.getFileName() + ".partial-"
                                                       + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    }

    ~OutputDestination()
    {
        if (temporary != juce::File())
            temporary.deleteFile();
    }

    std::unique_ptr<juce::OutputStream> open()
    {
        if (options.writesStandardOutput)
            return std::make_unique<StandardOutputStream>();
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, streamBufferBytes);
        if (! stream->openedOk())
            return nullptr;
        return stream;
    }

    // The free space where the output goes; unknown for standard output.
    std::optional<juce::int64> bytesFree() const
    {
        if (options.writesStandardOutput)
            return std::nullopt;
        return options.output.getParentDirectory().getBytesFreeOnVolume();
    }

    bool commit()
    {
        if (options.writesStandardOutput)
            return true;
        const auto moved = temporary.moveFileTo (options.output);
        if (moved)
            temporary = juce::File();
        return moved;
    }

private:
    const RenderOptions& options;
    juce::File temporary;
};
}

std::optional<ToolError> checkRenderable (const juce::AudioFormatReader& reader, const juce::String& name)
{
    // The layouts a host may give the processor, and the rates its engine
    // and resampler are tested at.
    constexpr double lowestRate = 8000.0, highestRate = 384000.0;
    if (reader.numChannels > 2)
        return fileProblem (name + " has " + juce::String (reader.numChannels) + " channels; 1 or 2 are supported");
    if (! (reader.sampleRate >= lowestRate && reader.sampleRate <= highestRate))
        return fileProblem (name + " has a sample rate of " + juce::String (reader.sampleRate, 0) + " Hz; 8000 to 384000 Hz are supported");
    return std::nullopt;
}

RenderResult renderFile (const RenderOptions& options, const std::function<void (double)>& onProgress,
                         const std::function<bool()>& isCancelled)
{
    RenderResult result;
    const auto fail = [&] (ToolError error) { result.error = std::move (error); return result; };
    const auto cancelled = [&] { return isCancelled && isCancelled(); };

    // Decided first, so a name the renderer cannot write costs no reading.
    const auto choice = chooseOutputFormat (options);
    if (choice.error)
        return fail (*choice.error);
    const auto& format = choice.format;

    // A piped input is kept in a temporary file: the readers seek.
    std::unique_ptr<juce::TemporaryFile> spooledInput;
    auto inputFile = options.input;
    if (options.readsStandardInput)
    {
        spooledInput = std::make_unique<juce::TemporaryFile> (".wav");
        inputFile = spooledInput->getFile();
        if (! copyStandardInputTo (inputFile, isCancelled))
            return fail (fileProblem (cancelled() ? "interrupted while reading standard input" : "cannot read standard input"));
    }

    auto opened = openAudioInput (inputFile, options.inputName());
    if (opened.error)
        return fail (*opened.error);
    if (auto error = checkRenderable (*opened.input.reader, options.inputName()))
        return fail (*error);
    auto& reader = *opened.input.reader;
    const auto numChannels = (int) reader.numChannels;
    const auto sampleRate = reader.sampleRate;
    const auto inputFrames = opened.input.frames;
    const auto totalFrames = inputFrames + (options.appendTail ? (juce::int64) std::llround (responseSeconds * sampleRate) : 0);

    OutputDestination destination (options);
    const auto needed = format.expectedBytes (totalFrames, numChannels);
    if (const auto available = destination.bytesFree(); available && *available < needed)
        return fail (fileProblem ("not enough space for " + options.outputName() + ": the render needs "
                                  + juce::File::descriptionOfSizeInBytes (needed) + ", the disk has "
                                  + juce::File::descriptionOfSizeInBytes (*available) + " free"));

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

    auto stream = destination.open();
    if (stream == nullptr)
        return fail (fileProblem ("cannot write " + options.outputName()));
    auto writer = createOutputWriter (format, std::move (stream), sampleRate, numChannels, totalFrames);
    if (writer == nullptr)
        return fail (fileProblem ("cannot write " + options.outputName()));

    std::optional<DitheredQuantiser> quantiser;
    if (! format.floatingPoint)
        quantiser.emplace (format.bitsPerSample, numChannels, options.blockSize);

    juce::MidiBuffer midi;
    auto ok = true, interrupted = false;
    for (juce::int64 position = 0; position < totalFrames && ok; position += options.blockSize)
    {
        interrupted = cancelled();
        if (interrupted)
            break;

        const auto length = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - position);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        view.clear();
        if (position < inputFrames)
            ok = reader.read (&view, 0, (int) juce::jmin ((juce::int64) length, inputFrames - position), position, true, true);

        processor.processBlock (view, midi);
        if (quantiser)
            ok = ok && writer->write (quantiser->quantise (view, length), length);
        else
            ok = ok && writer->writeFromAudioSampleBuffer (view, 0, length);

        if (onProgress)
            onProgress ((double) (position + length) / (double) juce::jmax ((juce::int64) 1, totalFrames));
    }

    interrupted = interrupted || cancelled();
    // The framework's FLAC and AIFF writers cannot flush (they finish the
    // file when deleted); the WAV writer reports whether all was written.
    ok = ok && ! interrupted && (format.container != OutputFormat::Container::wav || writer->flush());
    writer.reset();
    if (! ok)
        return fail (fileProblem (interrupted ? "interrupted; " + options.outputName() + " was not written"
                                              : "failed while rendering to " + options.outputName()));

    if (! destination.commit())
        return fail (fileProblem ("cannot write " + options.outputName()));

    result.summary = { sampleRate, numChannels, totalFrames, opened.input.framesClaimedByHeader, inputFrames,
                       quantiser ? quantiser->getClippedSamples() : 0 };
    return result;
}

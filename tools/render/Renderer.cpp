#include "Renderer.h"

#include "DitheredQuantiser.h"
#include "OutputFormat.h"
#include "AudioInput.h"
#include "OutputFiles.h"
#include "StandardStreams.h"
#include "headless/Headless.h"
#include "processor/Parameters.h"
#include "responses/ResponseChecks.h"

namespace
{
// The tail to append: as long as a response lasts.
constexpr double responseSeconds = (double) ResponseFormat::numFrames / ResponseFormat::sampleRate;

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

// A response file, checked as the embedded files are, into memory that the
// processor convolves straight from.
std::optional<ToolError> loadResponse (const juce::File& file, juce::MemoryBlock& image)
{
    if (! file.existsAsFile())
        return fileProblem ("cannot read response " + file.getFullPathName() + ": no such file");
    // A file of the wrong size is refused on its size alone, unread.
    const auto size = (std::size_t) juce::jmax ((juce::int64) 0, file.getSize());
    juce::StringArray problems;
    if (size != (std::size_t) ResponseFormat::imageBytes)
        problems = responsechecks::layoutProblems (nullptr, size);
    else if (! file.loadFileAsData (image) || image.getSize() != size)
        return fileProblem ("cannot read response " + file.getFullPathName());
    else
        problems = responsechecks::responseProblems (image.getData(), image.getSize());
    if (! problems.isEmpty())
        return fileProblem (file.getFullPathName() + " is not a response in the embedded format: " + problems[0]);
    return std::nullopt;
}
}

std::optional<ToolError> checkRenderable (const juce::AudioFormatReader& reader, const juce::String& name)
{
    // The layouts a host may give the processor, and the rates it is
    // tested at.
    if (reader.numChannels > 2)
        return fileProblem (name + " has " + juce::String (reader.numChannels) + " channels; 1 or 2 are supported");
    if (! ResponseFormat::isSupportedRate (reader.sampleRate))
        return fileProblem (name + " has a sample rate of " + juce::String (reader.sampleRate, 0) + " Hz; "
                            + supportedRatesText() + " Hz are supported");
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

    // Standard output has no free space to ask about.
    const auto needed = format.expectedBytes (totalFrames, numChannels);
    if (! options.writesStandardOutput)
        if (const auto available = options.output.getParentDirectory().getBytesFreeOnVolume(); available < needed)
            return fail (fileProblem ("not enough space for " + options.outputName() + ": the render needs "
                                      + juce::File::descriptionOfSizeInBytes (needed) + ", the disk has "
                                      + juce::File::descriptionOfSizeInBytes (available) + " free"));

    // Declared before the processor, which must not outlive it.
    juce::MemoryBlock response;
    if (options.responseFile != juce::File())
        if (auto error = loadResponse (options.responseFile, response))
            return fail (*error);

    QuorvelSillowAudioProcessor processor;
    if (! response.isEmpty())
        processor.replaceEmbeddedResponses (response.getData(), response.getSize());
    if (options.stateFile != juce::File())
        if (auto error = restoreState (processor, options.stateFile))
            return fail (*error);

    setParameter (processor, ParameterIds::tapeType, options.tapeType);
    setParameter (processor, ParameterIds::mode, options.mode);
    setParameter (processor, ParameterIds::tapeLevel, options.tapeLevelDb);
    setParameter (processor, ParameterIds::inputGain, options.inputGainDb);
    setParameter (processor, ParameterIds::outputGain, options.outputGainDb);

    // The file's channel count is the bus layout, as a host would set it;
    // and like any host that renders faster than real time, the renderer
    // says so.
    processor.setNonRealtime (true);
    headless::prepareSettled (processor, sampleRate, options.blockSize, numChannels);
    juce::AudioBuffer<float> block (numChannels, options.blockSize);

    OutputFiles outputs;
    auto stream = options.writesStandardOutput ? outputs.openStandardOutput() : outputs.open (options.output, options.outputName());
    if (stream == nullptr)
        return fail (*outputs.problem());
    auto writer = createOutputWriter (format, std::move (stream), sampleRate, numChannels, totalFrames);
    if (writer == nullptr)
        return fail (fileProblem ("cannot write " + options.outputName()));

    std::optional<DitheredQuantiser> quantiser;
    if (! format.floatingPoint)
        quantiser.emplace (format.bitsPerSample, numChannels, options.blockSize);

    juce::MidiBuffer midi;
    auto decoded = true, written = true, interrupted = false;
    juce::int64 undecodable = 0;
    for (juce::int64 position = 0; position < totalFrames && decoded && written; position += options.blockSize)
    {
        interrupted = cancelled();
        if (interrupted)
            break;

        const auto length = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - position);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels, length);
        view.clear();
        if (position < inputFrames)
            decoded = reader.read (&view, 0, (int) juce::jmin ((juce::int64) length, inputFrames - position), position, true, true);
        if (! decoded)
            undecodable = position;

        processor.processBlock (view, midi);
        if (quantiser)
            written = writer->write (quantiser->quantise (view, length), length);
        else
            written = writer->writeFromAudioSampleBuffer (view, 0, length);

        if (onProgress)
            onProgress ((double) (position + length) / (double) juce::jmax ((juce::int64) 1, totalFrames));
    }

    interrupted = interrupted || cancelled();
    // The FLAC and AIFF writers finish their file when deleted, and every
    // format's last bytes leave the buffer then: only after this, and the
    // close, is it known whether the file was written.
    writer.reset();
    if (interrupted)
        return fail (fileProblem ("interrupted; " + options.outputName() + " was not written"));
    if (! decoded)
        return fail (fileProblem (options.inputName() + " cannot be decoded past " + juce::String ((double) undecodable / sampleRate, 2)
                                  + " s; " + options.outputName() + " was not written"));
    if (auto error = outputs.commit())
        return fail (*error);

    result.summary = { sampleRate, numChannels, totalFrames, opened.input.framesClaimedByHeader, inputFrames,
                       quantiser ? quantiser->getClippedSamples() : 0 };
    return result;
}

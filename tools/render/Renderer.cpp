#include "Renderer.h"

#include "AudioInput.h"
#include "DitheredQuantiser.h"
#include "OutputFiles.h"
#include "OutputFormat.h"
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

/* One render, in the order it happens: open the input, prepare the
   processor and the output, run the audio through, finish the file. A step
   that fails says why, and the render goes no further. The members are
   declared in the order they are made, so they go in the reverse: the
   processor before the response it convolves from, the writer before the
   output files it writes into, which then remove what was not finished. */
class FileRender
{
public:
    FileRender (const RenderOptions& renderOptions, const std::function<bool()>& isCancelledCallback)
        : options (renderOptions), isCancelled (isCancelledCallback) {}

    // Chooses the output format first, so a name the renderer cannot write
    // costs no reading; then opens the input (standard input is kept in a
    // temporary file first: the readers seek), checks that the processor
    // can take it and that the output has room.
    std::optional<ToolError> open()
    {
        const auto choice = chooseOutputFormat (options);
        if (choice.error)
            return choice.error;
        format = choice.format;

        auto inputFile = options.input;
        if (options.readsStandardInput)
        {
            spooledInput = std::make_unique<juce::TemporaryFile> (".wav");
            inputFile = spooledInput->getFile();
            if (! copyStandardInputTo (inputFile, isCancelled))
                return fileProblem (cancelled() ? "interrupted while reading standard input" : "cannot read standard input");
        }

        auto opened = openAudioInput (inputFile, options.inputName());
        if (opened.error)
            return opened.error;
        if (auto error = checkRenderable (*opened.input.reader, options.inputName()))
            return error;
        input = std::move (opened.input);
        totalFrames = input.frames + (options.appendTail ? (juce::int64) std::llround (responseSeconds * sampleRate()) : 0);
        return checkSpace();
    }

    // The processor with the response, state and parameters asked for,
    // prepared as a host would; then the output, opened for writing.
    std::optional<ToolError> prepare()
    {
        if (options.responseFile != juce::File())
            if (auto error = loadResponse (options.responseFile, response))
                return error;

        auto& plugin = processor.emplace();
        if (! response.isEmpty())
            plugin.replaceEmbeddedResponses (response.getData(), response.getSize());
        if (options.stateFile != juce::File())
            if (auto error = restoreState (plugin, options.stateFile))
                return error;

        setParameter (plugin, ParameterIds::tapeType, options.tapeType);
        setParameter (plugin, ParameterIds::mode, options.mode);
        setParameter (plugin, ParameterIds::tapeLevel, options.tapeLevelDb);
        setParameter (plugin, ParameterIds::inputGain, options.inputGainDb);
        setParameter (plugin, ParameterIds::outputGain, options.outputGainDb);

        // The file's channel count is the bus layout, as a host would set
        // it; and like any host that renders faster than real time, the
        // renderer says so.
        plugin.setNonRealtime (true);
        headless::prepareSettled (plugin, sampleRate(), options.blockSize, numChannels());
        return openOutput();
    }

    // The input, then the appended tail's silence, through the processor
    // into the output a block at a time, until the end, a block that cannot
    // be decoded or written, or a stop.
    void run (const std::function<void (double)>& onProgress)
    {
        juce::AudioBuffer<float> block (numChannels(), options.blockSize);
        juce::MidiBuffer midi;
        for (juce::int64 position = 0; position < totalFrames && decoded && written; position += options.blockSize)
        {
            interrupted = cancelled();
            if (interrupted)
                break;

            const auto length = (int) juce::jmin ((juce::int64) options.blockSize, totalFrames - position);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), numChannels(), length);
            view.clear();
            if (position < input.frames)
                decoded = input.reader->read (&view, 0, (int) juce::jmin ((juce::int64) length, input.frames - position), position, true, true);
            if (! decoded)
                undecodable = position;

            processor->processBlock (view, midi);
            if (quantiser)
                written = writer->write (quantiser->quantise (view, length), length);
            else
                written = writer->writeFromAudioSampleBuffer (view, 0, length);

            if (onProgress)
                onProgress ((double) (position + length) / (double) juce::jmax ((juce::int64) 1, totalFrames));
        }
    }

    // Closes the output and puts it in place, or says why not.
    std::optional<ToolError> finish()
    {
        interrupted = interrupted || cancelled();
        // The FLAC and AIFF writers finish their file when deleted, and
        // every format's last bytes leave the buffer then: only after this,
        // and the close, is it known whether the file was written.
        writer.reset();
        if (interrupted)
            return fileProblem ("interrupted; " + options.outputName() + " was not written");
        if (! decoded)
            return fileProblem (options.inputName() + " cannot be decoded past " + juce::String ((double) undecodable / sampleRate(), 2)
                                + " s; " + options.outputName() + " was not written");
        return outputs.commit();
    }

    RenderSummary summary() const
    {
        return { sampleRate(), numChannels(), totalFrames, input.framesClaimedByHeader, input.frames,
                 quantiser ? quantiser->getClippedSamples() : 0 };
    }

private:
    bool cancelled() const { return isCancelled && isCancelled(); }
    double sampleRate() const { return input.reader->sampleRate; }
    int numChannels() const { return (int) input.reader->numChannels; }

    // Standard output has no free space to ask about.
    std::optional<ToolError> checkSpace() const
    {
        const auto needed = format.expectedBytes (totalFrames, numChannels());
        if (! options.writesStandardOutput)
            if (const auto available = options.output.getParentDirectory().getBytesFreeOnVolume(); available < needed)
                return fileProblem ("not enough space for " + options.outputName() + ": the render needs "
                                    + juce::File::descriptionOfSizeInBytes (needed) + ", the disk has "
                                    + juce::File::descriptionOfSizeInBytes (available) + " free");
        return std::nullopt;
    }

    std::optional<ToolError> openOutput()
    {
        auto stream = options.writesStandardOutput ? outputs.openStandardOutput() : outputs.open (options.output, options.outputName());
        if (stream == nullptr)
            return outputs.problem();
        writer = createOutputWriter (format, std::move (stream), sampleRate(), numChannels(), totalFrames);
        if (writer == nullptr)
            return fileProblem ("cannot write " + options.outputName());
        if (! format.floatingPoint)
            quantiser.emplace (format.bitsPerSample, numChannels(), options.blockSize);
        return std::nullopt;
    }

    const RenderOptions& options;
    const std::function<bool()>& isCancelled;

    OutputFormat format;
    std::unique_ptr<juce::TemporaryFile> spooledInput;
    AudioInput input;
    juce::int64 totalFrames = 0;
    juce::MemoryBlock response;
    std::optional<QuorvelSillowAudioProcessor> processor;
    OutputFiles outputs;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::optional<DitheredQuantiser> quantiser;

    bool decoded = true, written = true, interrupted = false;
    juce::int64 undecodable = 0;
};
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
    FileRender render (options, isCancelled);
    auto error = render.open();
    if (! error)
        error = render.prepare();
    if (! error)
    {
        render.run (onProgress);
        error = render.finish();
    }
    if (error)
        return { {}, error };
    return { render.summary(), std::nullopt };
}

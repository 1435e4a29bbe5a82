#include "FileCodecs.h"
#include "helpers/ProcessorFixtures.h"
#include "helpers/ScratchFolder.h"
#include "helpers/ToolRuns.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testhelpers;

namespace
{
using toolruns::Run;
using toolruns::readAudio;
using toolruns::writeAudio;

// Runs the real renderer binary, as a user would.
Run runRenderer (const juce::StringArray& arguments) { return toolruns::runTool (QS_RENDER_BINARY, arguments); }

// Runs a shell command line, for pipes and for sox.
Run runShell (const juce::String& commandLine)
{
    return toolruns::runTool ("/bin/sh", { "-c", commandLine }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

juce::String quoted (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; }

double worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double worst = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

class Renderer : public testing::Test
{
protected:
    void SetUp() override
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        stereo = noise (2, 24000, 41, 0.3f);
        mono = noise (1, 22050, 43, 0.3f);
        writeAudio (file ("stereo.wav"), wav, stereo, 48000.0, 24);
        writeAudio (file ("mono.aiff"), aiff, mono, 44100.0, 16);
        writeAudio (file ("three.wav"), wav, noise (3, 1000, 47), 48000.0, 16);
        writeAudio (file ("surround.wav"), wav, noise (6, 1000, 53), 48000.0, 16);
        writeAudio (file ("slow.wav"), wav, noise (1, 1000, 59), 4000.0, 16);
        writeAudio (file ("fast.wav"), wav, noise (1, 1000, 61), 768000.0, 16);
        writeHugeSparseWav (file ("huge.wav"));
        writeAiffWithOverfullComments (file ("mono.aiff"), file ("comments.aiff"));
        writeWavWithOverlongChunk (file ("smpl.wav"));
        file ("notaudio.wav").replaceWithText ("this is not a RIFF file");

        QuorvelSillowAudioProcessor saved;
        setPlainValue (saved, ParameterIds::tapeLevel, -30.0f);
        setPlainValue (saved, ParameterIds::mode, 0.0f);
        setPlainValue (saved, ParameterIds::outputGain, -6.0f);
        file ("saved.state").replaceWithData (saveState (saved).getData(), saveState (saved).getSize());
        const auto foreign = binaryXml ("<OTHER/>");
        file ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());
    }

    juce::File file (const juce::String& name) const { return scratch.file (name); }
    juce::String path (const juce::String& name) const { return scratch.path (name); }

    // An AIFF with a COMT chunk that claims 65535 comments and holds none:
    // the framework's reader would loop over all of them, for seconds per
    // chunk.
    static void writeAiffWithOverfullComments (const juce::File& source, const juce::File& target)
    {
        juce::MemoryBlock aiff;
        source.loadFileAsData (aiff);
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian ((int) aiff.getSize() - 8 + 10);
        out.write (static_cast<const char*> (aiff.getData()) + 8, 4);
        out.write ("COMT", 4);
        out.writeIntBigEndian (2);
        out.writeShortBigEndian ((short) 0xffff);
        out.write (static_cast<const char*> (aiff.getData()) + 12, aiff.getSize() - 12);
        target.replaceWithData (out.getData(), out.getDataSize());
    }

    // A WAV whose smpl chunk, before the samples, claims 1.5 GiB: the
    // framework's reader allocates that much for it (fuzzing found it).
    static void writeWavWithOverlongChunk (const juce::File& target)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (200);
        out.write ("WAVE", 4);
        out.write ("fmt ", 4);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (8000);
        out.writeInt (8000);
        out.writeShort (1);
        out.writeShort (8);
        out.write ("smpl", 4);
        out.writeInt (0x60000000);
        out.writeRepeatedByte (0, 36);
        out.write ("data", 4);
        out.writeInt (100);
        out.writeRepeatedByte ((juce::uint8) 0x80, 100);
        target.replaceWithData (out.getData(), out.getDataSize());
    }

    // A WAV (RF64) honestly holding a terabyte of 16-bit stereo, as a sparse
    // file that costs no disk: rendering it as 32-bit float would need two.
    static void writeHugeSparseWav (const juce::File& target)
    {
        constexpr juce::int64 dataBytes = (juce::int64) 1 << 40;
        juce::MemoryOutputStream header;
        header.write ("RF64", 4);
        header.writeInt (-1);
        header.write ("WAVE", 4);
        header.write ("ds64", 4);
        header.writeInt (28);
        header.writeInt64 (dataBytes + 72);
        header.writeInt64 (dataBytes);
        header.writeInt64 (dataBytes / 4);
        header.writeInt (0);
        header.write ("fmt ", 4);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort (2);
        header.writeInt (48000);
        header.writeInt (48000 * 4);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (-1);
        target.replaceWithData (header.getData(), header.getDataSize());
        juce::FileOutputStream out (target);
        out.setPosition ((juce::int64) header.getDataSize() + dataBytes - 1);
        out.writeByte (0);
    }

    // What the processor itself makes of the same input, in a host-like loop.
    juce::AudioBuffer<float> expected (QuorvelSillowAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                       double rate, int blockSize, int extraFrames = 0)
    {
        prepareSettled (processor, rate, blockSize, input.getNumChannels());
        juce::AudioBuffer<float> padded (input.getNumChannels(), input.getNumSamples() + extraFrames);
        padded.clear();
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            padded.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
        return processInBlocks (processor, padded, blockSize);
    }

    ScratchFolder scratch { "renderer" };
    const juce::File& dir = scratch.get();
    juce::AudioBuffer<float> stereo, mono;
};
}

TEST_F (Renderer, RejectsBadCommandLinesAndFilesWithoutWritingOutput)
{
    struct Case { juce::StringArray arguments; int exitCode; const char* message; };
    const auto in = path ("stereo.wav"), out = path ("out.wav");
    const std::vector<Case> cases {
        { { "--bogus", in, out }, 2, "unknown option --bogus" },
        { { "--tape", "reel", in, out }, 2, "is not PER528 or SPR50" },
        { { "--mode", "LOUD", in, out }, 2, "is not RAW or COMP" },
        { { "--tape-level", "5", in, out }, 2, "is outside -36 to 0" },
        { { "--input", "-25", in, out }, 2, "is outside -24 to 24" },
        { { "--output", "abc", in, out }, 2, "is not a number" },
        { { "--input", "nan", in, out }, 2, "is not a number" },
        { { "--block", "0", in, out }, 2, "is not a whole number" },
        { { "--block", "2.5", in, out }, 2, "is not a whole number" },
        { { "--bits", "20", in, out }, 2, "--bits: '20' is not 16, 24 or 32" },
        { { in, out, "--tape-level" }, 2, "--tape-level needs a value" },
        { { in }, 2, "expected INPUT and OUTPUT" },
        { { in, in }, 2, "must not be the INPUT" },
        { { path ("missing.wav"), out }, 1, "no such file" },
        { { path ("notaudio.wav"), out }, 1, "is not an audio file that can be read" },
        { { path ("three.wav"), out }, 1, "has 3 channels" },
        { { path ("surround.wav"), out }, 1, "has 6 channels; 1 or 2 are supported" },
        { { path ("comments.aiff"), out }, 1, "is a damaged audio file: its COMT chunk claims 65535 entries but has room for 0" },
        { { path ("smpl.wav"), out }, 1, "is a damaged audio file: its smpl chunk claims 1610612736 bytes but the file ends 144 bytes after its start" },
        { { path ("slow.wav"), out }, 1, "has a sample rate of 4000 Hz; 8000 to 384000 Hz are supported" },
        { { path ("fast.wav"), out }, 1, "has a sample rate of 768000 Hz" },
        { { in, path ("out.mp4") }, 1, "the output's extension must be .wav, .flac or .aiff" },
        { { in, path ("out") }, 1, "the output's extension must be" },
        { { "--bits", "32", in, path ("out.flac") }, 1, "FLAC holds 16 or 24 bits" },
        { { path ("huge.wav"), out }, 1, "not enough space for" },
        { { "--state", path ("foreign.state"), in, out }, 1, "is not a saved Quorvel Sillow state" },
        { { "--state", path ("missing.state"), in, out }, 1, "cannot read state file" },
        { { in, path ("no/such/folder/out.wav") }, 1, "cannot write" },
    };

    const auto filesBefore = dir.getNumberOfChildFiles (juce::File::findFiles, "*");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runRenderer (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*"), filesBefore) << "wrote nothing";
    }

    const auto version = runShell (quoted (QS_RENDER_BINARY) + " --version");
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output.trim(), juce::String ("quorvel-sillow-render ") + QS_VERSION);

    // A failed run leaves an existing output alone, and no partial file behind.
    file ("out.wav").replaceWithText ("keep me");
    EXPECT_EQ (runRenderer ({ path ("notaudio.wav"), out }).exitCode, 1);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST_F (Renderer, OutputIsTheProcessorsSteadyStateEffect)
{
    const auto run = runRenderer ({ "--tape", "per 528", "--mode", "comp", "--tape-level", "-20", "--input", "3",
                                    "--output", "-2", "--block", "256", "--quiet", path ("stereo.wav"), path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.isEmpty()) << "--quiet";

    double rate = 0.0;
    const auto rendered = readAudio (file ("out.wav"), &rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), stereo.getNumSamples());

    QuorvelSillowAudioProcessor processor;
    setPlainValue (processor, ParameterIds::tapeLevel, -20.0f);
    setPlainValue (processor, ParameterIds::inputGain, 3.0f);
    setPlainValue (processor, ParameterIds::outputGain, -2.0f);
    const auto reference = expected (processor, stereo, 48000.0, 256);
    EXPECT_LT (worstDifference (rendered, reference), 1.0e-6);
    EXPECT_GT (rendered.getMagnitude (0, 0, rendered.getNumSamples()), 0.05f);

    // Same arguments, same bytes.
    ASSERT_EQ (runRenderer ({ "--tape", "PER528", "--mode", "COMP", "--tape-level", "-20", "--input", "3", "--output", "-2",
                              "--block", "256", "--quiet", path ("stereo.wav"), path ("again.wav") }).exitCode, 0);
    juce::MemoryBlock first, second;
    file ("out.wav").loadFileAsData (first);
    file ("again.wav").loadFileAsData (second);
    EXPECT_TRUE (first == second);
}

TEST_F (Renderer, StateFileWithOverridesMonoAiffAndTail)
{
    const auto run = runRenderer ({ "--state", path ("saved.state"), "--mode", "COMP", "--tail", "--block", "300",
                                    path ("mono.aiff"), path ("out.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("wrote")) << "summary line when stderr is not a terminal";

    double rate = 0.0;
    const auto rendered = readAudio (file ("out.wav"), &rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_EQ (rendered.getNumSamples(), mono.getNumSamples() + 44100);

    // The saved state's tape level and output gain, with the mode overridden.
    QuorvelSillowAudioProcessor processor;
    setPlainValue (processor, ParameterIds::tapeLevel, -30.0f);
    setPlainValue (processor, ParameterIds::outputGain, -6.0f);
    const auto reference = expected (processor, readAudio (file ("mono.aiff")), 44100.0, 300, 44100);
    EXPECT_LT (worstDifference (rendered, reference), 1.0e-6);
}

// A header may claim more data than the file holds: streaming writers leave
// 0xFFFFFFFF as the data size, and a recording cut short leaves a short file.
// Only the frames really held are rendered (rather than hours of padding),
// the same as from an honest file, and stderr says so.
TEST_F (Renderer, HeaderClaimingMoreThanTheFileHoldsRendersWhatItHolds)
{
    juce::MemoryBlock honest;
    file ("stereo.wav").loadFileAsData (honest);
    const auto* bytes = static_cast<const char*> (honest.getData());
    const auto dataChunk = (size_t) (std::search (bytes, bytes + honest.getSize(), "data", "data" + 4) - bytes);
    ASSERT_LT (dataChunk, honest.getSize());
    constexpr int bytesPerFrame = 2 * 3;   // stereo, 24-bit
    const auto framesHeld = (int) ((honest.getSize() - dataChunk - 8) / bytesPerFrame);
    ASSERT_EQ (framesHeld, stereo.getNumSamples());

    struct Case { const char* label; juce::uint32 claimedBytes; int keptFrames; };
    // The short recording first: before the check, the placeholder made the
    // renderer write gigabytes.
    const Case cases[] {
        { "recording cut short", (juce::uint32) (framesHeld * bytesPerFrame), framesHeld / 3 },
        { "streaming placeholder", 0xffffffffu, framesHeld },
        { "streaming writer's zero", 0u, framesHeld },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::MemoryBlock damaged (honest.getData(), dataChunk + 8 + (size_t) (c.keptFrames * bytesPerFrame));
        const auto size = juce::ByteOrder::swapIfBigEndian (c.claimedBytes);
        damaged.copyFrom (&size, (int) dataChunk + 4, 4);
        file ("damaged.wav").replaceWithData (damaged.getData(), damaged.getSize());

        // The same frames in a file that tells the truth.
        juce::WavAudioFormat wav;
        juce::AudioBuffer<float> kept (2, c.keptFrames);
        for (int ch = 0; ch < 2; ++ch)
            kept.copyFrom (ch, 0, readAudio (file ("stereo.wav")), ch, 0, c.keptFrames);
        writeAudio (file ("kept.wav"), wav, kept, 48000.0, 24);

        const auto run = runRenderer ({ "--block", "256", path ("damaged.wav"), path ("out.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("but the file can hold only " + juce::String (c.keptFrames))) << run.output;
        ASSERT_EQ (runRenderer ({ "--block", "256", "--quiet", path ("kept.wav"), path ("reference.wav") }).exitCode, 0);

        const auto rendered = readAudio (file ("out.wav"));
        ASSERT_EQ (rendered.getNumSamples(), c.keptFrames);
        EXPECT_EQ (worstDifference (rendered, readAudio (file ("reference.wav"))), 0.0);
    }
}

namespace
{
pid_t spawnRenderer (const std::vector<std::string>& arguments, int in = -1, int out = -1, int err = -1,
                     const std::vector<std::string>& extraEnvironment = {})
{
    return toolruns::spawnTool (QS_RENDER_BINARY, arguments, in, out, err, extraEnvironment);
}
}

// Ctrl-C, a TERM signal or a closed terminal mid-render: the partial file
// goes, an output that was there stays as it was, and the renderer dies of
// the signal, so that a shell loop over files stops too. The signal lands
// the moment the partial file appears, long before the render is done.
TEST_F (Renderer, InterruptedRenderLeavesNothingBehind)
{
    // Long enough, in blocks this small, that the render is still running
    // when the signal arrives.
    juce::WavAudioFormat wav;
    writeAudio (file ("long.wav"), wav, noise (2, 48000 * 20, 5, 0.3f), 48000.0, 16);
    const auto before = toolruns::namesIn (dir);

    for (const auto outputExisted : { false, true })
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        {
            SCOPED_TRACE (juce::String (strsignal (signal)) + (outputExisted ? ", over an output" : ", new output"));
            if (outputExisted)
                file ("out.wav").replaceWithText ("keep me");

            const auto run = toolruns::stopWhenPartialFileAppears (
                QS_RENDER_BINARY, { "--quiet", "--block", "8", path ("long.wav").toStdString(), path ("out.wav").toStdString() },
                file ("out.wav"), signal);
            EXPECT_TRUE (run.partialSeen) << "the render did not start: " << toolruns::describeEnd (run);
            EXPECT_TRUE (WIFSIGNALED (run.status) && WTERMSIG (run.status) == signal) << toolruns::describeEnd (run);
            if (outputExisted)
            {
                EXPECT_EQ (file ("out.wav").loadFileAsString(), "keep me");
                file ("out.wav").deleteFile();
            }
            EXPECT_EQ (toolruns::namesIn (dir), before);
        }
}

// "... | quorvel-sillow-render - - | aplay", then Ctrl-C: the player goes
// first and the renderer's next write meets a closed pipe. It must remove
// its copy of standard input before it dies of the broken pipe.
TEST_F (Renderer, BrokenPipeRemovesTheCopyOfStandardInput)
{
    const auto spool = file ("tmp");
    ASSERT_TRUE (spool.createDirectory());
    const auto in = ::open (path ("stereo.wav").toRawUTF8(), O_RDONLY);
    ASSERT_GE (in, 0);
    int player[2];
    ASSERT_EQ (pipe (player), 0);
    ::close (player[0]);

    const auto pid = spawnRenderer ({ "--quiet", "-", "-" }, in, player[1], -1, { "TMPDIR=" + spool.getFullPathName().toStdString() });
    ::close (in);
    ::close (player[1]);
    ASSERT_GT (pid, 0);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFSIGNALED (status)) << "exited with " << WEXITSTATUS (status);
    EXPECT_EQ (WTERMSIG (status), SIGPIPE);
    EXPECT_EQ (spool.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
                   + spool.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << "the copy of standard input stayed";
}

// A full disk, a quota or a size limit: the last buffer of a file, or all
// of a small one, leaves only at the final flush or when the writer
// finishes the file. Whatever the format, a short file must never be renamed
// into place and reported as written.
TEST_F (Renderer, FailedWritesAreNeverReportedAsSuccess)
{
    juce::WavAudioFormat wav;
    writeAudio (file ("long.wav"), wav, noise (2, 48000 * 2, 7, 0.3f), 48000.0, 16);

    struct Case { const char* name; const char* input; int limitKiB; };
    const Case cases[] {
        // 188 KiB, all of it still in the write buffer at the end.
        { "small.wav", "stereo.wav", 64 },
        { "small.flac", "stereo.wav", 16 },
        { "small.aiff", "stereo.wav", 64 },
        // 750 KiB: the first buffers go out, the last one does not.
        { "tail.wav", "long.wav", 700 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file (c.name).replaceWithText ("keep me");
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG.
        const auto run = toolruns::runTool ("/bin/bash", { "-c", "trap '' XFSZ; ulimit -f " + juce::String (c.limitKiB) + "; exec "
                                   + quoted (QS_RENDER_BINARY) + " --quiet " + quoted (path (c.input)) + " " + quoted (path (c.name)) });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains ("cannot write " + path (c.name) + ": File too large")) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_EQ (file (c.name).loadFileAsString(), "keep me");
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no partial file left";
    }

    const auto full = runShell (quoted (QS_RENDER_BINARY) + " --quiet " + quoted (path ("stereo.wav")) + " - 2>&1 >/dev/full");
    EXPECT_EQ (full.exitCode, 1);
    EXPECT_TRUE (full.output.contains ("cannot write standard output: No space left on device")) << full.output;
    EXPECT_EQ (full.output.trim().indexOfChar ('\n'), -1) << "one line";
}

// Replacing an output keeps its permission bits (a shared file stays shared,
// a private one private).
TEST_F (Renderer, ReplacedOutputKeepsItsPermissions)
{
    for (const auto mode : { 0600, 0640, 0664 })
    {
        SCOPED_TRACE (mode);
        file ("out.wav").replaceWithText ("old");
        ASSERT_EQ (chmod (path ("out.wav").toRawUTF8(), (mode_t) mode), 0);
        ASSERT_EQ (runRenderer ({ "--quiet", path ("stereo.wav"), path ("out.wav") }).exitCode, 0);
        struct stat written {};
        ASSERT_EQ (stat (path ("out.wav").toRawUTF8(), &written), 0);
        EXPECT_EQ (written.st_mode & 07777, (mode_t) mode);
        EXPECT_EQ (readAudio (file ("out.wav")).getNumSamples(), stereo.getNumSamples());
    }
}

// On a terminal the progress bar is redrawn about ten times a second, not
// once per block.
TEST_F (Renderer, ProgressBarIsRedrawnAtMostTenTimesASecond)
{
    juce::WavAudioFormat wav;
    writeAudio (file ("long.wav"), wav, noise (2, 48000 * 10, 5, 0.3f), 48000.0, 16);
    int terminal = -1, side = -1;
    ASSERT_EQ (openpty (&terminal, &side, nullptr, nullptr, nullptr), 0);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto pid = spawnRenderer ({ "--block", "32", path ("long.wav").toStdString(), path ("out.wav").toStdString() }, -1, -1, side);
    ::close (side);
    ASSERT_GT (pid, 0);
    std::string shown;
    char chunk[4096];
    for (;;)
    {
        const auto got = ::read (terminal, chunk, sizeof (chunk));
        if (got <= 0)
            break;
        shown.append (chunk, (size_t) got);
    }
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    ::close (terminal);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << shown;

    // Each redraw starts over on the same line.
    size_t redraws = 0;
    for (auto at = shown.find ("\r["); at != std::string::npos; at = shown.find ("\r[", at + 1))
        ++redraws;
    EXPECT_GE (redraws, 2) << shown;
    EXPECT_LE ((double) redraws, 10.0 * seconds + 2.0) << redraws << " redraws in " << seconds << " s";
    EXPECT_NE (shown.find ("100%"), std::string::npos) << "the bar ends full";
}

// What people keep their audio in. FLAC decodes to the very samples it was
// made from; Ogg Vorbis and MP3 to what their decoders make of them. Each
// render must equal the render of the same audio as WAV, within what the
// codec itself loses, at the same place and length: the MP3 encoder's delay
// and padding (in its LAME header) are not part of the audio.
TEST_F (Renderer, ReadsFlacOggAndMp3)
{
    // Tones rather than noise: the lossy codecs keep them well.
    juce::AudioBuffer<float> tones (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tones.getNumSamples(); ++i)
            tones.setSample (ch, i, 0.2f * std::sin (0.031f * (float) i * (1.0f + 0.1f * (float) ch))
                                     + 0.1f * std::sin (0.0023f * (float) i));
    juce::WavAudioFormat wav;
    writeAudio (file ("tones.wav"), wav, tones, 48000.0, 24);
    ASSERT_EQ (runRenderer ({ "--quiet", path ("tones.wav"), path ("fromwav.wav") }).exitCode, 0);
    const auto reference = readAudio (file ("fromwav.wav"));

    struct Case { const char* name; const char* soxOptions; double worstLossDb; };
    const Case cases[] {
        { "tones.flac", "", -1000.0 },
        { "tones.ogg", "-C 6", -30.0 },
        // VBR, for which the encoder writes its LAME header.
        { "tones.mp3", "-C -2", -30.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto made = runShell ("sox " + quoted (path ("tones.wav")) + " " + c.soxOptions + " " + quoted (path (c.name)));
        ASSERT_EQ (made.exitCode, 0) << made.output;

        const auto run = runRenderer ({ "--quiet", path (c.name), path ("rendered.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto rendered = readAudio (file ("rendered.wav"));
        ASSERT_EQ (rendered.getNumChannels(), 2);
        EXPECT_EQ (rendered.getNumSamples(), reference.getNumSamples());

        // Where the decoded audio best matches the WAV, either way of its
        // start (an encoder's delay left in would put it later).
        auto bestOffset = 0;
        auto bestError = std::numeric_limits<double>::max();
        for (int offset = -2048; offset <= 2048; ++offset)
        {
            double error = 0.0, energy = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 4800; i < reference.getNumSamples() - 4800 && i + offset < rendered.getNumSamples(); ++i)
                {
                    const auto d = (double) rendered.getSample (ch, i + offset) - reference.getSample (ch, i);
                    error += d * d;
                    energy += juce::square ((double) reference.getSample (ch, i));
                }
            if (error / energy < bestError)
            {
                bestError = error / energy;
                bestOffset = offset;
            }
        }
        const auto lossDb = 10.0 * std::log10 (bestError + 1.0e-300);
        EXPECT_EQ (bestOffset, 0);
        if (c.worstLossDb < -999.0)
            EXPECT_EQ (worstDifference (rendered, reference), 0.0) << "FLAC is lossless";
        else
            EXPECT_LT (lossDb, c.worstLossDb) << "offset " << bestOffset;
    }
}

// --response: a measured take heard without rebuilding. The render is the
// processor's with that response in place of the embedded one, and the
// compensation still follows the mode and the tape level. A file that is
// not a response in the embedded format is refused with one line.
TEST_F (Renderer, RendersWithAResponseFromAFile)
{
    const auto* image = BinaryData::spr50_lhl_1000ms_wav;
    const auto imageSize = (size_t) BinaryData::spr50_lhl_1000ms_wavSize;
    file ("take.wav").replaceWithData (image, imageSize);

    struct Case { const char* input; float mode; juce::StringArray options; };
    const Case cases[] {
        { "stereo.wav", 1.0f, { "--mode", "COMP", "--tape-level", "-20" } },
        { "stereo.wav", 0.0f, { "--mode", "RAW", "--tape-level", "-20" } },
        { "mono.aiff", 1.0f, { "--mode", "COMP", "--tape-level", "-3" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input + (" " + c.options.joinIntoString (" ")));
        auto arguments = c.options;
        arguments.addArray ({ "--quiet", "--block", "256", "--response", path ("take.wav"), path (c.input), path ("out.wav") });
        const auto run = runRenderer (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        double rate = 0.0;
        const auto input = readAudio (file (c.input), &rate);
        QuorvelSillowAudioProcessor processor;
        processor.replaceEmbeddedResponses (image, imageSize);
        setPlainValue (processor, ParameterIds::mode, c.mode);
        setPlainValue (processor, ParameterIds::tapeLevel, c.options[3].getFloatValue());
        const auto reference = expected (processor, input, rate, 256);
        const auto rendered = readAudio (file ("out.wav"));
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
        EXPECT_LT (worstDifference (rendered, reference), 1.0e-6);

        // Not what the embedded response of that level gives.
        auto withoutArguments = c.options;
        withoutArguments.addArray ({ "--quiet", "--block", "256", path (c.input), path ("embedded.wav") });
        ASSERT_EQ (runRenderer (withoutArguments).exitCode, 0);
        EXPECT_GT (worstDifference (rendered, readAudio (file ("embedded.wav"))), 1.0e-3);
    }

    // Damaged takes: a peak in the wrong place, a sample that is no number.
    const auto damaged = [&] (const char* name, int frame, float value)
    {
        juce::MemoryBlock copy (image, imageSize);
        std::memcpy (static_cast<char*> (copy.getData()) + 88 + frame * 8, &value, sizeof (value));
        file (name).replaceWithData (copy.getData(), copy.getSize());
    };
    damaged ("early.wav", 100, 0.9f);
    damaged ("nan.wav", 5000, std::numeric_limits<float>::quiet_NaN());

    struct Bad { juce::String response; const char* message; };
    const Bad bad[] {
        { path ("missing.wav"), "cannot read response" },
        { path ("stereo.wav"), "is not a response in the embedded format: " },
        { path ("early.wav"), "is not a response in the embedded format: left: " },
        { path ("nan.wav"), "is not a response in the embedded format: left: samples that are not finite numbers" },
    };
    file ("out.wav").deleteFile();
    for (const auto& b : bad)
    {
        SCOPED_TRACE (b.response);
        const auto run = runRenderer ({ "--response", b.response, path ("stereo.wav"), path ("out.wav") });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains (b.message)) << run.output;
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line";
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// The output's extension and --bits choose what is written. Integer output
// is the float render rounded with TPDF dither at 16 and 24 bits: within
// 1.5 steps of it, and with the dither's error of about half a step rms
// (plain rounding would leave 0.29).
TEST_F (Renderer, WritesWavFlacAndAiffAtTheRequestedDepth)
{
    ASSERT_EQ (runRenderer ({ "--quiet", path ("stereo.wav"), path ("float.wav") }).exitCode, 0);
    const auto reference = readAudio (file ("float.wav"));

    struct Case { juce::StringArray options; const char* name; int bits; bool floatingPoint; bool dithered; };
    const Case cases[] {
        { {}, "default.wav", 32, true, false },
        { { "--bits", "16" }, "sixteen.wav", 16, false, true },
        { { "--bits", "24" }, "twentyfour.wav", 24, false, true },
        { { "--bits", "32" }, "thirtytwo.wav", 32, false, false },
        { {}, "default.flac", 24, false, true },
        { { "--bits", "16" }, "sixteen.flac", 16, false, true },
        { {}, "default.aiff", 24, false, true },
        { { "--bits", "16" }, "sixteen.aif", 16, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto arguments = c.options;
        arguments.addArray ({ "--quiet", path ("stereo.wav"), path (c.name) });
        const auto run = runRenderer (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        juce::AudioFormatManager formats;
        registerReadableFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file (c.name)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        EXPECT_EQ (reader->usesFloatingPointData, c.floatingPoint);
        ASSERT_EQ (reader->lengthInSamples, reference.getNumSamples());

        // Read independently too, by sox.
        const auto soxSees = runShell ("soxi -b " + quoted (path (c.name)));
        EXPECT_EQ (soxSees.exitCode, 0) << soxSees.output;
        EXPECT_EQ (soxSees.output.trim().getIntValue(), c.bits);

        juce::AudioBuffer<float> written (2, reference.getNumSamples());
        reader->read (&written, 0, written.getNumSamples(), 0, true, true);
        const auto step = std::ldexp (1.0, 1 - c.bits);
        double sumOfSquares = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < written.getNumSamples(); ++i)
                sumOfSquares += juce::square (((double) written.getSample (ch, i) - reference.getSample (ch, i)) / step);
        const auto rmsSteps = std::sqrt (sumOfSquares / (2.0 * written.getNumSamples()));

        if (c.floatingPoint)
            EXPECT_EQ (worstDifference (written, reference), 0.0);
        else if (c.dithered)
        {
            EXPECT_LE (worstDifference (written, reference), 1.5 * step + 1.0e-9);
            EXPECT_NEAR (rmsSteps, 0.5, 0.05);
        }
        else
            EXPECT_LE (worstDifference (written, reference), 1.0e-7) << "32-bit integers hold a float's precision";
    }

    // Mono 24-bit with an odd number of frames: the data chunk gets its pad
    // byte and the file still reads.
    ASSERT_EQ (runRenderer ({ "--quiet", "--bits", "24", path ("mono.aiff"), path ("odd.wav") }).exitCode, 0);
    EXPECT_EQ (file ("odd.wav").getSize() % 2, 0);
    EXPECT_EQ (readAudio (file ("odd.wav")).getNumSamples(), mono.getNumSamples());
}

// "-" reads a WAV stream from a pipe, with a streaming writer's placeholder
// sizes in its header, and writes one to standard output: the same audio
// as from and to files.
TEST_F (Renderer, ReadsAndWritesPipes)
{
    ASSERT_EQ (runRenderer ({ "--quiet", path ("stereo.wav"), path ("fromfile.wav") }).exitCode, 0);
    juce::MemoryBlock fromFile;
    file ("fromfile.wav").loadFileAsData (fromFile);

    const auto renderer = quoted (QS_RENDER_BINARY), in = quoted (path ("stereo.wav"));
    struct Case { const char* label; juce::String commandLine; };
    const Case cases[] {
        { "sox into the renderer", "sox " + in + " -t wav - | " + renderer + " --quiet - " + quoted (path ("piped.wav")) },
        { "renderer into a pipe", renderer + " --quiet " + in + " - | cat > " + quoted (path ("piped.wav")) },
        { "both", "cat " + in + " | " + renderer + " --quiet - - | cat > " + quoted (path ("piped.wav")) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        file ("piped.wav").deleteFile();
        const auto run = runShell ("set -e; " + c.commandLine);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock piped;
        file ("piped.wav").loadFileAsData (piped);
        EXPECT_TRUE (piped == fromFile) << piped.getSize() << " bytes against " << fromFile.getSize();
    }
}

#pragma once

#include "AudioFormatWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Driving the command-line tools as a user would, and the audio files they
// read and write.
namespace toolruns
{
struct Run
{
    int exitCode;
    juce::String output;
};

// The tool's exit code and what it printed on stderr (and stdout, when
// asked for).
inline Run runTool (const juce::String& binary, const juce::StringArray& arguments,
                    int streams = juce::ChildProcess::wantStdErr)
{
    juce::StringArray command { binary };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, streams))
        return { -1, "could not start" };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    return { (int) process.getExitCode(), output };
}

// Starts a tool with the given standard streams (-1 keeps the test's own)
// and extra environment, as a shell would; its process id, or -1.
inline pid_t spawnTool (const juce::String& binary, const std::vector<std::string>& arguments, int in = -1, int out = -1,
                        int err = -1, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<std::string> strings { binary.toStdString() };
    strings.insert (strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    std::vector<std::string> environment (extraEnvironment);
    for (auto** e = environ; *e != nullptr; ++e)
        environment.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& s : environment)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const int targets[] { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO };
    const int sources[] { in, out, err };
    for (int i = 0; i < 3; ++i)
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2 (&actions, sources[i], targets[i]);
    pid_t pid = 0;
    const auto started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return started == 0 ? pid : -1;
}

struct StoppedRun
{
    bool partialSeen = false;
    int status = 0; // as waitpid gives it
    juce::String output; // stdout and stderr
};

/* Runs a tool and sends it `signal` the moment the hidden partial file of
   `target` (".NAME.partial-*") is created beside it, then waits for the
   tool to end. inotify reports the creation and a pidfd the tool's end, so
   nothing sleeps: the signal follows the creation at once instead of after
   a guessed delay. A tool that ends without making the partial file is not
   signalled (partialSeen stays false). */
inline StoppedRun stopWhenPartialFileAppears (const juce::String& binary, const std::vector<std::string>& arguments,
                                              const juce::File& target, int signal)
{
    StoppedRun run;
    int output[2];
    if (pipe2 (output, O_CLOEXEC) != 0)
        return run;
    const auto watch = inotify_init1 (IN_CLOEXEC);
    const auto watching = watch >= 0 && inotify_add_watch (watch, target.getParentDirectory().getFullPathName().toRawUTF8(), IN_CREATE) >= 0;
    const auto pid = watching ? spawnTool (binary, arguments, -1, output[1], output[1]) : -1;
    ::close (output[1]);
    const auto ended = pid > 0 ? (int) syscall (SYS_pidfd_open, pid, 0) : -1;

    const auto prefix = "." + target.getFileName() + ".partial-";
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (! run.partialSeen && ended >= 0)
    {
        pollfd waiting[] { { watch, POLLIN, 0 }, { ended, POLLIN, 0 } };
        const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
        if (left <= 0 || poll (waiting, 2, left) <= 0 || (waiting[0].revents & POLLIN) == 0)
            break;
        alignas (inotify_event) char events[4096];
        const auto got = ::read (watch, events, sizeof (events));
        for (auto at = events; got > 0 && at < events + got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (at);
            if (event->len > 0 && juce::String (event->name).startsWith (prefix))
                run.partialSeen = true;
            at += sizeof (inotify_event) + event->len;
        }
    }
    if (pid > 0)
    {
        kill (pid, run.partialSeen ? signal : SIGKILL);
        waitpid (pid, &run.status, 0);
    }
    char chunk[4096];
    for (ssize_t got; (got = ::read (output[0], chunk, sizeof (chunk))) > 0;)
        run.output += juce::String::fromUTF8 (chunk, (int) got);
    for (const auto descriptor : { watch, output[0], ended })
        if (descriptor >= 0)
            ::close (descriptor);
    return run;
}

// How a stopped run ended, for a failure's message.
inline std::string describeEnd (const StoppedRun& run)
{
    if (WIFSIGNALED (run.status))
        return "died of " + std::string (strsignal (WTERMSIG (run.status)));
    return "exited with " + std::to_string (WEXITSTATUS (run.status)) + ": " + run.output.toStdString();
}

// Every name in a folder, hidden ones too, sorted and joined by ", ":
// what a run left there, readable in a failure's message.
inline std::string namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
        names.add (entry.getFileName());
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.add (entry.getFileName());
    names.sort (false);
    return names.joinIntoString (", ").toStdString();
}

inline void writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    const auto writer = createAudioFormatWriter (format, stream, rate, audio.getNumChannels(), bits);
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    if (rate != nullptr)
        *rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
}

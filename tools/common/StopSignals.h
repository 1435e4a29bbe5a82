#pragma once

#include <csignal>

/* How both tools stop on Ctrl-C, kill, a closed terminal or a reader that
   went away (SIGINT, SIGTERM, SIGHUP, SIGPIPE): the handler only notes the
   signal. The work asks stopRequested() between its steps and gives up as
   after any failure, which removes what it made on the way out; the tool
   then dies of the signal, so that the shell sees it and a loop over files
   stops there too. */
namespace stopsignals
{
// Without SA_RESTART, so a read from a pipe that waits returns and the work
// can notice the request; a write to a closed pipe fails with EPIPE instead
// of killing the process before it has cleaned up.
void catchStopSignals();

bool stopRequested();

// Dies of the signal that asked the stop, if one did; returns otherwise.
void dieIfStopRequested();

/* While one lives, the calling thread holds the stop signals back, and so
   do the threads it starts meanwhile (an audio device's), for good: the
   signals then always reach the thread that made it, never a device's
   thread, whose wait they would cut short. One that came meanwhile is
   noted as this is destroyed. */
class ScopedKeptFromNewThreads
{
public:
    ScopedKeptFromNewThreads();
    ~ScopedKeptFromNewThreads();

    ScopedKeptFromNewThreads (const ScopedKeptFromNewThreads&) = delete;
    ScopedKeptFromNewThreads& operator= (const ScopedKeptFromNewThreads&) = delete;

private:
    sigset_t previous;
};
}

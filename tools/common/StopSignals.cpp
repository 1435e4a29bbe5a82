/*
 * Notes the first stop signal in a flag and later lets the process die of that same signal. The
 * handler just writes the flag; ordinary code polls it through stopRequested and calls
 * dieIfStopRequested once its own cleaning up is done.
 */
#include "StopSignals.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace
{
constexpr int stopSignals[] { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

// The signal that asked the stop, or 0. Only written by the handler.
volatile std::sig_atomic_t stopSignal = 0;

void requestStop (int signal)
{
    // A later signal does not replace the first: after SIGINT and then SIGTERM, the process dies
    // of SIGINT.
    if (stopSignal == 0)
        stopSignal = signal;
}
}

namespace stopsignals
{
void catchStopSignals()
{
    for (const auto signal : stopSignals)
    {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset (&action.sa_mask);
        sigaction (signal, &action, nullptr);
    }
}

bool stopRequested() { return stopSignal != 0; }

void dieIfStopRequested()
{
    const int signal = stopSignal;
    if (signal == 0)
        return;
    // With the handler still in place, raise would only note the signal again, and blocked it
    // would stay pending. So the default action is restored and the signal unblocked first.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    sigaction (signal, &action, nullptr);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    sigprocmask (SIG_UNBLOCK, &only, nullptr);
    raise (signal);
    // Only if the signal's default action did not end the process.
    _exit (128 + signal);
}

ScopedKeptFromNewThreads::ScopedKeptFromNewThreads()
{
    sigset_t held;
    sigemptyset (&held);
    for (const auto signal : stopSignals)
        sigaddset (&held, signal);
    pthread_sigmask (SIG_BLOCK, &held, &previous);
}

ScopedKeptFromNewThreads::~ScopedKeptFromNewThreads() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
}

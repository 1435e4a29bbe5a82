/*
 * Preloaded into Ardour's programs by test_ardour.sh (LD_PRELOAD). When a
 * fatal signal arrives, it writes the receiving thread's stack to standard
 * error, each frame with the file it comes from, between the lines
 * "@@backtrace SIGNAL" and "@@end", then lets the signal end the process as
 * it would have. The test reads it to tell a crash in the plug-in's code
 * from one in Ardour's; a hung program is sent SIGABRT to say where it waits.
 *
 * Ardour 7.3 installs no handlers for these signals, and a debugger would
 * change its timing enough to make its export hang far more often.
 *
 * The handler only makes async-signal-safe calls. The unwinder is loaded
 * before any crash: loading it then would allocate from a heap that may be
 * what broke.
 */

#define _GNU_SOURCE

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static const int fatal_signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

static void write_text (const char* text)
{
	ssize_t unused = write (STDERR_FILENO, text, strlen (text));
	(void) unused;
}

static void write_number (long value)
{
	char digits[24];
	int at = (int) sizeof digits;
	digits[--at] = '\0';
	do {
		digits[--at] = (char) ('0' + value % 10);
		value /= 10;
	} while (value > 0 && at > 0);
	write_text (digits + at);
}

static void report (int signal_number)
{
	void* frames[128];
	const int count = backtrace (frames, (int) (sizeof frames / sizeof frames[0]));

	write_text ("\n@@backtrace ");
	write_number (signal_number);
	write_text (" thread ");
	write_number ((long) gettid ());
	write_text ("\n");
	backtrace_symbols_fd (frames, count, STDERR_FILENO);
	write_text ("@@end\n");

	/* The handler was reset on entry (SA_RESETHAND): the signal now takes
	 * its default course and the exit status tells which one it was. */
	raise (signal_number);
}

__attribute__ ((constructor)) static void install (void)
{
	void* warm_up[1];
	backtrace (warm_up, 1);

	struct sigaction action;
	memset (&action, 0, sizeof action);
	action.sa_handler = report;
	action.sa_flags = (int) (SA_RESETHAND | SA_NODEFER);
	sigemptyset (&action.sa_mask);
	for (size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
		sigaction (fatal_signals[i], &action, NULL);
}

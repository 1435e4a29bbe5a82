/* A stand-in recorder for the measuring tool's tests: a JACK client that
 * passes its two inputs to its two outputs with a gain and, if asked, white
 * noise added, as a recorder driven too hard or too softly would. On
 * SIGUSR1 its next cycle takes far longer than a period, as a client that
 * misses its deadline does, so the server reports an xrun.
 *
 * Usage: jack_level_stage [-n NAME] [-g DB] [-N DBFS]
 *   -n NAME  client name (default level-stage), ports in_1, in_2, out_1, out_2
 *   -g DB    gain (default 0)
 *   -N DBFS  white noise added to each output, RMS (default none)
 * Runs until SIGTERM or SIGINT, or the server goes away. */

#define _POSIX_C_SOURCE 200809L

#include <jack/jack.h>

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define USAGE "usage: jack_level_stage [-n NAME] [-g DB] [-N DBFS]"

static jack_port_t *inputs[2], *outputs[2];
static float gain = 1.0f, noise_rms = 0.0f;
static uint32_t noise_state = 20240611u;
static volatile sig_atomic_t stall_requested, stop_requested;
static atomic_int server_gone;

static void fail(const char *message)
{
    fprintf(stderr, "jack_level_stage: %s\n", message);
    exit(1);
}

static void sleep_seconds(double seconds)
{
    struct timespec ts = { (time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9) };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stop_requested)
        ;
}

/* Uniform noise of the given RMS, from a fixed seed: the same every run. */
static float next_noise(void)
{
    noise_state = noise_state * 1664525u + 1013904223u;
    return noise_rms * sqrtf(12.0f) * ((float)(noise_state >> 8) / 16777216.0f - 0.5f);
}

static int process(jack_nframes_t n, void *unused)
{
    (void)unused;
    for (int c = 0; c < 2; ++c)
    {
        const float *in = jack_port_get_buffer(inputs[c], n);
        float *out = jack_port_get_buffer(outputs[c], n);
        for (jack_nframes_t i = 0; i < n; ++i)
            out[i] = gain * in[i] + (noise_rms > 0.0f ? next_noise() : 0.0f);
    }
    if (stall_requested)
    {
        stall_requested = 0;
        /* Several periods late: no server takes that for punctual. */
        sleep_seconds(0.25);
    }
    return 0;
}

static void on_shutdown(void *unused)
{
    (void)unused;
    atomic_store(&server_gone, 1);
}

static void on_signal(int number)
{
    if (number == SIGUSR1)
        stall_requested = 1;
    else
        stop_requested = 1;
}

int main(int argc, char **argv)
{
    const char *name = "level-stage";
    int option;
    while ((option = getopt(argc, argv, "n:g:N:")) != -1)
    {
        switch (option)
        {
        case 'n': name = optarg; break;
        case 'g': gain = powf(10.0f, (float)atof(optarg) / 20.0f); break;
        case 'N': noise_rms = powf(10.0f, (float)atof(optarg) / 20.0f); break;
        default: fail(USAGE);
        }
    }
    if (optind != argc)
        fail(USAGE);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    jack_status_t status;
    jack_client_t *client = jack_client_open(name, JackNoStartServer | JackUseExactName, &status);
    if (!client)
        fail("cannot connect to the JACK server");
    const char *names[2][2] = { { "in_1", "in_2" }, { "out_1", "out_2" } };
    for (int c = 0; c < 2; ++c)
    {
        inputs[c] = jack_port_register(client, names[0][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        outputs[c] = jack_port_register(client, names[1][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!inputs[c] || !outputs[c])
            fail("cannot register ports");
    }
    jack_set_process_callback(client, process, NULL);
    jack_on_shutdown(client, on_shutdown, NULL);
    if (jack_activate(client) != 0)
        fail("cannot activate the client");

    while (!stop_requested && !atomic_load(&server_gone))
        sleep_seconds(0.05);
    if (!atomic_load(&server_gone))
    {
        jack_deactivate(client);
        jack_client_close(client);
    }
    return 0;
}

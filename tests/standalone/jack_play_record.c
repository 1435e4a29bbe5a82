/* A JACK client for end-to-end tests: feeds a mono WAV file into another
 * client's input port(s) and records that client's output port(s) over the
 * very same process cycles, so sample i of the recording answers sample i
 * of the signal after the round trip through the server and the target.
 *
 * Usage: jack_play_record [options] TARGET_CLIENT INPUT.wav OUTPUT.wav
 *   -c N    channels: feed the target's first N inputs, record its first
 *           N outputs (1 or 2, default 1)
 *   -s SEC  settle time after connecting, before playing (default 1)
 *   -t SEC  give up after this long (default 30)
 *   -n NAME our own client name (default jack_play_record)
 *   -i PORT, -o PORT  the target's input/output port to use instead of
 *           its first ones, by short name ("in_2"); once per channel
 * INPUT: mono WAV, 32-bit float or 16-bit PCM, at the server's rate.
 * OUTPUT: 32-bit float WAV, N channels, as many frames as INPUT.
 * Exit status: 0 done, 1 error, 3 the server reported an xrun while
 * recording (the recording is written but may have a gap). */

#define _POSIX_C_SOURCE 200809L

#include <jack/jack.h>

#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_CHANNELS 2
#define USAGE "usage: jack_play_record [-c N] [-s SEC] [-t SEC] [-n NAME] [-i PORT]... [-o PORT]... " \
              "TARGET_CLIENT INPUT.wav OUTPUT.wav"

static jack_port_t *play_port;
static jack_port_t *record_ports[MAX_CHANNELS];
static int num_channels = 1;
static float *signal_frames;
static float *recorded_frames; /* interleaved */
static size_t total_frames;
static size_t position; /* touched by the process thread only */
static atomic_size_t frames_done;
static atomic_int armed, finished, server_gone, xruns_while_running;

static void fail(const char *format, ...)
{
    va_list args;
    fputs("jack_play_record: ", stderr);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

static void sleep_seconds(double seconds)
{
    struct timespec ts = { (time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9) };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static int process(jack_nframes_t n, void *unused)
{
    (void)unused;
    float *out = jack_port_get_buffer(play_port, n);
    const float *in[MAX_CHANNELS];
    for (int c = 0; c < num_channels; ++c)
        in[c] = jack_port_get_buffer(record_ports[c], n);

    if (!atomic_load(&armed) || atomic_load(&finished))
    {
        memset(out, 0, n * sizeof(float));
        return 0;
    }

    /* Playing and recording advance together: both start on the same cycle. */
    for (jack_nframes_t i = 0; i < n; ++i, ++position)
    {
        if (position >= total_frames)
        {
            out[i] = 0.0f;
            continue;
        }
        out[i] = signal_frames[position];
        for (int c = 0; c < num_channels; ++c)
            recorded_frames[position * (size_t)num_channels + (size_t)c] = in[c][i];
    }
    atomic_store(&frames_done, position < total_frames ? position : total_frames);
    if (position >= total_frames)
        atomic_store(&finished, 1);
    return 0;
}

static int on_xrun(void *unused)
{
    (void)unused;
    if (atomic_load(&armed) && !atomic_load(&finished))
        atomic_fetch_add(&xruns_while_running, 1);
    return 0;
}

static void on_shutdown(void *unused)
{
    (void)unused;
    atomic_store(&server_gone, 1);
}

/* --- WAV files ------------------------------------------------------------ */

static uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

static unsigned char *read_whole_file(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        fail("cannot open %s: %s", path, strerror(errno));
    size_t capacity = 1 << 16, used = 0;
    unsigned char *data = malloc(capacity);
    for (;;)
    {
        if (!data)
            fail("out of memory reading %s", path);
        used += fread(data + used, 1, capacity - used, f);
        if (used < capacity)
            break;
        capacity *= 2;
        data = realloc(data, capacity);
    }
    if (ferror(f))
        fail("cannot read %s", path);
    fclose(f);
    *size = used;
    return data;
}

static void read_mono_wav(const char *path, unsigned *rate)
{
    size_t size;
    unsigned char *data = read_whole_file(path, &size);
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0)
        fail("%s is not a WAV file", path);

    unsigned format = 0, channels = 0, bits = 0;
    const unsigned char *samples = NULL;
    size_t sample_bytes = 0;
    for (size_t at = 12; at + 8 <= size;)
    {
        size_t chunk = le32(data + at + 4);
        const unsigned char *body = data + at + 8;
        if (chunk > size - at - 8)
            chunk = size - at - 8; /* tolerate a truncated last chunk */
        if (memcmp(data + at, "fmt ", 4) == 0 && chunk >= 16)
        {
            format = le16(body);
            channels = le16(body + 2);
            *rate = le32(body + 4);
            bits = le16(body + 14);
            if (format == 0xFFFE && chunk >= 26)
                format = le16(body + 24); /* extensible: the sub-format's tag */
        }
        else if (memcmp(data + at, "data", 4) == 0)
        {
            samples = body;
            sample_bytes = chunk;
        }
        at += 8 + chunk + (chunk & 1);
    }
    if (!samples || channels == 0)
        fail("%s has no fmt or data chunk", path);
    if (channels != 1)
        fail("%s has %u channels; a mono signal is expected", path, channels);
    if (!(format == 3 && bits == 32) && !(format == 1 && bits == 16))
        fail("%s: only 32-bit float or 16-bit PCM is supported", path);

    total_frames = sample_bytes / (bits / 8);
    if (total_frames == 0)
        fail("%s holds no frames", path);
    signal_frames = malloc(total_frames * sizeof(float));
    if (!signal_frames)
        fail("out of memory");
    for (size_t i = 0; i < total_frames; ++i)
    {
        if (bits == 32)
        {
            uint32_t word = le32(samples + 4 * i);
            memcpy(&signal_frames[i], &word, sizeof word);
        }
        else
            signal_frames[i] = (float)(int16_t)le16(samples + 2 * i) / 32768.0f;
    }
    free(data);
}

static void put32(FILE *f, uint32_t v)
{
    unsigned char b[4] = { v & 255, v >> 8 & 255, v >> 16 & 255, v >> 24 & 255 };
    fwrite(b, 1, 4, f);
}

static void put16(FILE *f, uint16_t v)
{
    unsigned char b[2] = { v & 255, v >> 8 };
    fwrite(b, 1, 2, f);
}

static void write_float_wav(const char *path, unsigned rate)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        fail("cannot create %s: %s", path, strerror(errno));
    const uint32_t data_bytes = (uint32_t)(total_frames * (size_t)num_channels * 4);
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + data_bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 3);
    put16(f, (uint16_t)num_channels);
    put32(f, rate);
    put32(f, rate * (uint32_t)num_channels * 4);
    put16(f, (uint16_t)(num_channels * 4));
    put16(f, 32);
    fwrite("data", 1, 4, f);
    put32(f, data_bytes);
    for (size_t i = 0; i < total_frames * (size_t)num_channels; ++i)
    {
        uint32_t word;
        memcpy(&word, &recorded_frames[i], sizeof word);
        put32(f, word);
    }
    if (fclose(f) != 0)
        fail("cannot write %s", path);
}

/* --- ports ---------------------------------------------------------------- */

/* A regular expression matching exactly "CLIENT:" at the start of a port
 * name, whatever characters the client name holds. */
static char *client_pattern(const char *client)
{
    char *pattern = malloc(strlen(client) * 2 + 3), *p = pattern;
    if (!pattern)
        fail("out of memory");
    *p++ = '^';
    for (const char *s = client; *s; ++s)
    {
        if (strchr("\\^$.|?*+()[]{}", *s))
            *p++ = '\\';
        *p++ = *s;
    }
    *p++ = ':';
    *p = '\0';
    return pattern;
}

static size_t count_ports(const char **ports)
{
    size_t n = 0;
    while (ports && ports[n])
        ++n;
    return n;
}

static int connect_ports(jack_client_t *client, const char *from, const char *to)
{
    int result = jack_connect(client, from, to);
    return result == 0 || result == EEXIST;
}

static const char *named_inputs[MAX_CHANNELS], *named_outputs[MAX_CHANNELS];
static int num_named_inputs, num_named_outputs;

/* The target's ports for channel c: the ones named on the command line, or
 * else its c-th input and output in registration order. 0 while missing. */
static int find_target_ports(jack_client_t *client, const char *target, const char *pattern, int c,
                             char *input, char *output, size_t size)
{
    if (num_named_inputs > 0)
    {
        snprintf(input, size, "%s:%s", target, named_inputs[c]);
        snprintf(output, size, "%s:%s", target, named_outputs[c]);
        return jack_port_by_name(client, input) && jack_port_by_name(client, output);
    }
    const char **inputs = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    const char **outputs = jack_get_ports(client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const int found = count_ports(inputs) > (size_t)c && count_ports(outputs) > (size_t)c;
    if (found)
    {
        snprintf(input, size, "%s", inputs[c]);
        snprintf(output, size, "%s", outputs[c]);
    }
    jack_free(inputs);
    jack_free(outputs);
    return found;
}

int main(int argc, char **argv)
{
    double settle = 1.0, timeout = 30.0;
    const char *own_name = "jack_play_record";
    int option;
    while ((option = getopt(argc, argv, "c:s:t:n:i:o:")) != -1)
    {
        switch (option)
        {
        case 'c': num_channels = atoi(optarg); break;
        case 's': settle = atof(optarg); break;
        case 't': timeout = atof(optarg); break;
        case 'n': own_name = optarg; break;
        case 'i':
            if (num_named_inputs == MAX_CHANNELS)
                fail("too many -i options");
            named_inputs[num_named_inputs++] = optarg;
            break;
        case 'o':
            if (num_named_outputs == MAX_CHANNELS)
                fail("too many -o options");
            named_outputs[num_named_outputs++] = optarg;
            break;
        default: fail(USAGE);
        }
    }
    if (argc - optind != 3)
        fail(USAGE);
    if (num_channels < 1 || num_channels > MAX_CHANNELS)
        fail("-c must be 1 or 2");
    if ((num_named_inputs || num_named_outputs)
        && (num_named_inputs != num_channels || num_named_outputs != num_channels))
        fail("give one -i and one -o per channel (%d)", num_channels);
    const char *target = argv[optind], *input_path = argv[optind + 1], *output_path = argv[optind + 2];
    const double deadline = now_seconds() + timeout;

    unsigned file_rate = 0;
    read_mono_wav(input_path, &file_rate);
    recorded_frames = calloc(total_frames * (size_t)num_channels, sizeof(float));
    if (!recorded_frames)
        fail("out of memory");

    jack_status_t status;
    jack_client_t *client = jack_client_open(own_name, JackNoStartServer | JackUseExactName, &status);
    if (!client)
        fail("cannot connect to the JACK server (status 0x%x)", (unsigned)status);
    if (jack_get_sample_rate(client) != file_rate)
        fail("%s is at %u Hz but the server runs at %u Hz", input_path, file_rate, jack_get_sample_rate(client));

    play_port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    for (int c = 0; c < num_channels; ++c)
    {
        char name[16];
        snprintf(name, sizeof name, "in_%d", c + 1);
        record_ports[c] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    if (!play_port || !record_ports[num_channels - 1])
        fail("cannot register ports");
    jack_set_process_callback(client, process, NULL);
    jack_set_xrun_callback(client, on_xrun, NULL);
    jack_on_shutdown(client, on_shutdown, NULL);
    if (jack_activate(client) != 0)
        fail("cannot activate the client");

    /* The target registers its ports and activates when its audio device
     * opens, which may be a while after it starts: retry until then. */
    char *pattern = client_pattern(target);
    int connected = 0;
    while (!connected)
    {
        connected = 1;
        for (int c = 0; c < num_channels && connected; ++c)
        {
            char input[512], output[512];
            connected = find_target_ports(client, target, pattern, c, input, output, sizeof input)
                        && connect_ports(client, jack_port_name(play_port), input)
                        && connect_ports(client, output, jack_port_name(record_ports[c]));
        }
        if (atomic_load(&server_gone))
            fail("the JACK server went away");
        if (!connected)
        {
            if (now_seconds() > deadline)
                fail("timed out waiting for %d input and output port(s) of client '%s'", num_channels, target);
            sleep_seconds(0.05);
        }
    }
    free(pattern);

    sleep_seconds(settle);
    atomic_store(&armed, 1);
    while (!atomic_load(&finished))
    {
        if (atomic_load(&server_gone))
            fail("the JACK server went away while playing");
        if (now_seconds() > deadline)
            fail("timed out after %zu of %zu frames", atomic_load(&frames_done), total_frames);
        sleep_seconds(0.01);
    }

    jack_deactivate(client);
    jack_client_close(client);
    write_float_wav(output_path, file_rate);
    const int xruns = atomic_load(&xruns_while_running);
    if (xruns > 0)
    {
        fprintf(stderr, "jack_play_record: %d xrun(s) while recording\n", xruns);
        return 3;
    }
    return 0;
}

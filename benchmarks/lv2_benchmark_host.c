/*
 * A benchmark LV2 host on lilv, sharing no code with the plug-in or its
 * framework, so an LV2 plug-in's CPU and memory cost is measured the way
 * hosts drive it, and any LV2 plug-in can be measured beside it.
 *
 *   lv2_benchmark_host run  [-r RUN] [-a ANNOUNCED] [-t SECONDS] [COMMON] URI
 *   lv2_benchmark_host idle [-n N] [-r RUN] [-a ANNOUNCED] [-t SECONDS] [COMMON] URI
 *   lv2_benchmark_host live [-n N] [-r RUN] [-a ANNOUNCED] [-t SECONDS] [COMMON] URI
 *
 *   COMMON: [-s RATE] [-c SYMBOL=VALUE]... [-p PROPERTY=PATH]...
 *           [-w SYMBOL=VALUE | -w SYMBOL>VALUE]... [-W TIMEOUT]
 *
 * run:  one instance processes SECONDS (default 10) of stereo white noise
 *       in blocks of RUN samples (default 256) as fast as it goes, as an
 *       audio editor applying an effect does.
 * idle: N instances (default 1) each process one block, then nothing for
 *       SECONDS (default 20): what the plug-in costs while a session is open
 *       and stopped.
 * live: N instances on this thread, one block of RUN samples through each
 *       every period, paced to real time for SECONDS (default 10), as an
 *       audio interface's callback drives them. N = 0 measures the pacing
 *       alone, to tell the host's share of the figures from the plug-in's.
 *
 * The plug-in is told bufsz:maxBlockLength = ANNOUNCED (default RUN),
 * minBlockLength 1 and nominalBlockLength RUN, at RATE (default 48000).
 * Control inputs get their lv2:default unless -c sets them. -p sends a
 * patch:Set of an atom:Path property on the control atom input in the first
 * block; PROPERTY is the part of a patch:writable URI after the last ':', '#'
 * or '/', or a full URI, sent even where the plug-in's data does not list it. -w holds every instance back, running blocks of silence, until its
 * control output SYMBOL equals VALUE (or exceeds it), e.g. until a file the
 * plug-in loads on its worker thread is in use; -W gives up after TIMEOUT
 * seconds (default 60). Plug-ins are looked up on LV2_PATH.
 *
 * Prints one line of key=value pairs on standard output (times in µs, CPU as
 * a percentage of one core, memory in KiB) and a short summary on standard
 * error. Thread-grouped keys read KEY[THREAD NAME]=VALUE; the host's own
 * threads are host-main and host-worker, and a plug-in thread that never
 * named itself (and so carries its creator's name) is plugin-unnamed.
 */

#define _GNU_SOURCE /* gettid, pthread_setname_np, strndup */

#include "helpers/lv2host.h"
#include "helpers/urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#define MAX_SETTINGS 64
#define MAX_THREADS 4096
/* Hosts hand out far more than one block of messages needs; a plug-in that
   asks for more through rsz:minimumSize gets what it asks for. */
#define MIN_ATOM_CAPACITY 8192
#define REQUEST_QUEUE_BYTES (256u * 1024u)
#define RESPONSE_QUEUE_BYTES (64u * 1024u)

const char lv2host_program[] = "lv2_benchmark_host";

static _Noreturn void usage_error(const char* message)
{
    lv2host_usage_error(message,
                        "\nusage: lv2_benchmark_host run|idle|live [-n N] [-r RUN] [-a ANNOUNCED] [-t SECONDS] [-s RATE]\n"
                        "       [-c SYMBOL=VALUE]... [-p PROPERTY=PATH]... [-w SYMBOL=VALUE|-w SYMBOL>VALUE]... "
                        "[-W TIMEOUT] URI");
}

/* 64-byte alignment so no plug-in pays for a misaligned vector load. */
static float* audio_buffer(size_t frames) { return lv2host_aligned_calloc(64, frames * sizeof(float)); }

/* ---- clocks and threads ----------------------------------------------------- */

static double clock_seconds(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* The host's threads are told apart from the plug-ins' by id: a thread
   carries its creator's name until it sets its own. */
static atomic_long worker_tid;

/* Thread names are the plug-ins' own, so anything outside a plain set is
   replaced to keep the output one parseable line. */
static void sanitize_name(char* name)
{
    size_t length = strcspn(name, "\n");
    name[length] = '\0';
    for (char* c = name; *c != '\0'; ++c)
        if (!isalnum((unsigned char)*c) && *c != '-' && *c != '_' && *c != '.' && *c != ':')
            *c = '_';
    if (name[0] == '\0')
        strcpy(name, "_");
}

/* The process's threads, named so the host's are told from the plug-ins'. */
static size_t sample_threads(Lv2HostThread* samples, size_t capacity)
{
    const long count = lv2host_sample_threads(samples, capacity);
    for (long i = 0; i < count; ++i) {
        Lv2HostThread* sample = &samples[i];
        sanitize_name(sample->name);
        if (sample->tid == (long)getpid())
            strcpy(sample->name, "host-main");
        else if (sample->tid == atomic_load(&worker_tid))
            strcpy(sample->name, "host-worker");
        else if (strcmp(sample->name, "host-main") == 0 || strcmp(sample->name, "host-worker") == 0)
            strcpy(sample->name, "plugin-unnamed");
    }
    return count < 0 ? 0 : (size_t)count;
}

/* ---- statistics ------------------------------------------------------------ */

static int compare_doubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

typedef struct {
    double mean, median, p999, max;
    size_t over;
} CallStats;

/* Nearest-rank percentiles, so every figure is a call that really happened. */
static CallStats call_stats(double* seconds, size_t count, double period)
{
    CallStats stats = { 0, 0, 0, 0, 0 };
    if (count == 0)
        return stats;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        sum += seconds[i];
        stats.over += seconds[i] > period;
    }
    qsort(seconds, count, sizeof(double), compare_doubles);
    const size_t median_rank = (size_t)ceil(0.5 * (double)count);
    const size_t p999_rank = (size_t)ceil(0.999 * (double)count);
    stats.mean = sum / (double)count * 1e6;
    stats.median = seconds[median_rank > 0 ? median_rank - 1 : 0] * 1e6;
    stats.p999 = seconds[p999_rank > 0 ? p999_rank - 1 : 0] * 1e6;
    stats.max = seconds[count - 1] * 1e6;
    return stats;
}

/* ---- state:mapPath ---------------------------------------------------------- */

/* Paths are handed over as they are: a benchmark has no session folder to
   make them relative to. */
static char* abstract_path(LV2_State_Map_Path_Handle handle, const char* absolute)
{
    (void)handle;
    return strdup(absolute);
}

static char* absolute_path(LV2_State_Map_Path_Handle handle, const char* abstract)
{
    (void)handle;
    if (abstract[0] == '/')
        return strdup(abstract);
    char* folder = getcwd(NULL, 0);
    if (folder == NULL)
        return strdup(abstract);
    char* joined = malloc(strlen(folder) + strlen(abstract) + 2);
    if (joined != NULL)
        sprintf(joined, "%s/%s", folder, abstract);
    free(folder);
    return joined;
}

static void free_path(LV2_State_Free_Path_Handle handle, char* path)
{
    (void)handle;
    free(path);
}

/* ---- worker ----------------------------------------------------------------- */

/* A byte ring of length-prefixed records. A lock rather than a lock-free
   ring: the audio thread takes it only when a plug-in schedules work or a
   reply is waiting (the counter is read without it), and holds it for a
   copy. */
typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t ready;
    uint8_t* bytes;
    uint32_t capacity, read, used;
    atomic_uint records;
} Queue;

static void queue_init(Queue* queue, uint32_t capacity)
{
    pthread_mutex_init(&queue->lock, NULL);
    pthread_cond_init(&queue->ready, NULL);
    queue->bytes = malloc(capacity);
    if (queue->bytes == NULL)
        lv2host_fail("out of memory");
    queue->capacity = capacity;
    queue->read = queue->used = 0;
    atomic_init(&queue->records, 0);
}

static void ring_copy_in(Queue* queue, const void* data, uint32_t size)
{
    if (size == 0)
        return; /* an empty tag or reply may come as a null pointer */
    const uint32_t at = (queue->read + queue->used) % queue->capacity;
    const uint32_t first = size < queue->capacity - at ? size : queue->capacity - at;
    memcpy(queue->bytes + at, data, first);
    memcpy(queue->bytes, (const uint8_t*)data + first, size - first);
    queue->used += size;
}

static void ring_copy_out(Queue* queue, void* data, uint32_t size)
{
    const uint32_t first = size < queue->capacity - queue->read ? size : queue->capacity - queue->read;
    memcpy(data, queue->bytes + queue->read, first);
    memcpy((uint8_t*)data + first, queue->bytes, size - first);
    queue->read = (queue->read + size) % queue->capacity;
    queue->used -= size;
}

/* One record: a header (an optional tag) and the payload. */
static int queue_push(Queue* queue, const void* tag, uint32_t tag_size, const void* data, uint32_t size)
{
    const uint32_t total = tag_size + size;
    pthread_mutex_lock(&queue->lock);
    if (queue->capacity - queue->used < total + (uint32_t)sizeof total) {
        pthread_mutex_unlock(&queue->lock);
        return 0;
    }
    ring_copy_in(queue, &total, sizeof total);
    ring_copy_in(queue, tag, tag_size);
    ring_copy_in(queue, data, size);
    atomic_fetch_add(&queue->records, 1);
    pthread_cond_signal(&queue->ready);
    pthread_mutex_unlock(&queue->lock);
    return 1;
}

/* Takes the oldest record into record (capacity bytes); returns its size. */
static uint32_t queue_pop(Queue* queue, void* record, uint32_t capacity)
{
    uint32_t total = 0;
    pthread_mutex_lock(&queue->lock);
    if (queue->used > 0) {
        ring_copy_out(queue, &total, sizeof total);
        if (total > capacity)
            lv2host_fail("a worker message of %u bytes outgrew the host's buffer", total);
        ring_copy_out(queue, record, total);
        atomic_fetch_sub(&queue->records, 1);
    }
    pthread_mutex_unlock(&queue->lock);
    return total;
}

/* ---- ports and instances ------------------------------------------------------ */

typedef struct {
    Lv2HostPortKind kind;
    float control;
    float* buffer; /* audio ports, and dummies for port types this host does not know */
    LV2_Atom_Sequence* atom;
    uint32_t atom_capacity;
} Port;

typedef struct Instance {
    LilvInstance* lilv;
    Port* ports;
    const LV2_Worker_Interface* worker;
    LV2_Worker_Schedule schedule;
    LV2_Feature schedule_feature;
    const LV2_Feature* features[16];
    Queue* requests;
    Queue responses;
    size_t host_bytes; /* what this host allocated for the instance */
} Instance;

typedef struct {
    const char* name;  /* a port's symbol, or -p's property */
    double value;
    uint32_t port;
    char relation;     /* '=' or '>' for -w */
    LV2_URID property; /* -p's property, once resolved */
    const char* path;  /* -p's value */
} Setting;

typedef struct {
    Lv2HostWorld lv2; /* its ports' control_in is where -p's messages go */
    LV2_State_Map_Path map_path;
    LV2_State_Free_Path free_path;
    LV2_Feature map_path_feature, free_path_feature;
    double rate;
    uint32_t run_block;

    Setting controls[MAX_SETTINGS], waits[MAX_SETTINGS], paths[MAX_SETTINGS];
    size_t num_controls, num_waits, num_paths;
    double wait_timeout;

    int has_worker;
    Queue requests;
    pthread_t worker_thread;
    int worker_running;
} Host;

static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    Instance* instance = handle;
    /* One worker thread serves every instance (they run on one thread, so
       their work would not overlap in a host either), so the record says
       whose work it is. */
    return queue_push(instance->requests, &instance, sizeof instance, data, size) ? LV2_WORKER_SUCCESS
                                                                                 : LV2_WORKER_ERR_NO_SPACE;
}

static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    Instance* instance = handle;
    return queue_push(&instance->responses, NULL, 0, data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

static void* worker_main(void* argument)
{
    Host* host = argument;
    pthread_setname_np(pthread_self(), "host-worker");
    atomic_store(&worker_tid, (long)gettid());
    uint8_t* record = malloc(REQUEST_QUEUE_BYTES);
    if (record == NULL)
        lv2host_fail("out of memory");
    for (;;) {
        pthread_mutex_lock(&host->requests.lock);
        while (host->requests.used == 0 && host->worker_running)
            pthread_cond_wait(&host->requests.ready, &host->requests.lock);
        const int stop = host->requests.used == 0 && !host->worker_running;
        pthread_mutex_unlock(&host->requests.lock);
        if (stop)
            break;
        const uint32_t size = queue_pop(&host->requests, record, REQUEST_QUEUE_BYTES);
        if (size < sizeof(Instance*))
            continue;
        Instance* instance;
        memcpy(&instance, record, sizeof instance);
        instance->worker->work(lilv_instance_get_handle(instance->lilv), respond, instance,
                               size - (uint32_t)sizeof instance, record + sizeof instance);
    }
    free(record);
    return NULL;
}

static void deliver_responses(Instance* instance, uint8_t* record, uint32_t capacity)
{
    while (atomic_load_explicit(&instance->responses.records, memory_order_acquire) > 0) {
        const uint32_t size = queue_pop(&instance->responses, record, capacity);
        instance->worker->work_response(lilv_instance_get_handle(instance->lilv), size, record);
    }
}

/* ---- plug-in description ------------------------------------------------------- */

static uint32_t find_port(Host* host, const char* symbol, Lv2HostPortKind kind, const char* option)
{
    const uint32_t index = lv2host_port_by_symbol(&host->lv2.ports, symbol);
    if (index == UINT32_MAX)
        lv2host_fail("%s: the plug-in has no port '%s'", option, symbol);
    if (host->lv2.ports.ports[index].kind != kind)
        lv2host_fail("%s: port '%s' is not a control %s", option, symbol,
                     kind == LV2HOST_CONTROL_IN ? "input" : "output");
    return index;
}

static LV2_URID find_path_property(Host* host, const char* name)
{
    LV2_URID found = 0;
    LilvNode* property = lv2host_find_writable(host->lv2.world, host->lv2.plugin, name, 0);
    if (property != NULL) {
        LilvNode* range = lilv_new_uri(host->lv2.world, "http://www.w3.org/2000/01/rdf-schema#range");
        LilvNode* type = lilv_world_get(host->lv2.world, property, range, NULL);
        if (type == NULL || !lilv_node_is_uri(type) || strcmp(lilv_node_as_uri(type), LV2_ATOM__Path) != 0)
            lv2host_fail("-p: property '%s' is not an atom:Path", name);
        found = map_uri(&host->lv2.table, lilv_node_as_uri(property));
        lilv_node_free(type);
        lilv_node_free(range);
        lilv_node_free(property);
    }
    /* A full URI goes out as given even when the plug-in's data does not
       list it: a plug-in's data can name a property other than the one its
       code listens for, and then only the code's URI works. */
    if (found == 0 && strstr(name, "://") != NULL)
        found = map_uri(&host->lv2.table, name);
    if (found == 0)
        lv2host_fail("-p: the plug-in has no writable property '%s'", name);
    return found;
}

/* Without a default the minimum is the plug-in's own choice of a safe
   value; without either, 0. */
static float control_default(const Lv2HostPort* port)
{
    if (!isnan(port->default_value))
        return (float)port->default_value;
    return isinf(port->minimum) ? 0.0f : (float)port->minimum;
}

static void check_required_features(Host* host)
{
    /* Every host offers hardRTCapable and isLive, with or without a
       feature struct. The worker's schedule comes last, so without a
       worker the list ends before it. */
    const char* provided[] = {
        LV2_STATE__mapPath, LV2_STATE__freePath, LV2_CORE__hardRTCapable, LV2_CORE__isLive,
        host->has_worker ? LV2_WORKER__schedule : NULL, NULL,
    };
    lv2host_require_features(&host->lv2, provided);
}

static void offer_features(Host* host, double rate, uint32_t run_block, uint32_t announced)
{
    lv2host_offer_block_options(&host->lv2, announced, run_block, rate, 0);
    host->map_path = (LV2_State_Map_Path){ NULL, abstract_path, absolute_path };
    host->free_path = (LV2_State_Free_Path){ NULL, free_path };
    host->map_path_feature = (LV2_Feature){ LV2_STATE__mapPath, &host->map_path };
    host->free_path_feature = (LV2_Feature){ LV2_STATE__freePath, &host->free_path };
}

/* A plug-in with a worker interface gets a worker thread, as in every host
   that offers work:schedule: its file loads then run beside the audio, as
   they would in a session. */
static int wants_worker(Host* host)
{
    LilvNode* worker_interface = lilv_new_uri(host->lv2.world, LV2_WORKER__interface);
    const int wants = lilv_plugin_has_extension_data(host->lv2.plugin, worker_interface);
    lilv_node_free(worker_interface);
    return wants;
}

static void start_worker(Host* host)
{
    queue_init(&host->requests, REQUEST_QUEUE_BYTES);
    host->worker_running = 1;
    if (pthread_create(&host->worker_thread, NULL, worker_main, host) != 0)
        lv2host_fail("cannot start the worker thread");
}

static void host_init(Host* host, const char* uri, double rate, uint32_t run_block, uint32_t announced)
{
    lv2host_open(&host->lv2, uri, MIN_ATOM_CAPACITY);
    host->rate = rate;
    host->run_block = run_block;
    offer_features(host, rate, run_block, announced);
    host->has_worker = wants_worker(host);
    check_required_features(host);
    lv2host_require_audio(&host->lv2.ports);
    if (host->has_worker)
        start_worker(host);
}

static void host_stop_worker(Host* host)
{
    if (!host->has_worker)
        return;
    pthread_mutex_lock(&host->requests.lock);
    host->worker_running = 0;
    pthread_cond_signal(&host->requests.ready);
    pthread_mutex_unlock(&host->requests.lock);
    pthread_join(host->worker_thread, NULL);
}

/* The host's features, and a worker schedule of the instance's own. */
static void offer_instance_features(Host* host, Instance* instance)
{
    size_t f = 0;
    instance->features[f++] = &host->lv2.map_feature;
    instance->features[f++] = &host->lv2.unmap_feature;
    instance->features[f++] = &host->lv2.options_feature;
    instance->features[f++] = &host->lv2.bounded_feature;
    instance->features[f++] = &host->map_path_feature;
    instance->features[f++] = &host->free_path_feature;
    if (host->has_worker) {
        instance->requests = &host->requests;
        instance->schedule = (LV2_Worker_Schedule){ instance, schedule_work };
        instance->schedule_feature = (LV2_Feature){ LV2_WORKER__schedule, &instance->schedule };
        instance->features[f++] = &instance->schedule_feature;
        queue_init(&instance->responses, RESPONSE_QUEUE_BYTES);
        instance->host_bytes += RESPONSE_QUEUE_BYTES;
    }
    instance->features[f] = NULL;
}

/* The memory of one port, connected; control inputs at their defaults. */
static void connect_new_port(Host* host, Instance* instance, uint32_t index)
{
    const Lv2HostPort* described = &host->lv2.ports.ports[index];
    Port* port = &instance->ports[index];
    port->kind = described->kind;
    void* data = NULL;
    switch (port->kind) {
    case LV2HOST_AUDIO_IN:
    case LV2HOST_AUDIO_OUT:
    case LV2HOST_UNKNOWN:
        /* A port type this host cannot feed (CV and the like) still gets
           memory to read and write, silent and large enough for a block. */
        port->buffer = audio_buffer(host->run_block);
        instance->host_bytes += host->run_block * sizeof(float);
        data = port->buffer;
        break;
    case LV2HOST_CONTROL_IN:
        port->control = control_default(described);
        data = &port->control;
        break;
    case LV2HOST_CONTROL_OUT:
        /* Not a number until the plug-in writes it, so -w never mistakes
           the host's own value for the plug-in's. */
        port->control = NAN;
        data = &port->control;
        break;
    case LV2HOST_ATOM_IN:
    case LV2HOST_ATOM_OUT:
        port->atom_capacity = described->atom_capacity;
        port->atom = lv2host_aligned_calloc(8, port->atom_capacity);
        instance->host_bytes += port->atom_capacity;
        data = port->atom;
        break;
    case LV2HOST_OPTIONAL: break;
    }
    lilv_instance_connect_port(instance->lilv, index, data);
}

static Instance* instance_new(Host* host)
{
    Instance* instance = lv2host_calloc(1, sizeof(Instance));
    instance->host_bytes = sizeof(Instance);
    offer_instance_features(host, instance);
    instance->lilv = lilv_plugin_instantiate(host->lv2.plugin, host->rate, instance->features);
    if (instance->lilv == NULL)
        lv2host_fail("cannot instantiate <%s>", lilv_node_as_uri(lilv_plugin_get_uri(host->lv2.plugin)));
    if (host->has_worker) {
        instance->worker = lilv_instance_get_extension_data(instance->lilv, LV2_WORKER__interface);
        if (instance->worker == NULL || instance->worker->work == NULL)
            lv2host_fail("the plug-in declares a worker interface but returns none");
    }

    instance->ports = lv2host_calloc(host->lv2.ports.count, sizeof(Port));
    instance->host_bytes += host->lv2.ports.count * sizeof(Port);
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
        connect_new_port(host, instance, p);
    for (size_t i = 0; i < host->num_controls; ++i)
        instance->ports[host->controls[i].port].control = (float)host->controls[i].value;
    return instance;
}

/* Every cycle the atom inputs get an empty sequence and the outputs their
   whole capacity back, as the port's owner must provide. */
static void reset_atom_ports(Host* host, Instance* instance)
{
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        Port* port = &instance->ports[p];
        if (port->kind == LV2HOST_ATOM_IN) {
            port->atom->atom.size = sizeof(LV2_Atom_Sequence_Body);
            port->atom->atom.type = host->lv2.urids.atom_Sequence;
            port->atom->body.unit = 0;
            port->atom->body.pad = 0;
        } else if (port->kind == LV2HOST_ATOM_OUT) {
            lv2host_offer_atom_output(port->atom, port->atom_capacity, &host->lv2.urids);
        }
    }
}

static void send_paths(Host* host, Instance* instance)
{
    if (host->num_paths == 0)
        return;
    if (host->lv2.ports.control_in == UINT32_MAX)
        lv2host_fail("-p: the plug-in has no atom input to send properties to");
    Port* port = &instance->ports[host->lv2.ports.control_in];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &host->lv2.map);
    lv2_atom_forge_set_buffer(&forge, (uint8_t*)port->atom, port->atom_capacity);
    LV2_Atom_Forge_Frame sequence_frame;
    int ok = lv2_atom_forge_sequence_head(&forge, &sequence_frame, 0) != 0;
    for (size_t i = 0; ok && i < host->num_paths; ++i) {
        LV2_Atom_Forge_Frame object_frame;
        const char* path = host->paths[i].path;
        ok = lv2host_forge_patch_set(&forge, &object_frame, 0, host->paths[i].property, &host->lv2.urids)
             && lv2_atom_forge_path(&forge, path, (uint32_t)strlen(path));
        if (ok)
            lv2_atom_forge_pop(&forge, &object_frame);
    }
    if (!ok)
        lv2host_fail("-p: the control input's %u bytes cannot hold the messages", port->atom_capacity);
    lv2_atom_forge_pop(&forge, &sequence_frame);
}

/* Where the audio thread copies a worker reply before handing it over, so
   it never allocates. */
typedef struct {
    uint8_t* record;
    uint32_t capacity;
} ReplyBuffer;

/* A cycle apart from the audio: worker replies first (a reply belongs to the
   cycle it arrives before), then run(), then the end of the cycle. */
static inline void before_run(Host* host, Instance* instance, ReplyBuffer* replies)
{
    reset_atom_ports(host, instance);
    if (instance->worker != NULL && instance->worker->work_response != NULL)
        deliver_responses(instance, replies->record, replies->capacity);
}

static inline void after_run(Instance* instance)
{
    if (instance->worker != NULL && instance->worker->end_run != NULL)
        instance->worker->end_run(lilv_instance_get_handle(instance->lilv));
}

static int waits_satisfied(Host* host, Instance* instance)
{
    for (size_t i = 0; i < host->num_waits; ++i) {
        const double value = instance->ports[host->waits[i].port].control;
        const double wanted = host->waits[i].value;
        const int ok = host->waits[i].relation == '>' ? value > wanted
                                                      : fabs(value - wanted) <= 1e-6 * fmax(1.0, fabs(wanted));
        if (!ok)
            return 0;
    }
    return 1;
}

/* Activates the instance and runs it until it is ready: one block of
   silence, or, with -w, as many as it takes (1 ms apart, so a plug-in's
   worker is not raced by a spinning audio thread). Returns the blocks run. */
static unsigned prime(Host* host, Instance* instance, ReplyBuffer* replies)
{
    lilv_instance_activate(instance->lilv);
    const double deadline = clock_seconds(CLOCK_MONOTONIC) + host->wait_timeout;
    unsigned cycles = 0;
    for (;;) {
        for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
            if (instance->ports[p].kind == LV2HOST_AUDIO_IN)
                memset(instance->ports[p].buffer, 0, host->run_block * sizeof(float));
        before_run(host, instance, replies);
        if (cycles == 0)
            send_paths(host, instance);
        lilv_instance_run(instance->lilv, host->run_block);
        after_run(instance);
        ++cycles;
        if (waits_satisfied(host, instance))
            return cycles;
        if (clock_seconds(CLOCK_MONOTONIC) > deadline) {
            fprintf(stderr, "lv2_benchmark_host: error: not ready after %.0f s:", host->wait_timeout);
            for (size_t i = 0; i < host->num_waits; ++i)
                fprintf(stderr, " %s=%g (waiting for %c%g)", host->waits[i].name,
                        (double)instance->ports[host->waits[i].port].control, host->waits[i].relation, host->waits[i].value);
            fputc('\n', stderr);
            exit(1);
        }
        const struct timespec pause = { 0, 1000000 };
        nanosleep(&pause, NULL);
    }
}

static void set_inputs(Host* host, Instance* instance, float* const* noise, size_t offset)
{
    uint32_t channel = 0;
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
        if (instance->ports[p].kind == LV2HOST_AUDIO_IN)
            memcpy(instance->ports[p].buffer, noise[channel++ % 2] + offset, host->run_block * sizeof(float));
}

/* The RMS of the last block's outputs: a plug-in that passed silence or
   garbage would be measured doing nothing, so the driver checks it. */
static double output_rms(Host* host, Instance* instance)
{
    double sum = 0.0;
    size_t count = 0;
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
        if (instance->ports[p].kind == LV2HOST_AUDIO_OUT)
            for (uint32_t f = 0; f < host->run_block; ++f, ++count)
                sum += (double)instance->ports[p].buffer[f] * (double)instance->ports[p].buffer[f];
    return count == 0 ? 0.0 : sqrt(sum / (double)count);
}

/* Deterministic, independent per channel, ±0.5 (peak -6 dBFS): loud enough
   that every path of a plug-in works, far from clipping. xorshift32, so the
   noise is the same in every run and on every machine. */
static float* make_noise(size_t frames, uint32_t seed)
{
    float* noise = audio_buffer(frames);
    uint32_t state = seed;
    for (size_t i = 0; i < frames; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noise[i] = (float)((double)state / 4294967296.0 - 0.5);
    }
    return noise;
}

/* Denormals flushed on the audio thread, as hosts do: a plug-in's tail
   decaying into them would otherwise be measured as the host's choice. */
static void flush_denormals(void)
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040); /* FTZ and DAZ */
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ __volatile__("msr fpcr, %0" ::"r"(fpcr | (1u << 24)));
#endif
}

/* ---- command line ---------------------------------------------------------------- */

static long parse_count(const char* text, long low, long high, const char* what)
{
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        char message[128];
        snprintf(message, sizeof message, "%s must be a whole number from %ld to %ld", what, low, high);
        usage_error(message);
    }
    return value;
}

static double parse_seconds(const char* text, const char* what)
{
    char* end = NULL;
    const double value = strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0.0) || value > 3600.0) {
        char message[128];
        snprintf(message, sizeof message, "%s must be a number of seconds above 0, at most 3600", what);
        usage_error(message);
    }
    return value;
}

static void add_setting(Setting* settings, size_t* count, const char* text, int allow_greater, int numeric)
{
    if (*count == MAX_SETTINGS)
        usage_error("too many -c, -p or -w options");
    const char* split = strpbrk(text, allow_greater ? "=>" : "=");
    if (split == NULL || split == text || split[1] == '\0')
        usage_error("-c, -p and -w need NAME=VALUE (-w also NAME>VALUE)");
    Setting* setting = &settings[(*count)++];
    memset(setting, 0, sizeof *setting);
    setting->name = strndup(text, (size_t)(split - text));
    setting->relation = *split;
    if (numeric) {
        char* end = NULL;
        setting->value = strtod(split + 1, &end);
        if (*end != '\0' || !isfinite(setting->value))
            usage_error("-c and -w need a number after '=' or '>'");
    } else {
        setting->path = strdup(split + 1);
    }
}

static void resolve_settings(Host* host)
{
    for (size_t i = 0; i < host->num_controls; ++i)
        host->controls[i].port = find_port(host, host->controls[i].name, LV2HOST_CONTROL_IN, "-c");
    for (size_t i = 0; i < host->num_waits; ++i)
        host->waits[i].port = find_port(host, host->waits[i].name, LV2HOST_CONTROL_OUT, "-w");
    for (size_t i = 0; i < host->num_paths; ++i)
        host->paths[i].property = find_path_property(host, host->paths[i].name);
}

/* ---- the three measurements ---------------------------------------------------------- */

typedef enum { MODE_RUN, MODE_IDLE, MODE_LIVE } Mode;

static void print_common(Host* host, const char* mode, const char* uri, uint32_t run_block, unsigned instances)
{
    const LilvNode* bundle = lilv_plugin_get_bundle_uri(host->lv2.plugin);
    printf("mode=%s uri=%s bundle=%s rate=%.0f run=%u announced=%d instances=%u", mode, uri, lilv_node_as_uri(bundle),
           host->rate, run_block, host->lv2.block_options.max_block, instances);
}

static int host_threads(Host* host) { return 1 + (host->has_worker ? 1 : 0); }

static void measure_run(Host* host, const char* uri, double seconds, ReplyBuffer* replies)
{
    const uint32_t block = host->run_block;
    const size_t calls = (size_t)ceil(seconds * host->rate / block);
    const size_t frames = calls * block;
    float* noise[2] = { make_noise(frames, 0x1234567u), make_noise(frames, 0x89abcdefu) };
    double* call_cpu = lv2host_calloc(calls, sizeof(double));
    double* call_wall = lv2host_calloc(calls, sizeof(double));

    const long rss_before = lv2host_resident_kb();
    Instance* instance = instance_new(host);
    const unsigned setup_cycles = prime(host, instance, replies);

    const double period = block / host->rate;
    const double cpu_start = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall_start = clock_seconds(CLOCK_MONOTONIC);
    for (size_t call = 0; call < calls; ++call) {
        set_inputs(host, instance, noise, call * block);
        before_run(host, instance, replies);
        struct timespec cpu0, cpu1, wall0, wall1;
        clock_gettime(CLOCK_MONOTONIC, &wall0);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        lilv_instance_run(instance->lilv, block);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        clock_gettime(CLOCK_MONOTONIC, &wall1);
        after_run(instance);
        call_cpu[call] = (double)(cpu1.tv_sec - cpu0.tv_sec) + (double)(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        call_wall[call] = (double)(wall1.tv_sec - wall0.tv_sec) + (double)(wall1.tv_nsec - wall0.tv_nsec) * 1e-9;
    }
    const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const double wall = clock_seconds(CLOCK_MONOTONIC) - wall_start;
    const long rss_after = lv2host_resident_kb();
    const int threads = lv2host_thread_count();
    const double rms = output_rms(host, instance);

    const double audio = (double)frames / host->rate;
    const CallStats stats = call_stats(call_cpu, calls, period);
    const CallStats wall_stats = call_stats(call_wall, calls, period);
    print_common(host, "run", uri, block, 1);
    printf(" seconds=%.3f calls=%zu cpu_pct=%.4f speed=%.3f period_us=%.3f mean_us=%.3f median_us=%.3f p999_us=%.3f"
           " max_us=%.3f over_period=%zu wall_max_us=%.3f wall_over_period=%zu rss_kb=%ld rss_before_kb=%ld"
           " threads=%d host_threads=%d setup_cycles=%u out_rms=%.6g\n",
           audio, calls, 100.0 * cpu / audio, audio / wall, period * 1e6, stats.mean, stats.median, stats.p999,
           stats.max, stats.over, wall_stats.max, wall_stats.over, rss_after, rss_before, threads, host_threads(host),
           setup_cycles, rms);
    fprintf(stderr,
            "run %u/%d: %.2f %% of one core, %.1f x real time; per call %.1f µs mean, %.1f µs p99.9, %.1f µs max, "
            "%zu of %zu over the %.0f µs period; %ld KiB resident, %d threads\n",
            block, host->lv2.block_options.max_block, 100.0 * cpu / audio, audio / wall, stats.mean, stats.p999, stats.max, stats.over,
            calls, period * 1e6, rss_after, threads);
    if (!(rms > 0.0) || !isfinite(rms))
        fprintf(stderr, "lv2_benchmark_host: warning: the output's last block is %s\n", isfinite(rms) ? "silent" : "not finite");

    lilv_instance_deactivate(instance->lilv);
    free(noise[0]);
    free(noise[1]);
    free(call_cpu);
    free(call_wall);
}

static Instance** make_instances(Host* host, unsigned count, ReplyBuffer* replies, long* rss_before, size_t* host_bytes)
{
    Instance** instances = lv2host_calloc(count, sizeof(Instance*));
    *rss_before = lv2host_resident_kb();
    *host_bytes = 0;
    for (unsigned i = 0; i < count; ++i) {
        instances[i] = instance_new(host);
        prime(host, instances[i], replies);
        *host_bytes += instances[i]->host_bytes;
    }
    return instances;
}

/* Grouped by name: a plug-in's timer threads share one, and their count
   grows with the instances. A thread started during the span counts from
   zero; one that ended is missing from both sums. Returns the context
   switches of all. */
static double print_thread_groups(const Lv2HostThread* before, size_t num_before, const Lv2HostThread* after,
                                  size_t num_after, double wall)
{
    int printed[MAX_THREADS] = { 0 };
    double total_switches = 0.0;
    for (size_t i = 0; i < num_after; ++i) {
        if (printed[i])
            continue;
        long switches = 0;
        long long run_ns = 0;
        int members = 0, known_ns = 1;
        for (size_t j = i; j < num_after; ++j) {
            if (strcmp(after[j].name, after[i].name) != 0)
                continue;
            printed[j] = 1;
            ++members;
            const Lv2HostThread* earlier = lv2host_find_thread(before, num_before, after[j].tid);
            const long base = earlier != NULL ? earlier->switches : 0;
            const long long base_ns = earlier != NULL ? earlier->run_ns : 0;
            switches += after[j].switches - base;
            if (after[j].run_ns < 0 || base_ns < 0)
                known_ns = 0;
            run_ns += after[j].run_ns - base_ns;
        }
        total_switches += (double)switches;
        printf(" threads[%s]=%d ctxsw_per_s[%s]=%.2f", after[i].name, members, after[i].name, (double)switches / wall);
        if (known_ns)
            printf(" cpu_pct[%s]=%.4f", after[i].name, 100.0 * (double)run_ns * 1e-9 / wall);
    }
    return total_switches;
}

static void measure_idle(Host* host, const char* uri, unsigned count, double seconds, ReplyBuffer* replies)
{
    long rss_before;
    size_t host_bytes;
    Instance** instances = make_instances(host, count, replies, &rss_before, &host_bytes);

    static Lv2HostThread before[MAX_THREADS], after[MAX_THREADS];
    const size_t num_before = sample_threads(before, MAX_THREADS);
    const double cpu_start = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall_start = clock_seconds(CLOCK_MONOTONIC);
    lv2host_sleep(seconds);
    const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const double wall = clock_seconds(CLOCK_MONOTONIC) - wall_start;
    const size_t num_after = sample_threads(after, MAX_THREADS);
    const long rss_after = lv2host_resident_kb();

    print_common(host, "idle", uri, host->run_block, count);
    printf(" seconds=%.3f cpu_pct=%.4f threads=%zu host_threads=%d rss_before_kb=%ld rss_kb=%ld rss_per_instance_kb=%.1f"
           " host_kb_per_instance=%.1f",
           wall, 100.0 * cpu / wall, num_after, host_threads(host), rss_before, rss_after,
           (double)(rss_after - rss_before) / count, (double)host_bytes / 1024.0 / count);
    const double total_switches = print_thread_groups(before, num_before, after, num_after, wall);
    printf(" ctxsw_per_s=%.2f\n", total_switches / wall);
    fprintf(stderr, "idle x%u: %.3f %% of one core over %.1f s, %zu threads, %.0f context switches/s, %.1f KiB per instance\n",
            count, 100.0 * cpu / wall, wall, num_after, total_switches / wall, (double)(rss_after - rss_before) / count);

    for (unsigned i = 0; i < count; ++i)
        lilv_instance_deactivate(instances[i]->lilv);
    free(instances);
}

/* One block through every instance, each run() call's CPU time kept in
   call_cpu from *call on; returns the period's CPU time. */
static double run_period(Host* host, Instance** instances, unsigned count, float* const* noise, size_t offset,
                         ReplyBuffer* replies, double* call_cpu, size_t* call)
{
    double period_cpu = 0.0;
    for (unsigned i = 0; i < count; ++i) {
        Instance* instance = instances[i];
        set_inputs(host, instance, noise, offset);
        before_run(host, instance, replies);
        struct timespec cpu0, cpu1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        lilv_instance_run(instance->lilv, host->run_block);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        after_run(instance);
        call_cpu[*call] = (double)(cpu1.tv_sec - cpu0.tv_sec) + (double)(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        period_cpu += call_cpu[(*call)++];
    }
    return period_cpu;
}

/* Sleeps to the next period's start; returns 1 when that had passed. An
   interface does not wait for a late callback: that period is lost, and
   the next one starts from now, not in a burst. */
static int wait_for_period(struct timespec* deadline, long period_ns)
{
    deadline->tv_nsec += period_ns;
    while (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_nsec -= 1000000000L;
        deadline->tv_sec += 1;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline->tv_sec || (now.tv_sec == deadline->tv_sec && now.tv_nsec > deadline->tv_nsec)) {
        *deadline = now;
        return 1;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, deadline, NULL) == EINTR) {
    }
    return 0;
}

static void measure_live(Host* host, const char* uri, unsigned count, double seconds, ReplyBuffer* replies)
{
    const uint32_t block = host->run_block;
    const size_t periods = (size_t)ceil(seconds * host->rate / block);
    const size_t frames = periods * block;
    float* noise[2] = { make_noise(frames, 0x1234567u), make_noise(frames, 0x89abcdefu) };

    long rss_before;
    size_t host_bytes;
    Instance** instances = make_instances(host, count, replies, &rss_before, &host_bytes);
    const long rss_after = lv2host_resident_kb();
    double* call_cpu = lv2host_calloc(periods * count, sizeof(double));

    /* The sleeps end on time: the default 50 µs of timer slack would eat
       into the period as no audio driver's wake-up does. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const double period = block / host->rate;
    const long period_ns = (long)llround(period * 1e9);
    size_t overruns = 0, call = 0;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double cpu_start = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall_start = clock_seconds(CLOCK_MONOTONIC);
    /* A period can be late because the machine did not wake this thread in
       time (a busy or virtual machine does that with no plug-in at all), or
       because the plug-ins' run() calls alone took longer than the period:
       cpu_overruns counts the second kind only. */
    size_t cpu_overruns = 0;
    for (size_t k = 0; k < periods; ++k) {
        cpu_overruns += run_period(host, instances, count, noise, k * block, replies, call_cpu, &call) > period;
        overruns += (size_t)wait_for_period(&deadline, period_ns);
    }
    const double cpu = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const double wall = clock_seconds(CLOCK_MONOTONIC) - wall_start;
    const int threads = lv2host_thread_count();
    double rms = 0.0;
    for (unsigned i = 0; i < count; ++i)
        rms = fmax(rms, output_rms(host, instances[i]));

    const double audio = (double)frames / host->rate;
    const CallStats stats = call_stats(call_cpu, call, period);
    print_common(host, "live", uri, block, count);
    printf(" seconds=%.3f periods=%zu overruns=%zu cpu_overruns=%zu speed=%.4f cpu_pct=%.4f calls=%zu period_us=%.3f mean_us=%.3f"
           " median_us=%.3f p999_us=%.3f max_us=%.3f over_period=%zu threads=%d host_threads=%d rss_before_kb=%ld"
           " rss_kb=%ld rss_per_instance_kb=%.1f host_kb_per_instance=%.1f out_rms=%.6g\n",
           audio, periods, overruns, cpu_overruns, audio / wall, 100.0 * cpu / wall, call, period * 1e6, stats.mean, stats.median,
           stats.p999, stats.max, stats.over, threads, host_threads(host), rss_before, rss_after,
           count == 0 ? 0.0 : (double)(rss_after - rss_before) / count,
           count == 0 ? 0.0 : (double)host_bytes / 1024.0 / count, rms);
    fprintf(stderr, "live x%u at %u: %.2f %% of one core, %zu of %zu periods late (%zu by the plug-ins' CPU time), %.3f x real time, %d threads\n",
            count, block, 100.0 * cpu / wall, overruns, periods, cpu_overruns, audio / wall, threads);

    for (unsigned i = 0; i < count; ++i)
        lilv_instance_deactivate(instances[i]->lilv);
    free(instances);
    free(call_cpu);
    free(noise[0]);
    free(noise[1]);
}

/* ---- main -------------------------------------------------------------------------------- */

typedef struct {
    Mode mode;
    uint32_t run_block, announced;
    unsigned count;
    double seconds, rate;
    const char* uri;
} Request;

static Mode parse_mode(int argc, char** argv)
{
    if (argc < 2)
        usage_error("expected a mode: run, idle or live");
    if (strcmp(argv[1], "run") == 0)
        return MODE_RUN;
    if (strcmp(argv[1], "idle") == 0)
        return MODE_IDLE;
    if (strcmp(argv[1], "live") == 0)
        return MODE_LIVE;
    usage_error("the mode must be run, idle or live");
}

/* The measurement asked for; the plug-in's settings go to the host. */
static void parse_command_line(int argc, char** argv, Request* request, Host* host)
{
    request->mode = parse_mode(argc, argv);
    request->run_block = 256;
    request->announced = 0;
    request->count = 1;
    request->seconds = request->mode == MODE_IDLE ? 20.0 : 10.0;
    request->rate = 48000.0;
    host->wait_timeout = 60.0;

    int option;
    optind = 2;
    while ((option = getopt(argc, argv, "n:r:a:t:s:c:p:w:W:")) != -1) {
        switch (option) {
        case 'n': request->count = (unsigned)parse_count(optarg, 0, 4096, "N"); break;
        case 'r': request->run_block = (uint32_t)parse_count(optarg, 1, 1 << 20, "RUN"); break;
        case 'a': request->announced = (uint32_t)parse_count(optarg, 1, 1 << 24, "ANNOUNCED"); break;
        case 't': request->seconds = parse_seconds(optarg, "SECONDS"); break;
        case 's': request->rate = (double)parse_count(optarg, 8000, 768000, "RATE"); break;
        case 'c': add_setting(host->controls, &host->num_controls, optarg, 0, 1); break;
        case 'p': add_setting(host->paths, &host->num_paths, optarg, 0, 0); break;
        case 'w': add_setting(host->waits, &host->num_waits, optarg, 1, 1); break;
        case 'W': host->wait_timeout = parse_seconds(optarg, "TIMEOUT"); break;
        default: usage_error("unknown option");
        }
    }
    if (argc - optind != 1)
        usage_error("expected one plug-in URI after the options");
    if (request->announced == 0)
        request->announced = request->run_block;
    if (request->announced < request->run_block)
        usage_error("ANNOUNCED must be at least RUN: the host promised never to send more");
    if (request->mode == MODE_RUN && request->count != 1)
        usage_error("run measures one instance; -n is for idle and live");
    if (request->mode == MODE_IDLE && request->count == 0)
        usage_error("idle needs at least one instance (live takes -n 0, for the pacing alone)");
    request->uri = argv[optind];
}

static void measure(Host* host, const Request* request)
{
    ReplyBuffer replies = { malloc(RESPONSE_QUEUE_BYTES), RESPONSE_QUEUE_BYTES };
    if (replies.record == NULL)
        lv2host_fail("out of memory");
    switch (request->mode) {
    case MODE_RUN: measure_run(host, request->uri, request->seconds, &replies); break;
    case MODE_IDLE: measure_idle(host, request->uri, request->count, request->seconds, &replies); break;
    case MODE_LIVE: measure_live(host, request->uri, request->count, request->seconds, &replies); break;
    }
}

int main(int argc, char** argv)
{
    static Host host;
    Request request;
    parse_command_line(argc, argv, &request, &host);

    pthread_setname_np(pthread_self(), "host-main");
    flush_denormals();
    host_init(&host, request.uri, request.rate, request.run_block, request.announced);
    resolve_settings(&host);
    measure(&host, &request);
    fflush(stdout);

    /* Instances are left to the exit: freeing dozens of them costs time
       and measures nothing. The worker is stopped so no work runs while
       the libraries unload. */
    host_stop_worker(&host);
    _exit(0);
}

/* Gives LV2 host programs the work they share: finding a plug-in through lilv, describing its
   ports, preparing instance features, building atom messages and reading this process's memory and
   threads from /proc. lv2host_open comes first, because it fills the Lv2HostWorld that the feature
   calls use; lv2host_close ends the use of all that was borrowed from it. A missing plug-in, an
   unsupported required feature or a failed allocation ends the process, while the public /proc
   readers return -1. The macro has to precede the first include to affect the system headers. */
#define _POSIX_C_SOURCE 200809L /* opendir, clock_nanosleep */

#include "helpers/lv2host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* ---- error exits ------------------------------------------------------------ */

void lv2host_fail(const char* format, ...)
{
    /* The process ends here, so callers such as lv2host_calloc and find_plugin need no path for
       going on after a failure. */
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: error: ", lv2host_program);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

/* Exits with 2, where lv2host_fail gives 1, so a script can tell a wrong command line from a
   failed run. Nothing is printed between message and usage, so usage has to bring its own
   separator. */
void lv2host_usage_error(const char* message, const char* usage)
{
    fprintf(stderr, "%s: %s%s\n", lv2host_program, message, usage);
    exit(2);
}

void* lv2host_calloc(size_t count, size_t size)
{
    void* memory = calloc(count == 0 ? 1 : count, size); /* calloc(0) may give NULL */
    if (memory == NULL)
        lv2host_fail("out of memory");
    return memory;
}

/* Returns zeroed memory for the caller to free. The whole rounded size is cleared: 100 bytes at
   alignment 64 become (100 + 63) / 64 * 64 = 128, and 0 bytes become 64. */
void* lv2host_aligned_calloc(size_t alignment, size_t bytes)
{
    /* aligned_alloc wants a whole number of alignments, and more than none. */
    const size_t rounded = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
    void* memory = aligned_alloc(alignment, rounded);
    if (memory == NULL)
        lv2host_fail("out of memory");
    memset(memory, 0, rounded);
    return memory;
}

/* ---- ports ---------------------------------------------------------------------- */

double lv2host_number(const LilvNode* node, double fallback)
{
    /* Integer nodes are converted too, so a bound written as 1 reads as 1.0. A missing node, or
       one holding text or a URI, gives the fallback. */
    if (node != NULL && (lilv_node_is_float(node) || lilv_node_is_int(node)))
        return lilv_node_as_float(node);
    return fallback;
}

static int has_designation(const LilvPlugin* plugin, const LilvPort* port, const LilvNode* designation,
                           const LilvNode* lv2_designation)
{
    LilvNodes* designations = lilv_port_get_value(plugin, port, lv2_designation);
    const int found = designations != NULL && lilv_nodes_contains(designations, designation);
    lilv_nodes_free(designations);
    return found;
}

/* Takes the largest of the host's minimum and the integer sizes the plug-in declares, then rounds
   up to a multiple of 8. A minimum of 4096 and a declared 5001 give (5001 + 7) & ~7 = 5008. */
static uint32_t atom_capacity(const LilvPlugin* plugin, const LilvPort* port, uint32_t minimum,
                              const LilvNode* rsz_minimumSize)
{
    uint32_t capacity = minimum;
    LilvNodes* sizes = lilv_port_get_value(plugin, port, rsz_minimumSize);
    LILV_FOREACH (nodes, i, sizes) {
        const LilvNode* size = lilv_nodes_get(sizes, i);
        if (lilv_node_is_int(size) && lilv_node_as_int(size) > (int)capacity)
            capacity = (uint32_t)lilv_node_as_int(size);
    }
    lilv_nodes_free(sizes);
    return (capacity + 7u) & ~7u; /* atoms are 64-bit aligned */
}

/* Absent limits become infinities, so clamping to them changes nothing. An absent default becomes
   NAN, which differs from a real 0; one that exists but is not a number reads as 0. */
static void read_control_range(const LilvPlugin* plugin, const LilvPort* port, Lv2HostPort* described)
{
    LilvNode *default_value = NULL, *minimum = NULL, *maximum = NULL;
    lilv_port_get_range(plugin, port, &default_value, &minimum, &maximum);
    described->default_value = default_value == NULL ? NAN : lv2host_number(default_value, 0.0);
    described->minimum = lv2host_number(minimum, -INFINITY);
    described->maximum = lv2host_number(maximum, INFINITY);
    lilv_node_free(default_value);
    lilv_node_free(minimum);
    lilv_node_free(maximum);
}

/* Stores each port at its own LV2 index, so a position in the array also serves for connecting the
   port. The first matching kind wins: an audio or control port keeps that kind even when its
   connection is optional. */
static void describe_ports(LilvWorld* world, const LilvPlugin* plugin, uint32_t min_atom_capacity,
                           Lv2HostPorts* ports)
{
    LilvNode* lv2_AudioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* lv2_ControlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* lv2_InputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* lv2_connectionOptional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    LilvNode* lv2_control = lilv_new_uri(world, LV2_CORE__control);
    LilvNode* lv2_designation = lilv_new_uri(world, LV2_CORE__designation);
    LilvNode* lv2_freeWheeling = lilv_new_uri(world, LV2_CORE__freeWheeling);
    LilvNode* atom_AtomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* rsz_minimumSize = lilv_new_uri(world, "http://lv2plug.in/ns/ext/resize-port#minimumSize");

    ports->count = lilv_plugin_get_num_ports(plugin);
    ports->ports = lv2host_calloc(ports->count, sizeof(Lv2HostPort));
    ports->num_audio_in = ports->num_audio_out = 0;
    /* UINT32_MAX means that no atom input was found. */
    ports->control_in = UINT32_MAX;

    for (uint32_t p = 0; p < ports->count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        Lv2HostPort* described = &ports->ports[p];
        const int is_input = lilv_port_is_a(plugin, port, lv2_InputPort);
        /* The text belongs to the lilv world, so it must not be freed and is gone after
           lv2host_close. */
        described->symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        described->default_value = NAN;
        described->minimum = -INFINITY;
        described->maximum = INFINITY;
        described->free_wheeling = has_designation(plugin, port, lv2_freeWheeling, lv2_designation);
        if (lilv_port_is_a(plugin, port, lv2_AudioPort)) {
            described->kind = is_input ? LV2HOST_AUDIO_IN : LV2HOST_AUDIO_OUT;
            ++*(is_input ? &ports->num_audio_in : &ports->num_audio_out);
        } else if (lilv_port_is_a(plugin, port, lv2_ControlPort)) {
            described->kind = is_input ? LV2HOST_CONTROL_IN : LV2HOST_CONTROL_OUT;
            read_control_range(plugin, port, described);
        } else if (lilv_port_is_a(plugin, port, atom_AtomPort)) {
            /* Atom ports are connected even where optional: a plug-in that
               takes its settings as messages needs its control input. */
            described->kind = is_input ? LV2HOST_ATOM_IN : LV2HOST_ATOM_OUT;
            described->atom_capacity = atom_capacity(plugin, port, min_atom_capacity, rsz_minimumSize);
            /* The first atom input is taken provisionally, and a later one replaces it only if
               designated as the control port. With atom inputs at 2 and 5 and the designation on
               5, control_in goes from 2 to 5. */
            if (is_input
                && (ports->control_in == UINT32_MAX || has_designation(plugin, port, lv2_control, lv2_designation)))
                ports->control_in = p;
        } else if (lilv_port_has_property(plugin, port, lv2_connectionOptional)) {
            described->kind = LV2HOST_OPTIONAL;
        } else {
            described->kind = LV2HOST_UNKNOWN;
        }
    }

    lilv_node_free(rsz_minimumSize);
    lilv_node_free(atom_AtomPort);
    lilv_node_free(lv2_freeWheeling);
    lilv_node_free(lv2_designation);
    lilv_node_free(lv2_control);
    lilv_node_free(lv2_connectionOptional);
    lilv_node_free(lv2_InputPort);
    lilv_node_free(lv2_ControlPort);
    lilv_node_free(lv2_AudioPort);
}

void lv2host_require_audio(const Lv2HostPorts* ports)
{
    /* The counts come from describe_ports, so this has to follow lv2host_open. */
    if (ports->num_audio_in == 0 || ports->num_audio_out == 0)
        lv2host_fail("the plug-in needs audio inputs and outputs (it has %u and %u)", ports->num_audio_in,
                     ports->num_audio_out);
}

/* Symbols are compared exactly, case included. UINT32_MAX means no match and has to be ruled out
   before the result is used as an index. */
uint32_t lv2host_port_by_symbol(const Lv2HostPorts* ports, const char* symbol)
{
    for (uint32_t p = 0; p < ports->count; ++p)
        if (strcmp(ports->ports[p].symbol, symbol) == 0)
            return p;
    return UINT32_MAX;
}

/* ---- parameters ------------------------------------------------------------------- */

static int is_uri_separator(char c) { return c == ':' || c == '#' || c == '/'; }

/* Accepts a whole URI or its end, provided the end follows a separator. For urn:x:gain, both gain
   and x:gain match, but ain does not, because the character before it is g. */
int lv2host_names_uri(const char* uri, const char* name)
{
    if (strcmp(uri, name) == 0)
        return 1;
    const size_t uri_length = strlen(uri), name_length = strlen(name);
    if (name_length == 0 || name_length >= uri_length)
        return 0;
    return strcmp(uri + uri_length - name_length, name) == 0 && is_uri_separator(uri[uri_length - name_length - 1]);
}

/* The last separator decides: urn:x:gain gives gain. Without a separator the whole URI comes back,
   and one ending in a separator gives an empty string. The result points into uri, so it lives no
   longer than uri does. */
const char* lv2host_uri_tail(const char* uri)
{
    const char* tail = uri;
    for (const char* c = uri; *c != '\0'; ++c)
        if (is_uri_separator(*c))
            tail = c + 1;
    return tail;
}

static int symbol_is(LilvWorld* world, const LilvNode* parameter, const char* name)
{
    LilvNode* lv2_symbol = lilv_new_uri(world, LV2_CORE__symbol);
    LilvNode* symbol = lilv_world_get(world, parameter, lv2_symbol, NULL);
    const int matches = symbol != NULL && lilv_node_is_string(symbol) && strcmp(lilv_node_as_string(symbol), name) == 0;
    lilv_node_free(symbol);
    lilv_node_free(lv2_symbol);
    return matches;
}

/* Returns the first patch:writable parameter that matches, or NULL; the caller frees it. A nonzero
   by_symbol lets name match the parameter's lv2:symbol as well as its URI. */
LilvNode* lv2host_find_writable(LilvWorld* world, const LilvPlugin* plugin, const char* name, int by_symbol)
{
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNodes* parameters = lilv_plugin_get_value(plugin, writable);
    LilvNode* found = NULL;
    LILV_FOREACH (nodes, i, parameters) {
        const LilvNode* parameter = lilv_nodes_get(parameters, i);
        if (lilv_node_is_uri(parameter)
            && (lv2host_names_uri(lilv_node_as_uri(parameter), name) || (by_symbol && symbol_is(world, parameter, name)))) {
            /* The list owns its nodes and is freed below, so the match has to be copied to outlive
               it. */
            found = lilv_node_duplicate(parameter);
            break;
        }
    }
    lilv_nodes_free(parameters);
    lilv_node_free(writable);
    return found;
}

/* ---- the plug-in and the features every instance gets -------------------------------- */

static const LilvPlugin* find_plugin(LilvWorld* world, const char* uri)
{
    /* Loading comes before the lookup, as the world knows no plug-ins until then. The plug-in
       found belongs to the world and is not freed separately. */
    lilv_world_load_all(world);
    LilvNode* uri_node = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri_node);
    lilv_node_free(uri_node);
    if (plugin == NULL)
        lv2host_fail("no plug-in <%s> on LV2_PATH", uri);
    return plugin;
}

static void map_urids(Lv2HostUrids* urids, LV2_URID_Map* map)
{
    urids->atom_Bool = map->map(map->handle, LV2_ATOM__Bool);
    urids->atom_Chunk = map->map(map->handle, LV2_ATOM__Chunk);
    urids->atom_Double = map->map(map->handle, LV2_ATOM__Double);
    urids->atom_Float = map->map(map->handle, LV2_ATOM__Float);
    urids->atom_Int = map->map(map->handle, LV2_ATOM__Int);
    urids->atom_Long = map->map(map->handle, LV2_ATOM__Long);
    urids->atom_Object = map->map(map->handle, LV2_ATOM__Object);
    urids->atom_Path = map->map(map->handle, LV2_ATOM__Path);
    urids->atom_Sequence = map->map(map->handle, LV2_ATOM__Sequence);
    urids->atom_URID = map->map(map->handle, LV2_ATOM__URID);
    urids->patch_Set = map->map(map->handle, LV2_PATCH__Set);
    urids->patch_property = map->map(map->handle, LV2_PATCH__property);
    urids->patch_value = map->map(map->handle, LV2_PATCH__value);
}

static LV2_Options_Option instance_option(LV2_URID_Map* map, const char* key, uint32_t size, LV2_URID type,
                                          const void* value)
{
    return (LV2_Options_Option){ LV2_OPTIONS_INSTANCE, 0, map->map(map->handle, key), size, type, value };
}

/* Keeps each length in two forms and lets wide choose which one the options point at. They point
   into block itself, so block must not move while the options are in use. */
static void init_block_options(Lv2HostBlockOptions* block, LV2_URID_Map* map, uint32_t max_block,
                               uint32_t nominal_block, double rate, int wide)
{
    block->max_block = (int32_t)max_block;
    block->min_block = 1;
    block->nominal_block = (int32_t)nominal_block;
    block->wide_max_block = max_block;
    block->wide_min_block = 1;
    block->wide_nominal_block = nominal_block;
    block->sample_rate = (float)rate;

    const LV2_URID atom_Int = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID atom_Float = map->map(map->handle, LV2_ATOM__Float);
    /* The type stays atom:Int either way, so only this size tells a plug-in whether an int32_t or
       a size_t lies behind the pointer. */
    const uint32_t int_size = wide ? sizeof(size_t) : sizeof(int32_t);
    block->options[0] = instance_option(map, LV2_BUF_SIZE__maxBlockLength, int_size, atom_Int,
                                        wide ? (const void*)&block->wide_max_block : &block->max_block);
    block->options[1] = instance_option(map, LV2_BUF_SIZE__minBlockLength, int_size, atom_Int,
                                        wide ? (const void*)&block->wide_min_block : &block->min_block);
    block->options[2] = instance_option(map, LV2_BUF_SIZE__nominalBlockLength, int_size, atom_Int,
                                        wide ? (const void*)&block->wide_nominal_block : &block->nominal_block);
    block->options[3] = instance_option(map, LV2_PARAMETERS__sampleRate, sizeof(float), atom_Float, &block->sample_rate);
    /* An entry with a zero key and a NULL value ends the array. */
    block->options[4] = (LV2_Options_Option){ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL };
}

/* The maps and features keep addresses inside lv2, so it has to stay in place until lv2host_close;
   a copy would still point into the first one. */
void lv2host_open(Lv2HostWorld* lv2, const char* uri, uint32_t min_atom_capacity)
{
    memset(lv2, 0, sizeof *lv2);
    lv2->world = lilv_world_new();
    lv2->plugin = find_plugin(lv2->world, uri);
    describe_ports(lv2->world, lv2->plugin, min_atom_capacity, &lv2->ports);
    pthread_mutex_init(&lv2->table.lock, NULL);
    lv2->map = (LV2_URID_Map){ &lv2->table, map_uri };
    lv2->unmap = (LV2_URID_Unmap){ &lv2->table, unmap_urid };
    map_urids(&lv2->urids, &lv2->map);
    lv2->map_feature = (LV2_Feature){ LV2_URID__map, &lv2->map };
    lv2->unmap_feature = (LV2_Feature){ LV2_URID__unmap, &lv2->unmap };
    lv2->options_feature = (LV2_Feature){ LV2_OPTIONS__options, NULL }; /* its options come later */
    lv2->bounded_feature = (LV2_Feature){ LV2_BUF_SIZE__boundedBlockLength, NULL };
}

/* Needs an opened lv2, whose map turns the option keys into numbers. Call it before instantiating
   a plug-in that should see the block sizes, because until then the options feature carries NULL. */
void lv2host_offer_block_options(Lv2HostWorld* lv2, uint32_t max_block, uint32_t nominal_block, double rate, int wide)
{
    init_block_options(&lv2->block_options, &lv2->map, max_block, nominal_block, rate, wide);
    lv2->options_feature = (LV2_Feature){ LV2_OPTIONS__options, lv2->block_options.options };
}

/* Refused up front rather than let instantiate fail without a reason. */
void lv2host_require_features(const Lv2HostWorld* lv2, const char* const* also_provided)
{
    /* Only URIs are compared, so the options feature counts as provided even before
       lv2host_offer_block_options has given it data. */
    const char* provided[] = { lv2->map_feature.URI, lv2->unmap_feature.URI, lv2->options_feature.URI,
                               lv2->bounded_feature.URI };
    LilvNodes* required = lilv_plugin_get_required_features(lv2->plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        int found = 0;
        for (size_t p = 0; p < sizeof provided / sizeof provided[0]; ++p)
            found |= strcmp(provided[p], feature) == 0;
        /* The list ends with NULL, so a caller with nothing to add passes an array holding just
           that, not a null pointer. */
        for (const char* const* p = also_provided; *p != NULL; ++p)
            found |= strcmp(*p, feature) == 0;
        if (!found)
            lv2host_fail("the plug-in requires %s, which this host does not provide", feature);
    }
    lilv_nodes_free(required);
}

/* The port array was allocated here, while the plug-in and the port symbols go with the world.
   Whatever still uses them has to be finished first. */
void lv2host_close(Lv2HostWorld* lv2)
{
    free(lv2->ports.ports);
    lilv_world_free(lv2->world);
    urid_table_free(&lv2->table);
}

/* ---- atom messages ------------------------------------------------------------------ */

void lv2host_offer_atom_output(LV2_Atom_Sequence* sequence, uint32_t capacity, const Lv2HostUrids* urids)
{
    /* The output is offered as a Chunk whose size is the room after the header: 8192 bytes less
       the 8 of LV2_Atom leave 8184. The plug-in overwrites this header, so it has to be set again
       before each run. capacity must be at least the header's size, or the subtraction wraps. */
    sequence->atom.size = capacity - (uint32_t)sizeof(LV2_Atom);
    sequence->atom.type = urids->atom_Chunk;
}

/* Leaves the object open after the key of its value: the caller forges the value next and then
   pops object. A forge call returns 0 when the buffer is full, which stops the chain, so a result
   of 0 means an incomplete message. */
int lv2host_forge_patch_set(LV2_Atom_Forge* forge, LV2_Atom_Forge_Frame* object, int64_t frame, LV2_URID property,
                            const Lv2HostUrids* urids)
{
    return lv2_atom_forge_frame_time(forge, frame) && lv2_atom_forge_object(forge, object, 0, urids->patch_Set)
           && lv2_atom_forge_key(forge, urids->patch_property) && lv2_atom_forge_urid(forge, property)
           && lv2_atom_forge_key(forge, urids->patch_value);
}

/* ---- this process, from /proc --------------------------------------------------------- */

long lv2host_status_value(const char* path, const char* key)
{
    FILE* file = fopen(path, "r");
    if (file == NULL)
        return -1;
    char line[256];
    long value = -1;
    const size_t key_length = strlen(key);
    /* The colon check keeps key from matching a longer name that begins with it. For VmRSS, a line
       reading VmRSS: 5120 kB gives 5120, as strtol skips the blanks and stops at the unit. */
    while (fgets(line, sizeof line, file) != NULL)
        if (strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
            value = strtol(line + key_length + 1, NULL, 10);
            break;
        }
    fclose(file);
    return value;
}

long lv2host_resident_kb(void) { return lv2host_status_value("/proc/self/status", "VmRSS"); }

int lv2host_thread_count(void)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL)
        return -1;
    int count = 0;
    /* Threads appear as directories named by number, so the leading digit leaves out the . and ..
       entries. */
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;)
        count += isdigit((unsigned char)entry->d_name[0]) != 0;
    closedir(tasks);
    return count;
}

/* Whether the thread could be read to the end: it may end meanwhile. */
static int sample_thread(long tid, Lv2HostThread* thread)
{
    char path[128];
    thread->tid = tid;
    snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
    FILE* file = fopen(path, "r");
    if (file == NULL)
        return 0;
    if (fgets(thread->name, sizeof thread->name, file) == NULL)
        thread->name[0] = '\0';
    fclose(file);
    thread->name[strcspn(thread->name, "\n")] = '\0';

    snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    const long voluntary = lv2host_status_value(path, "voluntary_ctxt_switches");
    const long involuntary = lv2host_status_value(path, "nonvoluntary_ctxt_switches");
    if (voluntary < 0 || involuntary < 0)
        return 0;
    thread->switches = voluntary + involuntary;

    /* A run time of -1 means unknown. Unlike a missing comm or status, a missing schedstat does
       not drop the thread. */
    thread->run_ns = -1;
    snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    file = fopen(path, "r");
    if (file != NULL) {
        if (fscanf(file, "%lld", &thread->run_ns) != 1)
            thread->run_ns = -1;
        fclose(file);
    }
    return 1;
}

/* Returns how many entries at the front of threads are valid. Threads beyond capacity are left
   out, so a result equal to capacity may be incomplete. */
long lv2host_sample_threads(Lv2HostThread* threads, size_t capacity)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL)
        return -1;
    size_t count = 0;
    /* A thread that ended while being read adds 0, so the next one overwrites its half-filled
       entry. */
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL && count < capacity;)
        if (isdigit((unsigned char)entry->d_name[0]))
            count += (size_t)sample_thread(strtol(entry->d_name, NULL, 10), &threads[count]);
    closedir(tasks);
    return (long)count;
}

/* NULL means the thread is not in this sample. The result points into threads and is valid only as
   long as that array. */
const Lv2HostThread* lv2host_find_thread(const Lv2HostThread* threads, size_t count, long tid)
{
    for (size_t i = 0; i < count; ++i)
        if (threads[i].tid == tid)
            return &threads[i];
    return NULL;
}

/* The deadline is a fixed moment on the monotonic clock, so waiting again after a signal does not
   lengthen the sleep, and setting the wall clock has no effect. */
void lv2host_sleep(double seconds)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)seconds;
    until.tv_nsec += (long)((seconds - floor(seconds)) * 1e9);
    /* tv_nsec has to stay below one second. Sleeping 1.75 s from 10 s and 500000000 ns gives 11 s
       and 1250000000 ns, which carries to 12 s and 250000000 ns. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
}

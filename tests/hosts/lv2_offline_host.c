/*
 * A minimal offline LV2 host on lilv, sharing no code with the plug-in or its
 * framework, so the plug-in can be checked against a host it did not write.
 *
 *   lv2_offline_host [-b BLOCK] [-m MAXIMUM] [-f] [-l] [-p PARAMETER=VALUE]... [-a PARAMETER=VALUE@SECONDS]...
 *                    [-L STATE_DIR] [-s STATE_DIR] [-i SECONDS] URI IN.wav OUT.wav
 *
 * Runs the plug-in as fast as it goes, as an audio editor applying an effect
 * or a DAW's export does. Plug-ins are looked up on LV2_PATH. PARAMETER names
 * one of the plug-in's control input ports by its lv2:symbol, or else one of
 * its patch:writable parameters by its lv2:symbol, its full URI or the part
 * of the URI after the last ':', '#' or '/'. -p sets a port before the first
 * run() call, or sends a patch:Set on the control atom port in it, as a host
 * applies the settings of a saved session; -a does so at the frame of
 * SECONDS into the input, as automation does: a port's run() is split at
 * that frame, as Ardour splits its cycle at automation points. A mono input
 * feeds every audio input. -m announces MAXIMUM as the longest block
 * (bufsz:maxBlockLength; BLOCK when not given) while running blocks of BLOCK,
 * as Audacity announces 1,048,576 samples and runs 8192; the process's
 * resident memory at the end is printed as "memory: N kB".
 * -f sets the plug-in's lv2:freeWheeling port, as a
 * host does while it renders offline. -l passes the block lengths as 8-byte
 * atom:Int options (a size_t), as some hosts do. -L restores a state saved
 * by lilv (as jalv saves and loads it, port values included) before
 * activating the plug-in; -s saves the plug-in's state there after the run.
 * -i lets the activated plug-in sit idle for SECONDS after the run and then
 * prints, for every thread but the host's own, "idle: wake-ups N name NAME"
 * (its context switches over that time).
 * Every patch:Set the plug-in sends back is printed as "announced: PARAMETER
 * = VALUE at frame N" (PARAMETER as the part of its URI after the last ':',
 * '#' or '/'). Prints "latency: N frames" when the plug-in reports latency.
 */

#define _GNU_SOURCE /* syscall() for the thread ids the idle report leaves out */

#include "helpers/urid_table.h"

#include <dirent.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define MAX_PARAMETERS 64
#define MAX_AUTOMATION 64
/* Far above what one block of parameter notifications needs; a plug-in that
   asks for more through rsz:minimumSize gets what it asks for. */
#define DEFAULT_ATOM_CAPACITY 65536

static void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("lv2_offline_host: error: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

static void usage_error(const char* message)
{
    fprintf(stderr,
            "lv2_offline_host: %s (usage: lv2_offline_host [-b BLOCK] [-m MAXIMUM] [-f] [-l] "
            "[-p PARAMETER=VALUE]... [-a PARAMETER=VALUE@SECONDS]... [-L STATE_DIR] [-s STATE_DIR] "
            "[-i SECONDS] PLUGIN_URI IN.wav OUT.wav)\n",
            message);
    exit(2);
}

/* ---- parameters ----------------------------------------------------------- */

typedef struct {
    const char* name;
    double value;
    /* A control input port's index, or UINT32_MAX for a patch:writable
       parameter, which has a URI and a value type instead. */
    uint32_t port;
    const LilvNode* uri;
    LV2_URID type;
    /* The frame the setting is applied at (0 for -p), and whether it was. */
    uint64_t frame;
    int sent;
} ParameterSetting;

static int names_parameter(LilvWorld* world, const LilvNode* parameter, const char* name,
                           const LilvNode* lv2_symbol)
{
    const char* uri = lilv_node_as_uri(parameter);
    if (strcmp(uri, name) == 0)
        return 1;

    LilvNode* symbol = lilv_world_get(world, parameter, lv2_symbol, NULL);
    const int symbol_matches = symbol != NULL && lilv_node_is_string(symbol)
                               && strcmp(lilv_node_as_string(symbol), name) == 0;
    lilv_node_free(symbol);
    if (symbol_matches)
        return 1;

    const size_t uri_length = strlen(uri), name_length = strlen(name);
    if (name_length == 0 || name_length >= uri_length)
        return 0;
    const char separator = uri[uri_length - name_length - 1];
    return strcmp(uri + uri_length - name_length, name) == 0
           && (separator == ':' || separator == '#' || separator == '/');
}

static double node_number(const LilvNode* node, double fallback)
{
    if (node == NULL)
        return fallback;
    if (lilv_node_is_float(node) || lilv_node_is_int(node))
        return lilv_node_as_float(node);
    return fallback;
}

/* A control input port named by its symbol, its range checked; 0 if none. */
static int resolve_port(LilvWorld* world, const LilvPlugin* plugin, ParameterSetting* setting)
{
    LilvNode* symbol = lilv_new_string(world, setting->name);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    lilv_node_free(symbol);
    LilvNode* lv2_InputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* lv2_ControlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    const int found = port != NULL && lilv_port_is_a(plugin, port, lv2_InputPort)
                      && lilv_port_is_a(plugin, port, lv2_ControlPort);
    lilv_node_free(lv2_ControlPort);
    lilv_node_free(lv2_InputPort);
    if (!found)
        return 0;

    LilvNode *minimum = NULL, *maximum = NULL;
    lilv_port_get_range(plugin, port, NULL, &minimum, &maximum);
    const double low = node_number(minimum, -INFINITY), high = node_number(maximum, INFINITY);
    lilv_node_free(minimum);
    lilv_node_free(maximum);
    if (setting->value < low || setting->value > high)
        fail("%s=%g is outside the port's range %g..%g", setting->name, setting->value, low, high);
    setting->port = lilv_port_get_index(plugin, port);
    return 1;
}

static void resolve_parameter(LilvWorld* world, const LilvPlugin* plugin, LV2_URID_Map* map,
                              ParameterSetting* setting)
{
    setting->port = UINT32_MAX;
    if (resolve_port(world, plugin, setting))
        return;

    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNode* lv2_symbol = lilv_new_uri(world, LV2_CORE__symbol);
    LilvNode* lv2_minimum = lilv_new_uri(world, LV2_CORE__minimum);
    LilvNode* lv2_maximum = lilv_new_uri(world, LV2_CORE__maximum);
    LilvNode* rdfs_range = lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#range");

    LilvNodes* parameters = lilv_plugin_get_value(plugin, writable);
    const LilvNode* found = NULL;
    LILV_FOREACH (nodes, i, parameters) {
        const LilvNode* parameter = lilv_nodes_get(parameters, i);
        if (lilv_node_is_uri(parameter) && names_parameter(world, parameter, setting->name, lv2_symbol)) {
            found = parameter;
            break;
        }
    }
    if (found == NULL)
        fail("the plug-in has no control port or writable parameter '%s'", setting->name);

    LilvNode* minimum = lilv_world_get(world, found, lv2_minimum, NULL);
    LilvNode* maximum = lilv_world_get(world, found, lv2_maximum, NULL);
    const double low = node_number(minimum, -INFINITY), high = node_number(maximum, INFINITY);
    lilv_node_free(minimum);
    lilv_node_free(maximum);
    if (setting->value < low || setting->value > high)
        fail("%s=%g is outside the declared range %g..%g", setting->name, setting->value, low, high);

    LilvNode* range = lilv_world_get(world, found, rdfs_range, NULL);
    const char* range_uri = (range != NULL && lilv_node_is_uri(range)) ? lilv_node_as_uri(range) : LV2_ATOM__Float;
    if (strcmp(range_uri, LV2_ATOM__Float) != 0 && strcmp(range_uri, LV2_ATOM__Double) != 0
        && strcmp(range_uri, LV2_ATOM__Int) != 0 && strcmp(range_uri, LV2_ATOM__Long) != 0
        && strcmp(range_uri, LV2_ATOM__Bool) != 0)
        fail("parameter '%s' has a value type this host cannot send (%s)", setting->name, range_uri);
    setting->type = map->map(map->handle, range_uri);
    lilv_node_free(range);

    setting->uri = lilv_node_duplicate(found);
    lilv_nodes_free(parameters);
    lilv_node_free(rdfs_range);
    lilv_node_free(lv2_maximum);
    lilv_node_free(lv2_minimum);
    lilv_node_free(lv2_symbol);
    lilv_node_free(writable);
}

/* ---- ports ---------------------------------------------------------------- */

typedef enum { PORT_AUDIO_IN, PORT_AUDIO_OUT, PORT_CONTROL, PORT_ATOM_IN, PORT_ATOM_OUT, PORT_UNUSED } PortKind;

typedef struct {
    PortKind kind;
    int is_input;
    float control;
    float* audio;
    LV2_Atom_Sequence* atom;
    uint32_t atom_capacity;
} Port;

static uint32_t atom_capacity(const LilvPlugin* plugin, const LilvPort* port, LilvNode* minimum_size)
{
    uint32_t capacity = DEFAULT_ATOM_CAPACITY;
    LilvNodes* sizes = lilv_port_get_value(plugin, port, minimum_size);
    LILV_FOREACH (nodes, i, sizes) {
        const LilvNode* size = lilv_nodes_get(sizes, i);
        if (lilv_node_is_int(size) && lilv_node_as_int(size) > (int)capacity)
            capacity = (uint32_t)lilv_node_as_int(size);
    }
    lilv_nodes_free(sizes);
    return (capacity + 7u) & ~7u; /* atoms are 64-bit aligned */
}

/* ---- state and threads ---------------------------------------------------- */

typedef struct {
    const LilvPlugin* plugin;
    Port* ports;
    LV2_URID atom_Float;
} PortAccess;

static const void* get_port_value(const char* symbol, void* user_data, uint32_t* size, uint32_t* type)
{
    const PortAccess* access = user_data;
    const uint32_t count = lilv_plugin_get_num_ports(access->plugin);
    for (uint32_t p = 0; p < count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(access->plugin, p);
        if (access->ports[p].kind == PORT_CONTROL && access->ports[p].is_input
            && strcmp(lilv_node_as_string(lilv_port_get_symbol(access->plugin, port)), symbol) == 0) {
            *size = sizeof(float);
            *type = access->atom_Float;
            return &access->ports[p].control;
        }
    }
    *size = 0;
    *type = 0;
    return NULL;
}

static void set_port_value(const char* symbol, void* user_data, const void* value, uint32_t size, uint32_t type)
{
    const PortAccess* access = user_data;
    if (type != access->atom_Float || size != sizeof(float))
        fail("the saved state holds a value of port '%s' that is not a float", symbol);
    const uint32_t count = lilv_plugin_get_num_ports(access->plugin);
    for (uint32_t p = 0; p < count; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(access->plugin, p);
        if (access->ports[p].kind == PORT_CONTROL && access->ports[p].is_input
            && strcmp(lilv_node_as_string(lilv_port_get_symbol(access->plugin, port)), symbol) == 0)
            memcpy(&access->ports[p].control, value, sizeof(float));
    }
}

/* Context switches so far of each thread of this process but the caller. */
#define MAX_THREADS 256
typedef struct {
    long tid;
    long switches;
    char name[32];
} ThreadCount;

static size_t count_thread_switches(ThreadCount* threads)
{
    const long self = (long)syscall(SYS_gettid);
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL)
        fail("cannot read /proc/self/task");
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL && count < MAX_THREADS;) {
        const long tid = strtol(entry->d_name, NULL, 10);
        if (tid <= 0 || tid == self)
            continue;
        char path[96], line[128];
        ThreadCount* thread = &threads[count];
        thread->tid = tid;
        thread->switches = 0;
        thread->name[0] = '\0';
        snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
        FILE* status = fopen(path, "r");
        if (status == NULL)
            continue;
        while (fgets(line, sizeof line, status) != NULL) {
            long value = 0;
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1
                || sscanf(line, "nonvoluntary_ctxt_switches: %ld", &value) == 1)
                thread->switches += value;
            else if (strncmp(line, "Name:", 5) == 0)
                sscanf(line + 5, " %31[^\n]", thread->name);
        }
        fclose(status);
        ++count;
    }
    closedir(tasks);
    return count;
}

static void report_idle_wakeups(double seconds)
{
    static ThreadCount before[MAX_THREADS], after[MAX_THREADS];
    const size_t num_before = count_thread_switches(before);
    const struct timespec pause = { (time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9) };
    nanosleep(&pause, NULL);
    const size_t num_after = count_thread_switches(after);
    for (size_t i = 0; i < num_after; ++i) {
        long earlier = 0;
        for (size_t j = 0; j < num_before; ++j)
            if (before[j].tid == after[i].tid)
                earlier = before[j].switches;
        printf("idle: wake-ups %ld name %s\n", after[i].switches - earlier, after[i].name);
    }
}

/* ---- main ----------------------------------------------------------------- */

int main(int argc, char** argv)
{
    uint32_t block = 512, maximum = 0;
    ParameterSetting settings[MAX_PARAMETERS + MAX_AUTOMATION];
    size_t num_settings = 0, num_automation = 0;
    int free_wheeling = 0, long_block_lengths = 0;
    double automation_seconds[MAX_AUTOMATION];
    const char *load_dir = NULL, *save_dir = NULL;
    double idle_seconds = 0.0;

    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        const char* option = argv[arg];
        if (strcmp(option, "--") == 0) {
            ++arg;
            break;
        }
        if (option[2] != '\0' || strchr("bmpaflLsi", option[1]) == NULL)
            usage_error("unknown option");
        if (option[1] == 'f' || option[1] == 'l') {
            *(option[1] == 'f' ? &free_wheeling : &long_block_lengths) = 1;
            continue;
        }
        if (arg + 1 >= argc)
            usage_error("option needs a value");
        const char* value = argv[++arg];
        char* end = NULL;
        if (option[1] == 'L' || option[1] == 's') {
            *(option[1] == 'L' ? &load_dir : &save_dir) = value;
        } else if (option[1] == 'i') {
            idle_seconds = strtod(value, &end);
            if (*end != '\0' || !(idle_seconds > 0.0 && idle_seconds <= 600.0))
                usage_error("-i needs SECONDS above 0, at most 600");
        } else if (option[1] == 'b') {
            const long parsed = strtol(value, &end, 10);
            if (*end != '\0' || parsed < 1 || parsed > 65536)
                usage_error("BLOCK must be 1 to 65536");
            block = (uint32_t)parsed;
        } else if (option[1] == 'm') {
            const long parsed = strtol(value, &end, 10);
            if (*end != '\0' || parsed < 1 || parsed > (1L << 24))
                usage_error("MAXIMUM must be 1 to 16777216");
            maximum = (uint32_t)parsed;
        } else {
            const int automated = option[1] == 'a';
            const char* equals = strchr(value, '=');
            if (equals == NULL || equals == value)
                usage_error("-p and -a need PARAMETER=VALUE");
            if (automated ? num_automation == MAX_AUTOMATION : num_settings - num_automation == MAX_PARAMETERS)
                usage_error("too many -p or -a options");
            const double number = strtod(equals + 1, &end);
            if (equals[1] == '\0' || end == equals + 1 || !isfinite(number) || (*end != '\0' && !automated))
                usage_error("-p and -a need a number after '='");
            double seconds = 0.0;
            if (automated) {
                char* seconds_end = NULL;
                if (*end != '@' || end[1] == '\0')
                    usage_error("-a needs PARAMETER=VALUE@SECONDS");
                seconds = strtod(end + 1, &seconds_end);
                if (*seconds_end != '\0' || !(seconds >= 0.0))
                    usage_error("-a needs SECONDS of 0 or more after '@'");
                automation_seconds[num_automation++] = seconds;
            }
            memset(&settings[num_settings], 0, sizeof settings[num_settings]);
            settings[num_settings].name = strndup(value, (size_t)(equals - value));
            settings[num_settings].value = number;
            /* The frame is known once the input's rate is. */
            settings[num_settings].frame = automated ? UINT64_MAX : 0;
            ++num_settings;
        }
    }
    if (argc - arg != 3)
        usage_error("expected PLUGIN_URI IN.wav OUT.wav");
    if (maximum == 0)
        maximum = block;
    if (maximum < block)
        usage_error("MAXIMUM must be at least BLOCK");
    const char* plugin_uri = argv[arg];
    const char* in_path = argv[arg + 1];
    const char* out_path = argv[arg + 2];

    SF_INFO in_info;
    memset(&in_info, 0, sizeof in_info);
    SNDFILE* in_file = sf_open(in_path, SFM_READ, &in_info);
    if (in_file == NULL)
        fail("cannot read '%s': %s", in_path, sf_strerror(NULL));
    const double rate = (double)in_info.samplerate;
    for (size_t i = 0, a = 0; i < num_settings; ++i)
        if (settings[i].frame == UINT64_MAX)
            settings[i].frame = (uint64_t)llround(automation_seconds[a++] * rate);
    /* Settings go out in time order; ties keep the command line's order. */
    for (size_t i = 1; i < num_settings; ++i)
        for (size_t j = i; j > 0 && settings[j - 1].frame > settings[j].frame; --j) {
            const ParameterSetting earlier = settings[j];
            settings[j] = settings[j - 1];
            settings[j - 1] = earlier;
        }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri_node = lilv_new_uri(world, plugin_uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri_node);
    if (plugin == NULL)
        fail("no plug-in <%s> on LV2_PATH", plugin_uri);

    UridTable table = URID_TABLE_INIT;
    LV2_URID_Map map = { &table, map_uri };
    LV2_URID_Unmap unmap = { &table, unmap_urid };
    const LV2_URID atom_Int = map_uri(&table, LV2_ATOM__Int);
    const LV2_URID atom_Long = map_uri(&table, LV2_ATOM__Long);
    const LV2_URID atom_Double = map_uri(&table, LV2_ATOM__Double);
    const LV2_URID atom_Bool = map_uri(&table, LV2_ATOM__Bool);
    const LV2_URID atom_Float = map_uri(&table, LV2_ATOM__Float);
    const LV2_URID atom_Chunk = map_uri(&table, LV2_ATOM__Chunk);
    const LV2_URID patch_Set = map_uri(&table, LV2_PATCH__Set);
    const LV2_URID atom_Object = map_uri(&table, LV2_ATOM__Object);
    const LV2_URID atom_URID = map_uri(&table, LV2_ATOM__URID);
    const LV2_URID atom_Sequence = map_uri(&table, LV2_ATOM__Sequence);
    const LV2_URID patch_property = map_uri(&table, LV2_PATCH__property);
    const LV2_URID patch_value = map_uri(&table, LV2_PATCH__value);

    for (size_t i = 0; i < num_settings; ++i)
        resolve_parameter(world, plugin, &map, &settings[i]);

    const int32_t max_block = (int32_t)maximum, min_block = 1, nominal_block = (int32_t)block;
    const size_t long_max_block = maximum, long_min_block = 1, long_nominal_block = block;
    const uint32_t int_size = long_block_lengths ? sizeof(size_t) : sizeof(int32_t);
    const float sample_rate = (float)rate;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map_uri(&table, LV2_BUF_SIZE__maxBlockLength), int_size, atom_Int,
          long_block_lengths ? (const void*)&long_max_block : (const void*)&max_block },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(&table, LV2_BUF_SIZE__minBlockLength), int_size, atom_Int,
          long_block_lengths ? (const void*)&long_min_block : (const void*)&min_block },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(&table, LV2_BUF_SIZE__nominalBlockLength), int_size, atom_Int,
          long_block_lengths ? (const void*)&long_nominal_block : (const void*)&nominal_block },
        { LV2_OPTIONS_INSTANCE, 0, map_uri(&table, LV2_PARAMETERS__sampleRate), sizeof(float), atom_Float, &sample_rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature map_feature = { LV2_URID__map, &map };
    const LV2_Feature unmap_feature = { LV2_URID__unmap, &unmap };
    const LV2_Feature options_feature = { LV2_OPTIONS__options, (void*)options };
    const LV2_Feature bounded_feature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &map_feature, &unmap_feature, &options_feature, &bounded_feature, NULL };

    /* Refuse up front rather than let instantiate fail without a reason. */
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
        int provided = 0;
        for (const LV2_Feature** f = features; *f != NULL; ++f)
            provided |= strcmp((*f)->URI, feature) == 0;
        if (!provided)
            fail("the plug-in requires %s, which this host does not provide", feature);
    }
    lilv_nodes_free(required);

    LilvNode* lv2_AudioPort = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* lv2_ControlPort = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* lv2_InputPort = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* lv2_connectionOptional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    LilvNode* lv2_control = lilv_new_uri(world, LV2_CORE__control);
    LilvNode* lv2_designation = lilv_new_uri(world, LV2_CORE__designation);
    LilvNode* lv2_freeWheeling = lilv_new_uri(world, LV2_CORE__freeWheeling);
    LilvNode* atom_AtomPort = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* rsz_minimumSize = lilv_new_uri(world, "http://lv2plug.in/ns/ext/resize-port#minimumSize");

    const uint32_t num_ports = lilv_plugin_get_num_ports(plugin);
    Port* ports = calloc(num_ports, sizeof(Port));
    uint32_t num_audio_in = 0, num_audio_out = 0, control_in = UINT32_MAX, latency_port = UINT32_MAX;
    if (ports == NULL)
        fail("out of memory");
    if (lilv_plugin_has_latency(plugin))
        latency_port = lilv_plugin_get_latency_port_index(plugin);

    for (uint32_t p = 0; p < num_ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const int is_input = lilv_port_is_a(plugin, port, lv2_InputPort);
        const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        ports[p].is_input = is_input;
        if (lilv_port_is_a(plugin, port, lv2_AudioPort)) {
            ports[p].kind = is_input ? PORT_AUDIO_IN : PORT_AUDIO_OUT;
            ports[p].audio = calloc(block, sizeof(float));
            if (ports[p].audio == NULL)
                fail("out of memory");
            *(is_input ? &num_audio_in : &num_audio_out) += 1;
        } else if (lilv_port_is_a(plugin, port, lv2_ControlPort)) {
            ports[p].kind = PORT_CONTROL;
            if (is_input) {
                LilvNode* default_value = NULL;
                lilv_port_get_range(plugin, port, &default_value, NULL, NULL);
                ports[p].control = (float)node_number(default_value, 0.0);
                lilv_node_free(default_value);
                LilvNodes* designations = lilv_port_get_value(plugin, port, lv2_designation);
                if (free_wheeling && designations != NULL && lilv_nodes_contains(designations, lv2_freeWheeling))
                    ports[p].control = 1.0f;
                lilv_nodes_free(designations);
            }
        } else if (lilv_port_is_a(plugin, port, atom_AtomPort)) {
            ports[p].kind = is_input ? PORT_ATOM_IN : PORT_ATOM_OUT;
            ports[p].atom_capacity = atom_capacity(plugin, port, rsz_minimumSize);
            ports[p].atom = aligned_alloc(8, ports[p].atom_capacity);
            if (ports[p].atom == NULL)
                fail("out of memory");
            /* Patch messages go to the port the plug-in designates for
               control messages, or else to its first atom input. */
            if (is_input) {
                LilvNodes* designations = lilv_port_get_value(plugin, port, lv2_designation);
                if (control_in == UINT32_MAX || (designations != NULL && lilv_nodes_contains(designations, lv2_control)))
                    control_in = p;
                lilv_nodes_free(designations);
            }
        } else if (lilv_port_has_property(plugin, port, lv2_connectionOptional)) {
            ports[p].kind = PORT_UNUSED;
        } else {
            fail("port '%s' has a type this host does not support", symbol);
        }
    }
    if (num_audio_in == 0 || num_audio_out == 0)
        fail("the plug-in needs audio inputs and outputs (it has %u and %u)", num_audio_in, num_audio_out);
    if (in_info.channels != 1 && (uint32_t)in_info.channels != num_audio_in)
        fail("'%s' has %d channels; the plug-in takes 1 or %u", in_path, in_info.channels, num_audio_in);
    for (size_t i = 0; i < num_settings; ++i)
        if (settings[i].port == UINT32_MAX && control_in == UINT32_MAX)
            fail("the plug-in has no atom input to send parameter '%s' to", settings[i].name);

    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (instance == NULL)
        fail("cannot instantiate <%s>", plugin_uri);

    for (uint32_t p = 0; p < num_ports; ++p) {
        switch (ports[p].kind) {
        case PORT_AUDIO_IN:
        case PORT_AUDIO_OUT: lilv_instance_connect_port(instance, p, ports[p].audio); break;
        case PORT_CONTROL: lilv_instance_connect_port(instance, p, &ports[p].control); break;
        case PORT_ATOM_IN:
        case PORT_ATOM_OUT: lilv_instance_connect_port(instance, p, ports[p].atom); break;
        case PORT_UNUSED: lilv_instance_connect_port(instance, p, NULL); break;
        }
    }

    PortAccess port_access = { plugin, ports, atom_Float };
    if (load_dir != NULL) {
        char* path = malloc(strlen(load_dir) + sizeof "/state.ttl");
        if (path == NULL)
            fail("out of memory");
        sprintf(path, "%s/state.ttl", load_dir);
        LilvState* state = lilv_state_new_from_file(world, &map, NULL, path);
        if (state == NULL)
            fail("cannot read the state in '%s'", path);
        lilv_state_restore(state, instance, set_port_value, &port_access, 0, features);
        lilv_state_free(state);
        free(path);
        /* The free-wheeling flag is this run's, not the saved session's. */
        for (uint32_t p = 0; free_wheeling && p < num_ports; ++p) {
            LilvNodes* designations = lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, p), lv2_designation);
            if (ports[p].kind == PORT_CONTROL && ports[p].is_input && designations != NULL
                && lilv_nodes_contains(designations, lv2_freeWheeling))
                ports[p].control = 1.0f;
            lilv_nodes_free(designations);
        }
    }

    SF_INFO out_info;
    memset(&out_info, 0, sizeof out_info);
    out_info.samplerate = in_info.samplerate;
    out_info.channels = (int)num_audio_out;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out_file = sf_open(out_path, SFM_WRITE, &out_info);
    if (out_file == NULL)
        fail("cannot write '%s': %s", out_path, sf_strerror(NULL));

    float* in_frames = malloc((size_t)block * (size_t)in_info.channels * sizeof(float));
    float* out_frames = malloc((size_t)block * num_audio_out * sizeof(float));
    if (in_frames == NULL || out_frames == NULL)
        fail("out of memory");

    lilv_instance_activate(instance);
    uint64_t done = 0;
    for (;;) {
        const sf_count_t got = sf_readf_float(in_file, in_frames, block);
        if (got <= 0)
            break;
        const uint32_t frames = (uint32_t)got;

        uint32_t in_channel = 0;
        for (uint32_t p = 0; p < num_ports; ++p) {
            if (ports[p].kind != PORT_AUDIO_IN)
                continue;
            const uint32_t source = in_info.channels == 1 ? 0 : in_channel++;
            for (uint32_t f = 0; f < frames; ++f)
                ports[p].audio[f] = in_frames[(size_t)f * (size_t)in_info.channels + source];
        }

        /* One run() per part of the block between port settings. */
        for (uint32_t offset = 0; offset < frames;) {
            const uint64_t now = done + offset;
            uint64_t next_port_setting = done + frames;
            for (size_t i = 0; i < num_settings; ++i) {
                if (settings[i].port == UINT32_MAX || settings[i].sent)
                    continue;
                if (settings[i].frame <= now) {
                    ports[settings[i].port].control = (float)settings[i].value;
                    settings[i].sent = 1;
                } else if (settings[i].frame < next_port_setting) {
                    next_port_setting = settings[i].frame;
                }
            }
            const uint32_t length = (uint32_t)(next_port_setting - now);

            for (uint32_t p = 0; p < num_ports; ++p) {
                if (ports[p].kind == PORT_AUDIO_IN || ports[p].kind == PORT_AUDIO_OUT)
                    lilv_instance_connect_port(instance, p, ports[p].audio + offset);
                LV2_Atom_Sequence* sequence = ports[p].atom;
                if (ports[p].kind == PORT_ATOM_OUT) {
                    /* Output capacity is announced anew every cycle. */
                    sequence->atom.size = ports[p].atom_capacity - (uint32_t)sizeof(LV2_Atom);
                    sequence->atom.type = atom_Chunk;
                } else if (ports[p].kind == PORT_ATOM_IN) {
                    LV2_Atom_Forge forge;
                    lv2_atom_forge_init(&forge, &map);
                    lv2_atom_forge_set_buffer(&forge, (uint8_t*)sequence, ports[p].atom_capacity);
                    LV2_Atom_Forge_Frame sequence_frame;
                    if (!lv2_atom_forge_sequence_head(&forge, &sequence_frame, 0))
                        fail("atom buffer too small");
                    for (size_t i = 0; p == control_in && i < num_settings; ++i) {
                        if (settings[i].port != UINT32_MAX || settings[i].sent || settings[i].frame >= now + length)
                            continue;
                        settings[i].sent = 1;
                        LV2_Atom_Forge_Frame object_frame;
                        const double v = settings[i].value;
                        const LV2_URID type = settings[i].type;
                        const uint64_t at = settings[i].frame > now ? settings[i].frame - now : 0;
                        int ok = lv2_atom_forge_frame_time(&forge, (int64_t)at)
                                 && lv2_atom_forge_object(&forge, &object_frame, 0, patch_Set)
                                 && lv2_atom_forge_key(&forge, patch_property)
                                 && lv2_atom_forge_urid(&forge, map_uri(&table, lilv_node_as_uri(settings[i].uri)))
                                 && lv2_atom_forge_key(&forge, patch_value);
                        if (ok) {
                            if (type == atom_Double)
                                ok = lv2_atom_forge_double(&forge, v) != 0;
                            else if (type == atom_Int)
                                ok = lv2_atom_forge_int(&forge, (int32_t)lrint(v)) != 0;
                            else if (type == atom_Long)
                                ok = lv2_atom_forge_long(&forge, (int64_t)llrint(v)) != 0;
                            else if (type == atom_Bool)
                                ok = lv2_atom_forge_bool(&forge, v != 0.0) != 0;
                            else
                                ok = lv2_atom_forge_float(&forge, (float)v) != 0;
                        }
                        if (!ok)
                            fail("atom buffer too small for %zu parameters", num_settings);
                        lv2_atom_forge_pop(&forge, &object_frame);
                    }
                    lv2_atom_forge_pop(&forge, &sequence_frame);
                }
            }

            lilv_instance_run(instance, length);

            for (uint32_t p = 0; p < num_ports; ++p) {
                /* A plug-in that wrote nothing leaves the empty chunk it was given. */
                if (ports[p].kind != PORT_ATOM_OUT || ports[p].atom->atom.type != atom_Sequence)
                    continue;
                LV2_ATOM_SEQUENCE_FOREACH (ports[p].atom, event) {
                    if (event->body.type != atom_Object)
                        continue;
                    const LV2_Atom_Object* object = (const LV2_Atom_Object*)&event->body;
                    if (object->body.otype != patch_Set)
                        continue;
                    const LV2_Atom* property = NULL;
                    const LV2_Atom* value = NULL;
                    lv2_atom_object_get(object, patch_property, &property, patch_value, &value, 0);
                    if (property == NULL || property->type != atom_URID || value == NULL || value->type != atom_Float)
                        fail("the plug-in sent a patch:Set this host does not understand");
                    const char* uri = unmap_urid(&table, ((const LV2_Atom_URID*)property)->body);
                    const char* name = uri == NULL ? "?" : uri;
                    for (const char* c = uri; c != NULL && *c != '\0'; ++c)
                        if (*c == ':' || *c == '#' || *c == '/')
                            name = c + 1;
                    printf("announced: %s = %g at frame %llu\n", name, (double)((const LV2_Atom_Float*)value)->body,
                           (unsigned long long)(now + (uint64_t)event->time.frames));
                }
            }
            offset += length;
        }

        uint32_t out_channel = 0;
        for (uint32_t p = 0; p < num_ports; ++p) {
            if (ports[p].kind != PORT_AUDIO_OUT)
                continue;
            for (uint32_t f = 0; f < frames; ++f)
                out_frames[(size_t)f * num_audio_out + out_channel] = ports[p].audio[f];
            ++out_channel;
        }
        if (sf_writef_float(out_file, out_frames, frames) != (sf_count_t)frames)
            fail("cannot write '%s': %s", out_path, sf_strerror(out_file));

        done += frames;
    }
    if (idle_seconds > 0.0)
        report_idle_wakeups(idle_seconds);
    lilv_instance_deactivate(instance);

    if (latency_port != UINT32_MAX && ports[latency_port].kind == PORT_CONTROL)
        printf("latency: %.0f frames\n", (double)ports[latency_port].control);

    FILE* status = fopen("/proc/self/status", "r");
    for (char line[128]; status != NULL && fgets(line, sizeof line, status) != NULL;)
        if (strncmp(line, "VmRSS:", 6) == 0)
            printf("memory: %ld kB\n", strtol(line + 6, NULL, 10));
    if (status != NULL)
        fclose(status);

    if (save_dir != NULL) {
        LilvState* state = lilv_state_new_from_instance(plugin, instance, &map, NULL, save_dir, save_dir, save_dir,
                                                        get_port_value, &port_access,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        if (state == NULL || lilv_state_save(world, &map, &unmap, state, NULL, save_dir, "state.ttl") != 0)
            fail("cannot save the plug-in's state in '%s'", save_dir);
        lilv_state_free(state);
    }

    lilv_instance_free(instance);
    if (sf_close(out_file) != 0)
        fail("cannot finish '%s'", out_path);
    sf_close(in_file);

    for (uint32_t p = 0; p < num_ports; ++p) {
        free(ports[p].audio);
        free(ports[p].atom);
    }
    free(ports);
    free(in_frames);
    free(out_frames);
    for (size_t i = 0; i < num_settings; ++i) {
        lilv_node_free((LilvNode*)settings[i].uri);
        free((char*)settings[i].name);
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
    lilv_node_free(uri_node);
    lilv_world_free(world);
    urid_table_free(&table);
    return 0;
}

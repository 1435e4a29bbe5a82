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

#define _GNU_SOURCE /* strndup, and syscall() for the thread id the idle report leaves out */

#include "helpers/lv2host.h"
#include "helpers/urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MAX_PARAMETERS 64
#define MAX_AUTOMATION 64
/* Far above what one block of parameter notifications needs; a plug-in that
   asks for more through rsz:minimumSize gets what it asks for. */
#define DEFAULT_ATOM_CAPACITY 65536
#define MAX_THREADS 256

const char lv2host_program[] = "lv2_offline_host";

static _Noreturn void usage_error(const char* message)
{
    lv2host_usage_error(message, " (usage: lv2_offline_host [-b BLOCK] [-m MAXIMUM] [-f] [-l] "
                                 "[-p PARAMETER=VALUE]... [-a PARAMETER=VALUE@SECONDS]... [-L STATE_DIR] "
                                 "[-s STATE_DIR] [-i SECONDS] PLUGIN_URI IN.wav OUT.wav)");
}

/* ---- the command line ------------------------------------------------------- */

typedef struct {
    const char* name;
    double value;
    /* -a's time into the input; its frame is known once the input's rate is. */
    int automated;
    double seconds;
    /* A control input port's index, or UINT32_MAX for a patch:writable
       parameter, which has a URI and a value type instead. */
    uint32_t port;
    const LilvNode* uri;
    LV2_URID type;
    /* The frame the setting is applied at (0 for -p), and whether it was. */
    uint64_t frame;
    int sent;
} ParameterSetting;

typedef struct {
    uint32_t block, maximum;
    int free_wheeling, long_block_lengths;
    const char *load_dir, *save_dir;
    double idle_seconds;
    ParameterSetting settings[MAX_PARAMETERS + MAX_AUTOMATION];
    size_t num_settings, num_automation;
    const char *plugin_uri, *in_path, *out_path;
} Options;

static uint32_t parse_length(const char* value, long most, const char* message)
{
    char* end = NULL;
    const long parsed = strtol(value, &end, 10);
    if (*end != '\0' || parsed < 1 || parsed > most)
        usage_error(message);
    return (uint32_t)parsed;
}

/* -p PARAMETER=VALUE or -a PARAMETER=VALUE@SECONDS. */
static void parse_setting(const char* value, int automated, Options* options)
{
    const char* equals = strchr(value, '=');
    if (equals == NULL || equals == value)
        usage_error("-p and -a need PARAMETER=VALUE");
    if (automated ? options->num_automation == MAX_AUTOMATION
                  : options->num_settings - options->num_automation == MAX_PARAMETERS)
        usage_error("too many -p or -a options");
    char* end = NULL;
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
        ++options->num_automation;
    }
    ParameterSetting* setting = &options->settings[options->num_settings++];
    memset(setting, 0, sizeof *setting);
    setting->name = strndup(value, (size_t)(equals - value));
    setting->value = number;
    setting->automated = automated;
    setting->seconds = seconds;
}

static void parse_option_value(char option, const char* value, Options* options)
{
    switch (option) {
    case 'L': options->load_dir = value; break;
    case 's': options->save_dir = value; break;
    case 'i': {
        char* end = NULL;
        options->idle_seconds = strtod(value, &end);
        if (*end != '\0' || !(options->idle_seconds > 0.0 && options->idle_seconds <= 600.0))
            usage_error("-i needs SECONDS above 0, at most 600");
        break;
    }
    case 'b': options->block = parse_length(value, 65536, "BLOCK must be 1 to 65536"); break;
    case 'm': options->maximum = parse_length(value, 1L << 24, "MAXIMUM must be 1 to 16777216"); break;
    default: parse_setting(value, option == 'a', options); break;
    }
}

static void parse_options(int argc, char** argv, Options* options)
{
    memset(options, 0, sizeof *options);
    options->block = 512;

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
            *(option[1] == 'f' ? &options->free_wheeling : &options->long_block_lengths) = 1;
            continue;
        }
        if (arg + 1 >= argc)
            usage_error("option needs a value");
        parse_option_value(option[1], argv[++arg], options);
    }
    if (argc - arg != 3)
        usage_error("expected PLUGIN_URI IN.wav OUT.wav");
    if (options->maximum == 0)
        options->maximum = options->block;
    if (options->maximum < options->block)
        usage_error("MAXIMUM must be at least BLOCK");
    options->plugin_uri = argv[arg];
    options->in_path = argv[arg + 1];
    options->out_path = argv[arg + 2];
}

/* Settings go out in time order; ties keep the command line's order. */
static void schedule_settings(Options* options, double rate)
{
    ParameterSetting* settings = options->settings;
    for (size_t i = 0; i < options->num_settings; ++i)
        settings[i].frame = settings[i].automated ? (uint64_t)llround(settings[i].seconds * rate) : 0;
    for (size_t i = 1; i < options->num_settings; ++i)
        for (size_t j = i; j > 0 && settings[j - 1].frame > settings[j].frame; --j) {
            const ParameterSetting earlier = settings[j];
            settings[j] = settings[j - 1];
            settings[j - 1] = earlier;
        }
}

static void free_settings(Options* options)
{
    for (size_t i = 0; i < options->num_settings; ++i) {
        lilv_node_free((LilvNode*)options->settings[i].uri);
        free((char*)options->settings[i].name);
    }
}

/* ---- the audio files ------------------------------------------------------------ */

typedef struct {
    SNDFILE* in;
    SF_INFO in_info;
    SNDFILE* out;
    const char* out_path;
    float* in_frames;
    float* out_frames;
    uint32_t out_channels;
} AudioFiles;

static void open_input(AudioFiles* audio, const char* path)
{
    memset(audio, 0, sizeof *audio);
    audio->in = sf_open(path, SFM_READ, &audio->in_info);
    if (audio->in == NULL)
        lv2host_fail("cannot read '%s': %s", path, sf_strerror(NULL));
}

static void open_output(AudioFiles* audio, const char* path, uint32_t channels, uint32_t block)
{
    SF_INFO out_info;
    memset(&out_info, 0, sizeof out_info);
    out_info.samplerate = audio->in_info.samplerate;
    out_info.channels = (int)channels;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    audio->out = sf_open(path, SFM_WRITE, &out_info);
    if (audio->out == NULL)
        lv2host_fail("cannot write '%s': %s", path, sf_strerror(NULL));
    audio->out_path = path;
    audio->out_channels = channels;
    audio->in_frames = lv2host_calloc((size_t)block * (size_t)audio->in_info.channels, sizeof(float));
    audio->out_frames = lv2host_calloc((size_t)block * channels, sizeof(float));
}

static void close_audio(AudioFiles* audio)
{
    if (sf_close(audio->out) != 0)
        lv2host_fail("cannot finish '%s'", audio->out_path);
    sf_close(audio->in);
    free(audio->in_frames);
    free(audio->out_frames);
}

/* ---- the plug-in and its ports ---------------------------------------------------- */

typedef struct {
    Lv2HostPortKind kind;
    float control;
    float* audio;
    LV2_Atom_Sequence* atom;
    uint32_t atom_capacity;
} Port;

/* Everything the host keeps for one instance. The features point into it,
   so it stays where main puts it. */
typedef struct {
    Lv2HostWorld lv2;
    const LV2_Feature* features[5];
    Port* ports;
    uint32_t latency_port;
    LilvInstance* instance;
} Host;

/* The ports are read now and checked once the parameters are: a wrong
   parameter is the first thing to tell. */
static void open_plugin(Host* host, const char* uri)
{
    memset(host, 0, sizeof *host);
    lv2host_open(&host->lv2, uri, DEFAULT_ATOM_CAPACITY);
    host->latency_port = lilv_plugin_has_latency(host->lv2.plugin)
                             ? lilv_plugin_get_latency_port_index(host->lv2.plugin)
                             : UINT32_MAX;
}

/* A control input port named by its symbol, its range checked; 0 if none. */
static int resolve_port(const Host* host, ParameterSetting* setting)
{
    const uint32_t index = lv2host_port_by_symbol(&host->lv2.ports, setting->name);
    if (index == UINT32_MAX || host->lv2.ports.ports[index].kind != LV2HOST_CONTROL_IN)
        return 0;
    const Lv2HostPort* port = &host->lv2.ports.ports[index];
    if (setting->value < port->minimum || setting->value > port->maximum)
        lv2host_fail("%s=%g is outside the port's range %g..%g", setting->name, setting->value, port->minimum,
                     port->maximum);
    setting->port = index;
    return 1;
}

static double parameter_number(const Host* host, const LilvNode* parameter, const char* predicate, double fallback)
{
    LilvNode* key = lilv_new_uri(host->lv2.world, predicate);
    LilvNode* value = lilv_world_get(host->lv2.world, parameter, key, NULL);
    const double number = lv2host_number(value, fallback);
    lilv_node_free(value);
    lilv_node_free(key);
    return number;
}

/* The atom type a parameter's values are sent as: its rdfs:range, float
   when it declares none. */
static LV2_URID parameter_type(Host* host, const LilvNode* parameter, const char* name)
{
    LilvNode* rdfs_range = lilv_new_uri(host->lv2.world, "http://www.w3.org/2000/01/rdf-schema#range");
    LilvNode* range = lilv_world_get(host->lv2.world, parameter, rdfs_range, NULL);
    const char* range_uri = (range != NULL && lilv_node_is_uri(range)) ? lilv_node_as_uri(range) : LV2_ATOM__Float;
    if (strcmp(range_uri, LV2_ATOM__Float) != 0 && strcmp(range_uri, LV2_ATOM__Double) != 0
        && strcmp(range_uri, LV2_ATOM__Int) != 0 && strcmp(range_uri, LV2_ATOM__Long) != 0
        && strcmp(range_uri, LV2_ATOM__Bool) != 0)
        lv2host_fail("parameter '%s' has a value type this host cannot send (%s)", name, range_uri);
    const LV2_URID type = map_uri(&host->lv2.table, range_uri);
    lilv_node_free(range);
    lilv_node_free(rdfs_range);
    return type;
}

static void resolve_parameter(Host* host, ParameterSetting* setting)
{
    setting->port = UINT32_MAX;
    if (resolve_port(host, setting))
        return;

    LilvNode* parameter = lv2host_find_writable(host->lv2.world, host->lv2.plugin, setting->name, 1);
    if (parameter == NULL)
        lv2host_fail("the plug-in has no control port or writable parameter '%s'", setting->name);
    const double low = parameter_number(host, parameter, LV2_CORE__minimum, -INFINITY);
    const double high = parameter_number(host, parameter, LV2_CORE__maximum, INFINITY);
    if (setting->value < low || setting->value > high)
        lv2host_fail("%s=%g is outside the declared range %g..%g", setting->name, setting->value, low, high);
    setting->type = parameter_type(host, parameter, setting->name);
    setting->uri = parameter;
}

static void offer_features(Host* host, const Options* options, double rate)
{
    lv2host_offer_block_options(&host->lv2, options->maximum, options->block, rate, options->long_block_lengths);
    const LV2_Feature* features[] = { &host->lv2.map_feature, &host->lv2.unmap_feature, &host->lv2.options_feature,
                                      &host->lv2.bounded_feature, NULL };
    memcpy(host->features, features, sizeof features);

    const char* no_more[] = { NULL };
    lv2host_require_features(&host->lv2, no_more);
}

static void set_free_wheeling(Host* host)
{
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
        if (host->ports[p].kind == LV2HOST_CONTROL_IN && host->lv2.ports.ports[p].free_wheeling)
            host->ports[p].control = 1.0f;
}

/* Buffers for every port, control inputs at their defaults. */
static void make_ports(Host* host, const Options* options)
{
    host->ports = lv2host_calloc(host->lv2.ports.count, sizeof(Port));
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        const Lv2HostPort* described = &host->lv2.ports.ports[p];
        Port* port = &host->ports[p];
        port->kind = described->kind;
        switch (described->kind) {
        case LV2HOST_AUDIO_IN:
        case LV2HOST_AUDIO_OUT: port->audio = lv2host_calloc(options->block, sizeof(float)); break;
        case LV2HOST_CONTROL_IN:
            port->control = isnan(described->default_value) ? 0.0f : (float)described->default_value;
            break;
        case LV2HOST_ATOM_IN:
        case LV2HOST_ATOM_OUT:
            port->atom_capacity = described->atom_capacity;
            port->atom = lv2host_aligned_calloc(8, port->atom_capacity);
            break;
        case LV2HOST_UNKNOWN: lv2host_fail("port '%s' has a type this host does not support", described->symbol);
        case LV2HOST_CONTROL_OUT:
        case LV2HOST_OPTIONAL: break;
        }
    }
    if (options->free_wheeling)
        set_free_wheeling(host);
}

static void check_ports(const Host* host, const Options* options, int in_channels)
{
    lv2host_require_audio(&host->lv2.ports);
    const uint32_t num_audio_in = host->lv2.ports.num_audio_in;
    if (in_channels != 1 && (uint32_t)in_channels != num_audio_in)
        lv2host_fail("'%s' has %d channels; the plug-in takes 1 or %u", options->in_path, in_channels, num_audio_in);
    for (size_t i = 0; i < options->num_settings; ++i)
        if (options->settings[i].port == UINT32_MAX && host->lv2.ports.control_in == UINT32_MAX)
            lv2host_fail("the plug-in has no atom input to send parameter '%s' to", options->settings[i].name);
}

static void instantiate(Host* host, const char* uri, double rate)
{
    host->instance = lilv_plugin_instantiate(host->lv2.plugin, rate, host->features);
    if (host->instance == NULL)
        lv2host_fail("cannot instantiate <%s>", uri);
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        Port* port = &host->ports[p];
        void* data = NULL;
        switch (port->kind) {
        case LV2HOST_AUDIO_IN:
        case LV2HOST_AUDIO_OUT: data = port->audio; break;
        case LV2HOST_CONTROL_IN:
        case LV2HOST_CONTROL_OUT: data = &port->control; break;
        case LV2HOST_ATOM_IN:
        case LV2HOST_ATOM_OUT: data = port->atom; break;
        case LV2HOST_OPTIONAL:
        case LV2HOST_UNKNOWN: break;
        }
        lilv_instance_connect_port(host->instance, p, data);
    }
}

static void free_host(Host* host)
{
    lilv_instance_free(host->instance);
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        free(host->ports[p].audio);
        free(host->ports[p].atom);
    }
    free(host->ports);
    lv2host_close(&host->lv2);
}

/* ---- saved states ------------------------------------------------------------------- */

static float* control_input(Host* host, const char* symbol)
{
    const uint32_t index = lv2host_port_by_symbol(&host->lv2.ports, symbol);
    return index != UINT32_MAX && host->ports[index].kind == LV2HOST_CONTROL_IN ? &host->ports[index].control : NULL;
}

static const void* get_port_value(const char* symbol, void* user_data, uint32_t* size, uint32_t* type)
{
    Host* host = user_data;
    const float* control = control_input(host, symbol);
    *size = control != NULL ? sizeof(float) : 0;
    *type = control != NULL ? host->lv2.urids.atom_Float : 0;
    return control;
}

static void set_port_value(const char* symbol, void* user_data, const void* value, uint32_t size, uint32_t type)
{
    Host* host = user_data;
    if (type != host->lv2.urids.atom_Float || size != sizeof(float))
        lv2host_fail("the saved state holds a value of port '%s' that is not a float", symbol);
    float* control = control_input(host, symbol);
    if (control != NULL)
        memcpy(control, value, sizeof(float));
}

static void restore_state(Host* host, const char* folder, int free_wheeling)
{
    char* path = lv2host_calloc(strlen(folder) + sizeof "/state.ttl", 1);
    sprintf(path, "%s/state.ttl", folder);
    LilvState* state = lilv_state_new_from_file(host->lv2.world, &host->lv2.map, NULL, path);
    if (state == NULL)
        lv2host_fail("cannot read the state in '%s'", path);
    lilv_state_restore(state, host->instance, set_port_value, host, 0, host->features);
    lilv_state_free(state);
    free(path);
    /* The free-wheeling flag is this run's, not the saved session's. */
    if (free_wheeling)
        set_free_wheeling(host);
}

static void save_state(Host* host, const char* folder)
{
    LilvState* state = lilv_state_new_from_instance(host->lv2.plugin, host->instance, &host->lv2.map, NULL, folder, folder,
                                                    folder, get_port_value, host,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host->features);
    if (state == NULL || lilv_state_save(host->lv2.world, &host->lv2.map, &host->lv2.unmap, state, NULL, folder, "state.ttl") != 0)
        lv2host_fail("cannot save the plug-in's state in '%s'", folder);
    lilv_state_free(state);
}

/* ---- one cycle -------------------------------------------------------------------------- */

/* Sets the ports whose settings are due at frame now; returns the frames
   from now to the next port setting, or to end. */
static uint32_t apply_port_settings(Host* host, Options* options, uint64_t now, uint64_t end)
{
    uint64_t next_port_setting = end;
    for (size_t i = 0; i < options->num_settings; ++i) {
        ParameterSetting* setting = &options->settings[i];
        if (setting->port == UINT32_MAX || setting->sent)
            continue;
        if (setting->frame <= now) {
            host->ports[setting->port].control = (float)setting->value;
            setting->sent = 1;
        } else if (setting->frame < next_port_setting) {
            next_port_setting = setting->frame;
        }
    }
    return (uint32_t)(next_port_setting - now);
}

static int forge_value(LV2_Atom_Forge* forge, const ParameterSetting* setting, const Lv2HostUrids* urids)
{
    const double v = setting->value;
    if (setting->type == urids->atom_Double)
        return lv2_atom_forge_double(forge, v) != 0;
    if (setting->type == urids->atom_Int)
        return lv2_atom_forge_int(forge, (int32_t)lrint(v)) != 0;
    if (setting->type == urids->atom_Long)
        return lv2_atom_forge_long(forge, (int64_t)llrint(v)) != 0;
    if (setting->type == urids->atom_Bool)
        return lv2_atom_forge_bool(forge, v != 0.0) != 0;
    return lv2_atom_forge_float(forge, (float)v) != 0;
}

/* A patch:Set for every parameter due before now + length, at its frame. */
static void forge_parameter_messages(Host* host, Options* options, LV2_Atom_Forge* forge, uint64_t now,
                                     uint32_t length)
{
    for (size_t i = 0; i < options->num_settings; ++i) {
        ParameterSetting* setting = &options->settings[i];
        if (setting->port != UINT32_MAX || setting->sent || setting->frame >= now + length)
            continue;
        setting->sent = 1;
        LV2_Atom_Forge_Frame object_frame;
        const uint64_t at = setting->frame > now ? setting->frame - now : 0;
        const LV2_URID property = map_uri(&host->lv2.table, lilv_node_as_uri(setting->uri));
        if (!lv2host_forge_patch_set(forge, &object_frame, (int64_t)at, property, &host->lv2.urids)
            || !forge_value(forge, setting, &host->lv2.urids))
            lv2host_fail("atom buffer too small for %zu parameters", options->num_settings);
        lv2_atom_forge_pop(forge, &object_frame);
    }
}

/* Every atom input gets this part's messages (the parameters' for the
   control input, none for the rest); every output its whole capacity. */
static void prepare_atom_ports(Host* host, Options* options, uint64_t now, uint32_t length)
{
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        Port* port = &host->ports[p];
        if (port->kind == LV2HOST_ATOM_OUT) {
            lv2host_offer_atom_output(port->atom, port->atom_capacity, &host->lv2.urids);
        } else if (port->kind == LV2HOST_ATOM_IN) {
            LV2_Atom_Forge forge;
            lv2_atom_forge_init(&forge, &host->lv2.map);
            lv2_atom_forge_set_buffer(&forge, (uint8_t*)port->atom, port->atom_capacity);
            LV2_Atom_Forge_Frame sequence_frame;
            if (!lv2_atom_forge_sequence_head(&forge, &sequence_frame, 0))
                lv2host_fail("atom buffer too small");
            if (p == host->lv2.ports.control_in)
                forge_parameter_messages(host, options, &forge, now, length);
            lv2_atom_forge_pop(&forge, &sequence_frame);
        }
    }
}

static void print_announcement(Host* host, const LV2_Atom_Object* object, uint64_t frame)
{
    const LV2_Atom* property = NULL;
    const LV2_Atom* value = NULL;
    lv2_atom_object_get(object, host->lv2.urids.patch_property, &property, host->lv2.urids.patch_value, &value, 0);
    if (property == NULL || property->type != host->lv2.urids.atom_URID || value == NULL
        || value->type != host->lv2.urids.atom_Float)
        lv2host_fail("the plug-in sent a patch:Set this host does not understand");
    const char* uri = unmap_urid(&host->lv2.table, ((const LV2_Atom_URID*)property)->body);
    printf("announced: %s = %g at frame %llu\n", uri == NULL ? "?" : lv2host_uri_tail(uri),
           (double)((const LV2_Atom_Float*)value)->body, (unsigned long long)frame);
}

/* Every patch:Set the plug-in sent in the part that started at frame now. */
static void print_announcements(Host* host, uint64_t now)
{
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        /* A plug-in that wrote nothing leaves the empty chunk it was given. */
        if (host->ports[p].kind != LV2HOST_ATOM_OUT || host->ports[p].atom->atom.type != host->lv2.urids.atom_Sequence)
            continue;
        LV2_ATOM_SEQUENCE_FOREACH (host->ports[p].atom, event) {
            if (event->body.type != host->lv2.urids.atom_Object)
                continue;
            const LV2_Atom_Object* object = (const LV2_Atom_Object*)&event->body;
            if (object->body.otype == host->lv2.urids.patch_Set)
                print_announcement(host, object, now + (uint64_t)event->time.frames);
        }
    }
}

/* One run() per part of the block between port settings, as Ardour splits
   its cycle at automation points. */
static void run_block(Host* host, Options* options, uint64_t done, uint32_t frames)
{
    for (uint32_t offset = 0; offset < frames;) {
        const uint64_t now = done + offset;
        const uint32_t length = apply_port_settings(host, options, now, done + frames);
        for (uint32_t p = 0; p < host->lv2.ports.count; ++p)
            if (host->ports[p].kind == LV2HOST_AUDIO_IN || host->ports[p].kind == LV2HOST_AUDIO_OUT)
                lilv_instance_connect_port(host->instance, p, host->ports[p].audio + offset);
        prepare_atom_ports(host, options, now, length);
        lilv_instance_run(host->instance, length);
        print_announcements(host, now);
        offset += length;
    }
}

/* ---- the whole input ------------------------------------------------------------------- */

/* A mono input feeds every audio input. */
static void feed_inputs(Host* host, const AudioFiles* audio, uint32_t frames)
{
    const int channels = audio->in_info.channels;
    uint32_t in_channel = 0;
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        if (host->ports[p].kind != LV2HOST_AUDIO_IN)
            continue;
        const uint32_t source = channels == 1 ? 0 : in_channel++;
        for (uint32_t f = 0; f < frames; ++f)
            host->ports[p].audio[f] = audio->in_frames[(size_t)f * (size_t)channels + source];
    }
}

static void write_outputs(const Host* host, AudioFiles* audio, uint32_t frames)
{
    uint32_t out_channel = 0;
    for (uint32_t p = 0; p < host->lv2.ports.count; ++p) {
        if (host->ports[p].kind != LV2HOST_AUDIO_OUT)
            continue;
        for (uint32_t f = 0; f < frames; ++f)
            audio->out_frames[(size_t)f * audio->out_channels + out_channel] = host->ports[p].audio[f];
        ++out_channel;
    }
    if (sf_writef_float(audio->out, audio->out_frames, frames) != (sf_count_t)frames)
        lv2host_fail("cannot write '%s': %s", audio->out_path, sf_strerror(audio->out));
}

static void process(Host* host, Options* options, AudioFiles* audio)
{
    for (uint64_t done = 0;;) {
        const sf_count_t got = sf_readf_float(audio->in, audio->in_frames, options->block);
        if (got <= 0)
            break;
        const uint32_t frames = (uint32_t)got;
        feed_inputs(host, audio, frames);
        run_block(host, options, done, frames);
        write_outputs(host, audio, frames);
        done += frames;
    }
}

/* ---- reports ------------------------------------------------------------------------------ */

/* The context switches of every thread but this one over seconds of rest. */
static void report_idle_wakeups(double seconds)
{
    Lv2HostThread before[MAX_THREADS], after[MAX_THREADS];
    const long self = (long)syscall(SYS_gettid);
    const long num_before = lv2host_sample_threads(before, MAX_THREADS);
    if (num_before < 0)
        lv2host_fail("cannot read /proc/self/task");
    lv2host_sleep(seconds);
    const long num_after = lv2host_sample_threads(after, MAX_THREADS);
    for (long i = 0; i < num_after; ++i) {
        if (after[i].tid == self)
            continue;
        const Lv2HostThread* earlier = lv2host_find_thread(before, (size_t)num_before, after[i].tid);
        printf("idle: wake-ups %ld name %s\n", after[i].switches - (earlier != NULL ? earlier->switches : 0),
               after[i].name);
    }
}

static void report_latency(const Host* host)
{
    if (host->latency_port == UINT32_MAX)
        return;
    const Port* port = &host->ports[host->latency_port];
    if (port->kind == LV2HOST_CONTROL_IN || port->kind == LV2HOST_CONTROL_OUT)
        printf("latency: %.0f frames\n", (double)port->control);
}

static void report_memory(void)
{
    const long resident = lv2host_resident_kb();
    if (resident >= 0)
        printf("memory: %ld kB\n", resident);
}

/* ---- main ------------------------------------------------------------------------------------ */

int main(int argc, char** argv)
{
    Options options;
    parse_options(argc, argv, &options);

    AudioFiles audio;
    open_input(&audio, options.in_path);
    const double rate = (double)audio.in_info.samplerate;
    schedule_settings(&options, rate);

    Host host;
    open_plugin(&host, options.plugin_uri);
    for (size_t i = 0; i < options.num_settings; ++i)
        resolve_parameter(&host, &options.settings[i]);
    offer_features(&host, &options, rate);
    make_ports(&host, &options);
    check_ports(&host, &options, audio.in_info.channels);
    instantiate(&host, options.plugin_uri, rate);
    if (options.load_dir != NULL)
        restore_state(&host, options.load_dir, options.free_wheeling);

    open_output(&audio, options.out_path, host.lv2.ports.num_audio_out, options.block);
    lilv_instance_activate(host.instance);
    process(&host, &options, &audio);
    if (options.idle_seconds > 0.0)
        report_idle_wakeups(options.idle_seconds);
    lilv_instance_deactivate(host.instance);

    report_latency(&host);
    report_memory();
    if (options.save_dir != NULL)
        save_state(&host, options.save_dir);

    /* The parameters' nodes belong to the world, so they go before it. */
    free_settings(&options);
    free_host(&host);
    close_audio(&audio);
    return 0;
}

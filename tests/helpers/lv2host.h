/* What the project's two lilv hosts (tests/hosts/lv2_offline_host.c and
   benchmarks/lv2_benchmark_host.c) do alike: their error exits, finding the
   plug-in and reading its ports, the features every instance gets, and
   sampling the process's threads from /proc. One copy, so a fix to how a
   port is read or a thread is counted reaches both hosts.

   The benchmark host includes it from tests/ as it does the urid table:
   both hosts are test tools, and neither links anything of the plug-in. */

#pragma once

#include "helpers/urid_table.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <stddef.h>
#include <stdint.h>

/* ---- error exits ------------------------------------------------------------ */

/* Each host defines its own name, which starts its error messages. */
extern const char lv2host_program[];

/* Prints "PROGRAM: error: ..." and exits with status 1. */
_Noreturn void lv2host_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Prints "PROGRAM: MESSAGE" and the host's usage after it, and exits with
   status 2. */
_Noreturn void lv2host_usage_error(const char* message, const char* usage);

/* Zeroed memory, or the exit "out of memory". */
void* lv2host_calloc(size_t count, size_t size);
void* lv2host_aligned_calloc(size_t alignment, size_t bytes);

/* ---- ports ---------------------------------------------------------------------- */

typedef enum {
    LV2HOST_AUDIO_IN,
    LV2HOST_AUDIO_OUT,
    LV2HOST_CONTROL_IN,
    LV2HOST_CONTROL_OUT,
    LV2HOST_ATOM_IN,
    LV2HOST_ATOM_OUT,
    LV2HOST_OPTIONAL, /* of a type neither host knows, and lv2:connectionOptional */
    LV2HOST_UNKNOWN,  /* of a type neither host knows, and to be connected */
} Lv2HostPortKind;

typedef struct {
    Lv2HostPortKind kind;
    const char* symbol; /* the plug-in's, as long as the world lives */
    /* Control ports: lv2:default (NAN when there is none, 0 when it is no
       number), lv2:minimum and lv2:maximum (infinite when none). */
    double default_value, minimum, maximum;
    int free_wheeling; /* designated lv2:freeWheeling */
    uint32_t atom_capacity; /* atom ports: bytes, 64-bit aligned */
} Lv2HostPort;

typedef struct {
    uint32_t count;
    Lv2HostPort* ports;
    uint32_t num_audio_in, num_audio_out;
    /* The atom input patch messages go to: the one designated lv2:control,
       or else the first; UINT32_MAX when there is none. */
    uint32_t control_in;
} Lv2HostPorts;

/* Exits unless the plug-in has audio inputs and outputs. */
void lv2host_require_audio(const Lv2HostPorts* ports);

/* The index of the port with this lv2:symbol, or UINT32_MAX. */
uint32_t lv2host_port_by_symbol(const Lv2HostPorts* ports, const char* symbol);

/* ---- parameters ------------------------------------------------------------------- */

/* A node's number, or fallback when it is none. */
double lv2host_number(const LilvNode* node, double fallback);

/* Whether name names the URI: the whole URI, or its end after a ':', '#'
   or '/', as a user would write "tapeLevel" for ...#tapeLevel. */
int lv2host_names_uri(const char* uri, const char* name);

/* The part of a URI after its last ':', '#' or '/'. */
const char* lv2host_uri_tail(const char* uri);

/* The first of the plug-in's patch:writable parameters that name stands
   for (as lv2host_names_uri has it, or as its lv2:symbol where by_symbol
   is set), or NULL; the caller frees it. */
LilvNode* lv2host_find_writable(LilvWorld* world, const LilvPlugin* plugin, const char* name, int by_symbol);

/* ---- the plug-in and the features every instance gets -------------------------------- */

typedef struct {
    LV2_URID atom_Bool, atom_Chunk, atom_Double, atom_Float, atom_Int, atom_Long, atom_Object, atom_Path,
        atom_Sequence, atom_URID, patch_Set, patch_property, patch_value;
} Lv2HostUrids;

/* The block lengths and rate hosts pass as options: the longest block they
   will ever send, 1 as the shortest (a host may split a block anywhere, at
   automation for one), and the length they send most. */
typedef struct {
    int32_t max_block, min_block, nominal_block;
    size_t wide_max_block, wide_min_block, wide_nominal_block; /* the same as 8-byte atom:Int */
    float sample_rate;
    LV2_Options_Option options[5];
} Lv2HostBlockOptions;

/* The plug-in, its ports, and the features every host hands its instances.
   They point into the struct, so it stays where it is once opened. */
typedef struct {
    LilvWorld* world;
    const LilvPlugin* plugin;
    Lv2HostPorts ports;
    UridTable table;
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    Lv2HostUrids urids;
    Lv2HostBlockOptions block_options;
    LV2_Feature map_feature, unmap_feature, options_feature, bounded_feature;
} Lv2HostWorld;

/* Loads every bundle on LV2_PATH, finds the plug-in there and reads its
   ports; an atom port gets at least min_atom_capacity bytes, more where it
   asks through rsz:minimumSize. */
void lv2host_open(Lv2HostWorld* lv2, const char* uri, uint32_t min_atom_capacity);
void lv2host_close(Lv2HostWorld* lv2);

/* Fills the options feature. wide passes the block lengths as 8-byte
   atom:Int (a size_t), as some hosts do. */
void lv2host_offer_block_options(Lv2HostWorld* lv2, uint32_t max_block, uint32_t nominal_block, double rate, int wide);

/* Exits naming the first feature the plug-in requires that is neither
   among the four above nor in also_provided (URIs, NULL at the end). */
void lv2host_require_features(const Lv2HostWorld* lv2, const char* const* also_provided);

/* ---- atom messages ------------------------------------------------------------------ */

/* An output's whole capacity, offered anew before every run(). */
void lv2host_offer_atom_output(LV2_Atom_Sequence* sequence, uint32_t capacity, const Lv2HostUrids* urids);

/* A patch:Set up to its value, at frame of the sequence being forged: the
   caller forges the value and pops object. Returns 0 when out of room. */
int lv2host_forge_patch_set(LV2_Atom_Forge* forge, LV2_Atom_Forge_Frame* object, int64_t frame, LV2_URID property,
                            const Lv2HostUrids* urids);

/* ---- this process, from /proc --------------------------------------------------------- */

typedef struct {
    long tid;
    char name[32];    /* as the thread named itself, or its creator's */
    long switches;    /* voluntary + involuntary */
    long long run_ns; /* time on a CPU as the scheduler keeps it, -1 when unknown */
} Lv2HostThread;

/* Every thread of this process now, at most capacity; -1 when /proc
   cannot be read. A thread that ends meanwhile is left out. */
long lv2host_sample_threads(Lv2HostThread* threads, size_t capacity);

/* The thread with this id among threads, or NULL. */
const Lv2HostThread* lv2host_find_thread(const Lv2HostThread* threads, size_t count, long tid);

int lv2host_thread_count(void);

/* The number after "KEY:" in a /proc status file, or -1. */
long lv2host_status_value(const char* path, const char* key);
long lv2host_resident_kb(void);

/* Sleeps the whole span, through any signal. */
void lv2host_sleep(double seconds);

/* The urid:map and urid:unmap features the project's lilv hosts hand a
   plug-in (tests/hosts/lv2_offline_host.c, benchmarks/lv2_benchmark_host.c):
   URIs numbered from 1 in the order first asked for. A plug-in may map
   from its own threads, hence the lock. */

#pragma once

#include <lv2/urid/urid.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char** uris;
    size_t count;
    pthread_mutex_t lock;
} UridTable;

#define URID_TABLE_INIT { NULL, 0, PTHREAD_MUTEX_INITIALIZER }

static inline LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri)
{
    UridTable* table = handle;
    pthread_mutex_lock(&table->lock);
    for (size_t i = 0; i < table->count; ++i) {
        if (strcmp(table->uris[i], uri) == 0) {
            pthread_mutex_unlock(&table->lock);
            return (LV2_URID)(i + 1);
        }
    }
    char** grown = realloc(table->uris, (table->count + 1) * sizeof(char*));
    char* copy = strdup(uri);
    if (grown == NULL || copy == NULL) {
        fputs("out of memory\n", stderr);
        exit(1);
    }
    table->uris = grown;
    table->uris[table->count] = copy;
    const LV2_URID id = (LV2_URID)++table->count;
    pthread_mutex_unlock(&table->lock);
    return id;
}

static inline const char* unmap_urid(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    UridTable* table = handle;
    pthread_mutex_lock(&table->lock);
    const char* uri = (urid >= 1 && urid <= table->count) ? table->uris[urid - 1] : NULL;
    pthread_mutex_unlock(&table->lock);
    return uri;
}

static inline void urid_table_free(UridTable* table)
{
    for (size_t i = 0; i < table->count; ++i)
        free(table->uris[i]);
    free(table->uris);
    table->uris = NULL;
    table->count = 0;
}

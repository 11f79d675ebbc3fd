// A plain (non-recursive) POSIX mutex.
#pragma once

#include <cstdint>
#include <pthread.h>

struct zarn_mutex {
    pthread_mutex_t mutex;
};

// 0, ZARN_MUTEX_ERROR_ALLOCATE or ZARN_MUTEX_ERROR_INITIALISE.
int32_t zarn_mutex_create(zarn_mutex** mutex);
// pthread_mutex_lock and _unlock; each returns pthread's result.
int zarn_mutex_lock(zarn_mutex* mutex);
int zarn_mutex_unlock(zarn_mutex* mutex);
// Locks without waiting: 0 when locked, nonzero (EBUSY) when another holds it.
int zarn_mutex_try_lock(zarn_mutex* mutex);
// Destroys and releases it; it must be unlocked. Accepts null.
void zarn_mutex_free(zarn_mutex* mutex);

// A POSIX condition variable on the monotonic clock. There is no broadcast; a
// wait may return on any wake-up, so callers re-test their own condition.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "zarn_mutex.h"

struct zarn_cond_var {
    pthread_cond_t cond_var;
};

// 0, ZARN_COND_VAR_ERROR_ALLOCATE or ZARN_COND_VAR_ERROR_INITIALISE.
int32_t zarn_cond_var_create(zarn_cond_var** cond_var);
// Wakes one waiter, if any. Returns pthread_cond_signal's result.
int zarn_cond_var_signal(zarn_cond_var* cond_var);
// Waits, releasing the caller's locked `mutex` and holding it again on return.
int zarn_cond_var_wait(zarn_cond_var* cond_var, zarn_mutex* mutex);
// As zarn_cond_var_wait, returning at the latest after `seconds` (measured on
// the monotonic clock; negative counts as 0) with ETIMEDOUT.
int zarn_cond_var_timed_wait(zarn_cond_var* cond_var, zarn_mutex* mutex, double seconds);
// Destroys and releases it; nobody may be waiting. Accepts null.
void zarn_cond_var_free(zarn_cond_var* cond_var);

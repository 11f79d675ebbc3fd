/*
 * Keeps one pthread condition variable in a heap record whose clock is set to CLOCK_MONOTONIC at
 * creation, so the timed wait can turn a relative number of seconds into an absolute monotonic
 * deadline. Every wait needs the caller's mutex locked.
 */
#include "zarn_cond_var.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"

int32_t zarn_cond_var_create(zarn_cond_var** cond_var)
{
    assert(cond_var != nullptr);
    assert(*cond_var == nullptr);

    zarn_cond_var* created = static_cast<zarn_cond_var*>(zarn_malloc(sizeof(zarn_cond_var)));
    if (created == nullptr) {
        zarn_log_error("zarn_cond_var_create() : Couldn't allocate condition variable.");
        return ZARN_COND_VAR_ERROR_ALLOCATE;
    }
    memset(created, 0, sizeof(*created));
    // Timed waits measure on the monotonic clock, so a change of the system
    // time never shortens or stretches them.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int result = pthread_cond_init(&created->cond_var, &attributes);
    pthread_condattr_destroy(&attributes);
    if (result != 0) {
        zarn_log_error("zarn_cond_var_create() : Couldn't initialise condition variable.");
        // On failure the record is released and `*cond_var` stays null.
        zarn_free(created);
        return ZARN_COND_VAR_ERROR_INITIALISE;
    }
    *cond_var = created;
    return ZARN_OK;
}

int zarn_cond_var_signal(zarn_cond_var* cond_var)
{
    assert(cond_var != nullptr);
    return pthread_cond_signal(&cond_var->cond_var);
}

int zarn_cond_var_wait(zarn_cond_var* cond_var, zarn_mutex* mutex)
{
    assert(cond_var != nullptr);
    assert(mutex != nullptr);
    return pthread_cond_wait(&cond_var->cond_var, &mutex->mutex);
}

int zarn_cond_var_timed_wait(zarn_cond_var* cond_var, zarn_mutex* mutex, double seconds)
{
    assert(cond_var != nullptr);
    assert(mutex != nullptr);
    // A negative wait becomes a deadline of now, so the timed wait returns ETIMEDOUT without
    // sleeping.
    if (seconds < 0.0) {
        seconds = 0.0;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Example: 1.25 s adds 1 to tv_sec and 250000000 to tv_nsec. If tv_nsec was 900000000, it
    // reaches 1150000000 and carries to one more second plus 150000000. The fraction is under one
    // second, so one carry is enough.
    const double whole = static_cast<double>(static_cast<int64_t>(seconds));
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a wake-up that does not meet the caller's condition does not
    // restart the full wait.
    return pthread_cond_timedwait(&cond_var->cond_var, &mutex->mutex, &deadline);
}

void zarn_cond_var_free(zarn_cond_var* cond_var)
{
    if (cond_var == nullptr) {
        return;
    }
    pthread_cond_destroy(&cond_var->cond_var);
    memset(cond_var, 0, sizeof(*cond_var));
    zarn_free(cond_var);
}

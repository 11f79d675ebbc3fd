/*
 * Builds the decoder-facing render table. Its operations are the generic zarn_audio_output
 * functions, and it opens them on a given back end. create_for fills the table and calls its open,
 * which stores the render's record in handle. create does the same with the ALSA back end's static
 * table. free releases the record through the table's own free, then the table itself.
 */
#include "zarn_audio_render.h"

#include <cassert>
#include <cstring>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"
#include "zarn_audio_output.h"
#include "zarn_audio_render_alsa.h"

int32_t zarn_audio_render_create_for(zarn_audio_render** audio_render, const zarn_audio_device* device,
                                     int32_t channels, int32_t sample_rate)
{
    assert(audio_render != nullptr);
    assert(*audio_render == nullptr);
    assert(device != nullptr);

    zarn_audio_render* table = static_cast<zarn_audio_render*>(zarn_malloc(sizeof(zarn_audio_render)));
    if (table == nullptr) {
        zarn_log_error("zarn_audio_render_create() : Couldn't allocate audio render.");
        return ZARN_AUDIO_RENDER_ERROR_ALLOCATE;
    }
    // Zeroing leaves handle null until open succeeds, which zarn_audio_render_free relies on.
    memset(table, 0, sizeof(*table));
    table->open = zarn_audio_output_open;
    table->free = zarn_audio_output_free;
    table->pause = zarn_audio_output_pause;
    table->play = zarn_audio_output_play;
    table->prime = zarn_audio_output_prime;
    table->stop = zarn_audio_output_stop;
    table->can_write_buffer = zarn_audio_output_can_write_buffer;
    table->write_buffer = zarn_audio_output_write_buffer;
    table->position = zarn_audio_output_position;
    table->set_volume = zarn_audio_output_set_volume;
    table->queue_capacity = zarn_audio_output_queue_capacity;

    // Per its contract, a failed open leaves handle null, so the free below releases only the
    // table.
    if (table->open(&table->handle, device, channels, sample_rate) < 0) {
        zarn_log_error("zarn_audio_render_create() : Couldn't open audio render.");
        zarn_audio_render_free(table);
        *audio_render = nullptr;
        return ZARN_AUDIO_RENDER_ERROR_OPEN;
    }
    *audio_render = table;
    return ZARN_OK;
}

int32_t zarn_audio_render_create(zarn_audio_render** audio_render, int32_t channels, int32_t sample_rate)
{
    return zarn_audio_render_create_for(audio_render, &zarn_audio_render_alsa_device, channels, sample_rate);
}

void zarn_audio_render_free(zarn_audio_render* audio_render)
{
    if (audio_render == nullptr) {
        return;
    }
    if (audio_render->handle != nullptr) {
        audio_render->free(audio_render->handle);
    }
    // Clears the function pointers and handle before the memory is released.
    memset(audio_render, 0, sizeof(*audio_render));
    zarn_free(audio_render);
}

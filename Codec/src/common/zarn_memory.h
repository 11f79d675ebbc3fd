// The codec's allocator: every allocation of the codec's own objects goes
// through the installed memory handler table (system malloc by default).
#pragma once

#include <cstddef>

#include "../zarn_handlers.h"

// Copies the table (asserted non-null) over the process-wide one. Memory is
// released through the table that is installed then: replace the table only
// while nothing allocated through the old one is alive.
void zarn_set_memory_handlers(const zarn_memory_handlers* memory_handlers);

// Call the installed alloc, free and realloc (the C library's by default);
// alloc and realloc return null when out of memory.
void* zarn_malloc(size_t size);
void zarn_free(void* pointer);
void* zarn_realloc(void* pointer, size_t size);

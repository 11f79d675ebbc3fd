// File services over the system's streams with their buffers turned off: a
// file cut or grown while it is open reads as it is now, not as the stream
// read it before. For the tests of files that change under the movie.
#pragma once

#include "zarn_handlers.h"

const zarn_file_handlers& unbuffered_file_handlers();

// A movie's headers, read and checked: the movie header and the track
// headers, with each track's data position noted in memory. The decoder's
// initialisation reads them into its record; the zrn tool, the tests and
// the fuzz harness read them on their own, with no decoder.
#pragma once

#include <cstdint>

#include "../common/zarn_file.h"
#include "../common/zarn_format.h"

struct zarn_movie_headers {
    zarn_header header{};
    zarn_track_header* audio_track_headers = nullptr;  // header.audio_track_count records, or null
    zarn_track_header* video_track_headers = nullptr;  // header.video_track_count records, or null
};

// Reads the movie header and the track headers from `file`'s position (the
// start of the file) into `headers` (whose arrays must be null), with
// data_position filled in, checking the magic words, a complete encoding,
// the frame rate, the track counts, the picture size and the frame blob size
// against the file. Each failure is logged under zarn_decoder_initialise's
// name, or the examining step's own, one line each. Returns 0 or, in the
// order of the checks: ZARN_DECODER_ERROR_READ_HEADER,
// ZARN_DECODER_ERROR_HEADER_MAGIC, ZARN_DECODER_ERROR_PARTIALLY_ENCODED,
// ZARN_DECODER_ERROR_BAD_FRAME_RATE, ZARN_DECODER_ERROR_FRAME_RATE_TOO_HIGH,
// ZARN_DECODER_ERROR_BAD_PICTURE_SIZE, ZARN_DECODER_ERROR_BAD_TRACK_COUNT,
// ZARN_DECODER_ERROR_BAD_FRAME_BLOB_SIZE,
// ZARN_DECODER_ERROR_EXAMINE_AUDIO_TRACKS or
// ZARN_DECODER_ERROR_EXAMINE_VIDEO_TRACKS (after the examining step's own
// line), ZARN_DECODER_ERROR_BAD_AUDIO_CHANNELS,
// ZARN_DECODER_ERROR_BAD_SAMPLE_RATE or
// ZARN_DECODER_ERROR_PICTURE_SIZE_MISMATCH; on failure no header array is
// left.
int32_t zarn_movie_headers_read(zarn_movie_headers* headers, zarn_file* file);
// Reads header.audio_track_count track headers from the file position on,
// each followed by its data, into a new audio_track_headers (none for a
// count of 0). Returns 0, ZARN_DECODER_ERROR_ALLOCATE_AUDIO_HEADERS,
// ZARN_DECODER_ERROR_READ_AUDIO_HEADER (a header unreadable) or
// ZARN_DECODER_ERROR_SEEK_NEXT_AUDIO_HEADER (the data cannot be skipped).
int32_t zarn_movie_headers_examine_audio(zarn_movie_headers* headers, zarn_file* file);
// Reads header.video_track_count track headers from the file position on
// into a new video_track_headers, data_position set to the packets that
// follow. Returns 0, ZARN_DECODER_ERROR_ALLOCATE_VIDEO_HEADERS or
// ZARN_DECODER_ERROR_READ_VIDEO_HEADER (a header unreadable).
int32_t zarn_movie_headers_examine_video(zarn_movie_headers* headers, zarn_file* file);
// Releases the track header arrays (each only if present). Accepts null.
void zarn_movie_headers_free(zarn_movie_headers* headers);

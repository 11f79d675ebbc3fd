// The decoder's own copy of a movie's headers: read by the shared header
// reader (zarn_movie_headers) and kept in the decoder record.
#include <cassert>

#include "../zarn_results.h"
#include "zarn_decoder.h"
#include "zarn_movie_headers.h"

namespace {

// Moves the record's header arrays into a headers record, and back.
zarn_movie_headers taken_from(zarn_decoder* decoder)
{
    zarn_movie_headers headers;
    headers.header = decoder->header;
    headers.audio_track_headers = decoder->audio_track_headers;
    headers.video_track_headers = decoder->video_track_headers;
    // The decoder's pointers are cleared, so the arrays have one holder at a time and the decoder
    // keeps no pointer to arrays the record may free.
    decoder->audio_track_headers = nullptr;
    decoder->video_track_headers = nullptr;
    return headers;
}

// Hands the arrays back unchanged; the record passed in still points at them, so the caller must
// drop it rather than free it.
void given_to(zarn_decoder* decoder, const zarn_movie_headers& headers)
{
    decoder->header = headers.header;
    decoder->audio_track_headers = headers.audio_track_headers;
    decoder->video_track_headers = headers.video_track_headers;
}

}  // namespace

int32_t zarn_decoder_read_headers(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    assert(decoder->file != nullptr);
    // Earlier headers are freed first, so a second read replaces them instead of leaving them held
    // by nothing.
    zarn_decoder_free_headers(decoder);
    zarn_movie_headers headers;
    const int32_t result = zarn_movie_headers_read(&headers, decoder->file);
    // Given back whatever the result, so anything a failed read left in the record is freed by the
    // next free.
    given_to(decoder, headers);
    return result;
}

int32_t zarn_decoder_examine_audio_tracks(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    zarn_movie_headers headers = taken_from(decoder);
    const int32_t result = zarn_movie_headers_examine_audio(&headers, decoder->file);
    given_to(decoder, headers);
    return result;
}

int32_t zarn_decoder_examine_video_tracks(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    zarn_movie_headers headers = taken_from(decoder);
    const int32_t result = zarn_movie_headers_examine_video(&headers, decoder->file);
    given_to(decoder, headers);
    return result;
}

void zarn_decoder_free_headers(zarn_decoder* decoder)
{
    assert(decoder != nullptr);
    // Taking them leaves the decoder's pointers null, so a repeated free finds nothing to free
    // twice.
    zarn_movie_headers headers = taken_from(decoder);
    zarn_movie_headers_free(&headers);
}

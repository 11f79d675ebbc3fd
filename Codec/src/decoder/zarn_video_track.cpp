#include "zarn_video_track.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>

#include "../common/zarn_crypt.h"
#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"
#include "zarn_timer.h"

namespace {


// Seconds to 100-ns units, truncated toward zero; times outside the 64-bit
// range (and NaN) are pinned to its ends rather than converted undefinedly.
int64_t seconds_to_units(double time)
{
    const double units = time * static_cast<double>(ZARN_TIME_UNITS_PER_SECOND);
    if (!(units > -9.2e18)) {
        return INT64_MIN;
    }
    if (units >= 9.2e18) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(units);
}

// Copies the visible picture into `image` row by row. Chroma planes are
// copied with their rounded-up size, so an odd width or height leaves no
// column or row of the image undefined.
void copy_picture(const vpx_image_t* picture, vpx_image_t* image, int32_t width, int32_t height)
{
    const int32_t chroma_width = (width + 1) / 2;
    const int32_t chroma_height = (height + 1) / 2;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t columns = plane == 0 ? width : chroma_width;
        const int32_t rows = plane == 0 ? height : chroma_height;
        const uint8_t* source = picture->planes[plane];
        uint8_t* target = image->planes[plane];
        for (int32_t row = 0; row < rows; ++row) {
            memcpy(target, source, static_cast<size_t>(columns));
            source += picture->stride[plane];
            target += image->stride[plane];
        }
    }
}

}  // namespace

int32_t zarn_video_track_create(zarn_video_track** track, const zarn_track_header* track_header,
                                zarn_file* file, uint32_t frame_blob_size)
{
    assert(track != nullptr);
    assert(*track == nullptr);
    assert(track_header != nullptr);
    assert(file != nullptr);

    zarn_video_track* created = static_cast<zarn_video_track*>(zarn_malloc(sizeof(zarn_video_track)));
    if (created == nullptr) {
        zarn_log_error("zarn_video_track_create() : Couldn't allocate track.");
        return ZARN_VIDEO_TRACK_ERROR_ALLOCATE;
    }
    memset(static_cast<void*>(created), 0, sizeof(zarn_video_track));
    created->header = *track_header;
    created->file = file;
    created->walk = zarn_packet_walk{file, frame_blob_size, -1};
    created->readable_end = -1;
    created->frame_blob_size = frame_blob_size;

    // Every later failure logs its line, releases what was built and
    // returns its code here, in one place.
    auto fail = [created](int32_t code, const char* message) {
        zarn_log_error("zarn_video_track_create() : %s", message);
        zarn_video_track_free(created);
        return code;
    };

    if (vpx_codec_dec_init(&created->decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) {
        return fail(ZARN_VIDEO_TRACK_ERROR_CREATE_DECOMPRESSOR, "Couldn't create decompressor.");
    }

    const int32_t width = created->header.video.width;
    const int32_t height = created->header.video.height;
    if (width > 0 && height > 0 && width <= ZARN_MAX_PICTURE_SIDE && height <= ZARN_MAX_PICTURE_SIDE) {
        created->yuv_frame = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned int>(width),
                                           static_cast<unsigned int>(height), 4);
    }
    if (created->yuv_frame == nullptr) {
        return fail(ZARN_VIDEO_TRACK_ERROR_ALLOCATE_YUV_FRAME, "Couldn't allocate yuv frame.");
    }

    // One byte at least, so that an allocator returning null for 0 bytes
    // is not taken for a failure.
    created->frame_blob = static_cast<uint8_t*>(zarn_malloc(frame_blob_size > 0 ? frame_blob_size : 1));
    if (created->frame_blob == nullptr) {
        return fail(ZARN_VIDEO_TRACK_ERROR_ALLOCATE_FRAME_BLOB, "Couldn't allocate frame blob.");
    }

    if (zarn_video_track_scan_for_key_frames(created) != ZARN_OK) {
        return fail(ZARN_VIDEO_TRACK_ERROR_EXAMINE, "Couldn't examine track.");
    }

    if (zarn_fseek(file, created->header.video.data_position, SEEK_SET) != 0) {
        return fail(ZARN_VIDEO_TRACK_ERROR_SEEK_FIRST_PACKET, "Couldn't seek to first packet.");
    }

    *track = created;
    return ZARN_OK;
}

namespace {

// Packets one call of the scan reads while a seek scans on to its target.
constexpr int32_t SEEK_SCAN_SLICE = 4096;

// The scan asks the system to read the file ahead of it in blocks of this
// size, the next one when it enters the second half of the last. Headers lie
// one packet apart, too far for the system's read-ahead to see a sequential
// read: without the hint a scan of a file out of the cache waits for one
// disk read per header (twenty seconds instead of two for a two-hour movie).
constexpr int64_t SCAN_PREFETCH_BYTES = 4 << 20;

// The walk over the track's packets, on the file the track reads now.
zarn_packet_walk* packets(zarn_video_track* track)
{
    track->walk.file = track->file;
    return &track->walk;
}

// Appends one record to the key-frame index, growing it geometrically.
bool index_append(zarn_video_track* track, const zarn_keyframe_info& record)
{
    if (track->keyframe_count == track->keyframe_capacity) {
        // Every packet header takes 16 bytes of the file, so the index stays far
        // below what 32 bits hold for any file that can be read.
        const int32_t capacity = track->keyframe_capacity;
        if (capacity > INT32_MAX / 2 / static_cast<int32_t>(sizeof(zarn_keyframe_info))) {
            return false;
        }
        const int32_t grown = capacity == 0 ? 256 : capacity * 2;
        void* records = zarn_realloc(track->keyframe_info, static_cast<size_t>(grown) * sizeof(zarn_keyframe_info));
        if (records == nullptr) {
            return false;
        }
        track->keyframe_info = static_cast<zarn_keyframe_info*>(records);
        track->keyframe_capacity = grown;
    }
    track->keyframe_info[track->keyframe_count++] = record;
    return true;
}

// The stream ends at the header at `position`: its end-of-stream header
// (`code` 0) or a broken packet. The index keeps no key frame from there on
// (but always the first, which creation checked) and gives back what it
// does not use. An end found earlier in the stream stays.
void end_stream_at(zarn_video_track* track, int64_t position, int32_t code)
{
    if (position < 0 || (track->stream_end >= 0 && position > track->stream_end)) {
        return;
    }
    track->stream_end = position;
    track->stream_error = code;
    while (track->keyframe_count > 1 && track->keyframe_info[track->keyframe_count - 1].position >= position) {
        --track->keyframe_count;
    }
    if (track->keyframe_count > 0 && track->keyframe_count < track->keyframe_capacity) {
        void* records = zarn_realloc(track->keyframe_info,
                                     static_cast<size_t>(track->keyframe_count) * sizeof(zarn_keyframe_info));
        if (records != nullptr) {
            track->keyframe_info = static_cast<zarn_keyframe_info*>(records);
            track->keyframe_capacity = track->keyframe_count;
        }
    }
}

// The line a broken packet header gets, and its code, for the scan (`scan`)
// or for decoding.
int32_t broken_packet(zarn_packet_fault fault, bool scan, const char* function)
{
    switch (fault) {
    case zarn_packet_fault::too_large:
        zarn_log_error("%s() : Packet is larger than the frame blob.", function);
        return scan ? ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE : ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE;
    case zarn_packet_fault::empty:
        // Decoding has always read an empty payload as one it cannot read.
        zarn_log_error(scan ? "%s() : Packet is empty." : "%s() : Couldn't read packet data.", function);
        return scan ? ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET : ZARN_VIDEO_TRACK_ERROR_READ_DATA;
    case zarn_packet_fault::end_marked_key_frame:
    case zarn_packet_fault::none:
        break;
    }
    zarn_log_error("%s() : End-of-stream header is marked as a key frame.", function);
    return ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM;
}

// The scan cannot read on at scan_position for now: the file ends there, or
// the read failed. It says so once per place (and the end of the file once
// per track, as a growing file meets it again and again) and tries again
// after a while.
int32_t hold_scan(zarn_video_track* track, zarn_packet_kind kind)
{
    const char* const function = "zarn_video_track_scan_ahead";
    const bool file_ends = kind == zarn_packet_kind::beyond_file;
    const int32_t code = file_ends ? ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY : ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER;
    if (file_ends && !track->scan_told_file_end) {
        zarn_log_error("%s() : File ends before the end of the stream.", function);
        track->scan_told_file_end = true;
    } else if (!file_ends && track->scan_held != code) {
        zarn_log_error("%s() : Couldn't read packet header.", function);
    }
    track->scan_held = code;
    track->scan_retry_at = zarn_timer_now() + ZARN_VIDEO_TRACK_SCAN_RETRY_SECONDS;
    return code;
}

// Scans the packet header at scan_position: notes a key frame and moves on
// past its payload, or finds the end of the stream (its end-of-stream header
// or a broken packet), or is held there (the file ends, a read failed). A
// failed allocation leaves the scan where it stands.
int32_t scan_next_packet(zarn_video_track* track)
{
    const char* const function = "zarn_video_track_scan_ahead";
    const int64_t position = track->scan_position;
    if (position + SCAN_PREFETCH_BYTES / 2 >= track->prefetched_to) {
        const int64_t from = std::max(position, track->prefetched_to);
        zarn_file_prefetch(track->file, from, SCAN_PREFETCH_BYTES);
        track->prefetched_to = from + SCAN_PREFETCH_BYTES;
    }
    zarn_packet_read read;
    switch (zarn_packet_walk_read_at(packets(track), position, &read)) {
    case zarn_packet_kind::end_of_stream:
        track->scan_held = ZARN_OK;
        end_stream_at(track, position, ZARN_OK);
        return ZARN_OK;
    case zarn_packet_kind::broken: {
        track->scan_held = ZARN_OK;
        const int32_t code = broken_packet(read.fault, true, function);
        end_stream_at(track, position, code);
        return code;
    }
    case zarn_packet_kind::beyond_file:
    case zarn_packet_kind::read_failed:
        return hold_scan(track, read.kind);
    case zarn_packet_kind::packet:
        break;
    }
    track->scan_held = ZARN_OK;
    if (read.key_frame() && !index_append(track, {position, read.header.timestamp})) {
        zarn_log_error("%s() : Couldn't allocate keyframe info.", function);
        return ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX;
    }
    track->scan_position = read.next();
    track->scan_timestamp = read.header.timestamp;
    track->packet_count += 1;
    return ZARN_OK;
}

// Reads headers until `max_packets` are read, the index is complete, the
// scan is held, `deadline` (monotonic seconds) has passed or `interrupted`
// says so; the last two are asked from the second header on.
int32_t scan(zarn_video_track* track, int32_t max_packets, double deadline, bool (*interrupted)(void* context),
             void* context)
{
    assert(track != nullptr);
    assert(max_packets > 0);
    if (zarn_video_track_index_complete(track)) {
        return ZARN_OK;
    }

    // Decoding reads the file sequentially: without positioned reads, its
    // position is noted first and restored after the slice.
    zarn_file* file = track->file;
    const bool positioned = zarn_file_can_read_at();
    int64_t decoding_position = 0;
    if (!positioned) {
        decoding_position = zarn_ftell(file);
        if (decoding_position < 0) {
            zarn_log_error("zarn_video_track_scan_ahead() : Couldn't tell the decoding position.");
            track->scan_error = ZARN_VIDEO_TRACK_ERROR_SCAN_TELL_POSITION;
            return track->scan_error;
        }
    }
    const bool timed = deadline < std::numeric_limits<double>::infinity();
    int32_t result = ZARN_OK;
    for (int32_t i = 0; i < max_packets && !zarn_video_track_index_complete(track); ++i) {
        if (i > 0 && ((timed && zarn_timer_now() >= deadline) || (interrupted != nullptr && interrupted(context)))) {
            break;
        }
        result = scan_next_packet(track);
        if (result != ZARN_OK) {
            break;
        }
    }
    if (!positioned && zarn_fseek(file, decoding_position, SEEK_SET) != 0) {
        zarn_log_error("zarn_video_track_scan_ahead() : Couldn't seek back to the decoding position.");
        track->scan_error = ZARN_VIDEO_TRACK_ERROR_SCAN_RESTORE_POSITION;
        return track->scan_error;
    }
    // A failed allocation would come back on every call (and the worker
    // would call on for ever): the scan stops there.
    if (result == ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX) {
        track->scan_error = result;
    }
    return result;
}

}  // namespace

int32_t zarn_video_track_scan_for_key_frames(zarn_video_track* track)
{
    assert(track != nullptr);
    const char* const function = "zarn_video_track_scan_for_key_frames";

    if (track->keyframe_info != nullptr) {
        zarn_free(track->keyframe_info);
        track->keyframe_info = nullptr;
    }
    track->keyframe_count = 0;
    track->keyframe_capacity = 0;
    track->packet_count = 0;
    track->stream_end = -1;
    track->stream_error = ZARN_OK;
    track->scan_error = ZARN_OK;
    track->scan_held = ZARN_OK;
    track->scan_retry_at = 0.0;
    track->scan_told_file_end = false;
    track->prefetched_to = 0;

    // Only the first packet is read now: it must be a key frame that the
    // payload buffer holds, for the first picture starts from it. The rest
    // of the stream is scanned later, in slices.
    const int64_t position = track->header.video.data_position;
    zarn_packet_read read;
    switch (zarn_packet_walk_read_at(packets(track), position, &read)) {
    case zarn_packet_kind::beyond_file:
    case zarn_packet_kind::read_failed:
        if (!zarn_file_can_read_at() && zarn_fseek(track->file, position, SEEK_SET) != 0) {
            zarn_log_error("%s() : Couldn't seek to start of track data.", function);
            return ZARN_VIDEO_TRACK_ERROR_SCAN_SEEK_START;
        }
        zarn_log_error("%s() : Couldn't read packet header.", function);
        return ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER;
    case zarn_packet_kind::broken:
        if (read.fault != zarn_packet_fault::end_marked_key_frame) {
            return broken_packet(read.fault, true, function);
        }
        [[fallthrough]];
    case zarn_packet_kind::end_of_stream:
        // Seeking starts from a key frame; a stream that does not open
        // with one has nothing to start the first picture from.
        zarn_log_error("%s() : Stream doesn't start with a key frame.", function);
        return ZARN_VIDEO_TRACK_ERROR_SCAN_NO_LEADING_KEY_FRAME;
    case zarn_packet_kind::packet:
        break;
    }
    if (!read.key_frame()) {
        zarn_log_error("%s() : Stream doesn't start with a key frame.", function);
        return ZARN_VIDEO_TRACK_ERROR_SCAN_NO_LEADING_KEY_FRAME;
    }
    if (!index_append(track, {position, read.header.timestamp})) {
        zarn_log_error("%s() : Couldn't allocate keyframe info.", function);
        return ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX;
    }
    track->scan_position = read.next();
    track->scan_timestamp = read.header.timestamp;
    track->packet_count = 1;
    return ZARN_OK;
}

int32_t zarn_video_track_scan_ahead(zarn_video_track* track, int32_t max_packets)
{
    return scan(track, max_packets, std::numeric_limits<double>::infinity(), nullptr, nullptr);
}

int32_t zarn_video_track_scan_slice(zarn_video_track* track, double seconds, bool (*interrupted)(void* context),
                                    void* context)
{
    return scan(track, INT32_MAX, zarn_timer_now() + seconds, interrupted, context);
}

bool zarn_video_track_ends_early(const zarn_video_track* track)
{
    assert(track != nullptr);
    return track->stream_error != ZARN_OK || track->readable_end >= 0;
}

bool zarn_video_track_index_complete(const zarn_video_track* track)
{
    assert(track != nullptr);
    return track->stream_end >= 0 || track->scan_error != ZARN_OK;
}

double zarn_video_track_scan_wanted_at(const zarn_video_track* track)
{
    assert(track != nullptr);
    if (zarn_video_track_index_complete(track)) {
        return std::numeric_limits<double>::infinity();
    }
    return track->scan_held != ZARN_OK ? track->scan_retry_at : 0.0;
}

int32_t zarn_video_track_scan_to_end(zarn_video_track* track)
{
    assert(track != nullptr);
    int32_t result = ZARN_OK;
    do {
        result = zarn_video_track_scan_ahead(track, INT32_MAX);
    } while (result == ZARN_OK && !zarn_video_track_index_complete(track));
    if (zarn_video_track_index_complete(track)) {
        return track->stream_error != ZARN_OK ? track->stream_error : track->scan_error;
    }
    return result;
}

namespace {

// A broken packet at `position` ends the stream there for good.
int32_t decode_meets_broken_packet(zarn_video_track* track, int64_t position, int32_t code)
{
    end_stream_at(track, position, code);
    track->packet_header = zarn_packet_header{0, 0, PACKET_FLAG_END_OF_STREAM};
    zarn_fseek(track->file, position, SEEK_SET);
    return code;
}

// Decoding cannot read the packet at `position`: at the end of the file the
// stream ends there for now (packet_header reads as its end, and a file that
// has grown is read on at the next decode); after a failed read nothing
// ends, and the next decode reads the packet again.
int32_t decode_cannot_read(zarn_video_track* track, const zarn_packet_read& read, zarn_packet_kind kind)
{
    const int32_t code = read.whole_header ? ZARN_VIDEO_TRACK_ERROR_READ_DATA : ZARN_VIDEO_TRACK_ERROR_READ_HEADER;
    zarn_log_error(read.whole_header ? "zarn_video_track_decode_frame() : Couldn't read packet data."
                                     : "zarn_video_track_decode_frame() : Couldn't read packet header.");
    if (kind == zarn_packet_kind::beyond_file) {
        track->packet_header = zarn_packet_header{0, 0, PACKET_FLAG_END_OF_STREAM};
        track->readable_end = read.position;
        track->readable_size = track->walk.known_size;
    }
    zarn_fseek(track->file, read.position, SEEK_SET);
    return code;
}

// libvpx allocates its frame buffers for the size a key frame states, before
// the picture it decodes could be compared with the track's: a key frame of
// another size is refused unread, so memory stays what the track's size
// needs. False only for a key frame whose stated size is not the track's.
bool key_frame_fits_track(zarn_video_track* track, uint32_t size)
{
    vpx_codec_stream_info_t info;
    memset(&info, 0, sizeof(info));
    info.sz = sizeof(info);
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), track->frame_blob, size, &info) != VPX_CODEC_OK ||
        info.is_kf == 0) {
        return true;  // not a key frame, or one libvpx refuses to decode anyway
    }
    return info.w == static_cast<unsigned int>(track->header.video.width) &&
           info.h == static_cast<unsigned int>(track->header.video.height);
}

}  // namespace

int32_t zarn_video_track_decode_frame(zarn_video_track* track)
{
    assert(track != nullptr);
    zarn_file* file = track->file;

    // A stream that a broken packet ends reads from there as if its
    // end-of-stream header stood there.
    const int64_t position = zarn_ftell(file);
    if (track->stream_error != ZARN_OK && position >= track->stream_end) {
        track->packet_header = zarn_packet_header{0, 0, PACKET_FLAG_END_OF_STREAM};
        return ZARN_OK;
    }
    // So does the end of the file, met before, while the file has not grown.
    if (track->readable_end >= 0 && position >= track->readable_end) {
        if (zarn_file_size(track->file) == track->readable_size) {
            track->packet_header = zarn_packet_header{0, 0, PACKET_FLAG_END_OF_STREAM};
            return ZARN_OK;
        }
        track->readable_end = -1;
    }
    zarn_packet_read read;
    switch (zarn_packet_walk_read_next(packets(track), &read)) {
    case zarn_packet_kind::end_of_stream:
        track->packet_header = read.header;
        return ZARN_OK;
    case zarn_packet_kind::broken:
        return decode_meets_broken_packet(track, read.position,
                                          broken_packet(read.fault, false, "zarn_video_track_decode_frame"));
    case zarn_packet_kind::beyond_file:
    case zarn_packet_kind::read_failed:
        return decode_cannot_read(track, read, read.kind);
    case zarn_packet_kind::packet:
        break;
    }
    const zarn_packet_kind payload = zarn_packet_walk_read_payload(packets(track), read, track->frame_blob);
    if (payload != zarn_packet_kind::packet) {
        return decode_cannot_read(track, read, payload);
    }
    track->packet_header = read.header;
    const uint32_t size = read.header.size;
    zarn_crypt_decrypt(track->frame_blob, size);

    // Whatever picture the previous packet left is gone once libvpx decodes
    // the next one.
    track->picture = nullptr;
    if (!key_frame_fits_track(track, size)) {
        zarn_log_error("zarn_video_track_decode_frame() : Key frame's picture size differs from the track's.");
        return ZARN_VIDEO_TRACK_ERROR_KEY_FRAME_SIZE;
    }
    if (vpx_codec_decode(&track->decoder, track->frame_blob, size, nullptr, 0) != VPX_CODEC_OK) {
        zarn_log_error("zarn_video_track_decode_frame() : Couldn't decode frame.");
        return ZARN_VIDEO_TRACK_ERROR_DECODE;
    }

    // libvpx hands a picture out once per decoded packet, and none for a
    // frame that is not to be shown. A picture of another size than the
    // track's would be copied out of bounds, so such a frame counts as one
    // the track cannot decode.
    vpx_codec_iter_t iterator = nullptr;
    vpx_image_t* picture = vpx_codec_get_frame(&track->decoder, &iterator);
    if (picture != nullptr &&
        (picture->fmt != VPX_IMG_FMT_I420 ||
         picture->d_w != static_cast<unsigned int>(track->header.video.width) ||
         picture->d_h != static_cast<unsigned int>(track->header.video.height))) {
        zarn_log_error("zarn_video_track_decode_frame() : Couldn't decode frame.");
        return ZARN_VIDEO_TRACK_ERROR_DECODE;
    }
    assert(vpx_codec_get_frame(&track->decoder, &iterator) == nullptr);
    track->picture = picture;
    return ZARN_OK;
}

int32_t zarn_video_track_get_frame_image(zarn_video_track* track)
{
    assert(track != nullptr);

    if (track->picture == nullptr) {
        zarn_log_error("zarn_video_track_get_frame_image() : Couldn't get frame image.");
        return ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE;
    }
    copy_picture(track->picture, track->yuv_frame, track->header.video.width, track->header.video.height);
    track->picture = nullptr;
    return ZARN_OK;
}

int32_t zarn_video_track_copy_frame_image(zarn_video_track* track, vpx_image_t* image)
{
    assert(track != nullptr);
    assert(image != nullptr);
    assert(image->fmt == VPX_IMG_FMT_I420);
    assert(image->d_w == static_cast<unsigned int>(track->header.video.width));
    assert(image->d_h == static_cast<unsigned int>(track->header.video.height));

    if (track->picture == nullptr) {
        zarn_log_error("zarn_video_track_copy_frame_image() : Couldn't get frame image.");
        return ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE;
    }
    copy_picture(track->picture, image, track->header.video.width, track->header.video.height);
    track->picture = nullptr;
    return ZARN_OK;
}

namespace {

// The position of the last key frame at or before `time` among those before
// `limit`, or of the first key frame when there is none.
int64_t key_frame_before(const zarn_video_track* track, double time, int64_t limit)
{
    const zarn_keyframe_info* key_frame = zarn_video_track_key_frame_at(track, time);
    while (key_frame > track->keyframe_info && key_frame->position >= limit) {
        --key_frame;
    }
    return key_frame->position;
}

// The file was found to end at `position`, before the end of the stream.
void note_file_end(zarn_video_track* track, int64_t position)
{
    if (track->readable_end < 0 || position < track->readable_end) {
        track->readable_end = position;
        track->readable_size = track->walk.known_size;
    }
}

// Where a seek's walk from a key frame ended.
struct seek_walk {
    int64_t start;      // the last key frame at or before the target met on the way
    int64_t stop;       // the first packet later than the target, or where the stream ends
    bool start_usable;  // the packet at `start` can be read
};

// Walks the packets from `start` to the first one later than `target`,
// moving the start to any key frame met on the way. The end of the stream
// stops the walk: its end-of-stream header, a broken packet (which ends the
// stream for good) or the end of the file. Returns 0, or
// ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME, ZARN_VIDEO_TRACK_ERROR_SEEK_READ_HEADER
// or ZARN_VIDEO_TRACK_ERROR_SEEK_NEXT_PACKET with their lines.
int32_t walk_to_target(zarn_video_track* track, int64_t start, int64_t target, seek_walk* walk)
{
    const char* const function = "zarn_video_track_set_time";
    *walk = {start, start, false};
    if (zarn_fseek(track->file, start, SEEK_SET) != 0) {
        zarn_log_error("%s() : Couldn't seek to keyframe.", function);
        return ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME;
    }
    for (;;) {
        const int64_t position = zarn_ftell(track->file);
        walk->stop = position;
        if (track->stream_error != ZARN_OK && position >= track->stream_end) {
            return ZARN_OK;  // a broken packet ends the stream here
        }
        zarn_packet_read read;
        switch (zarn_packet_walk_read_next(packets(track), &read)) {
        case zarn_packet_kind::read_failed:
            zarn_log_error("%s() : Couldn't read packet header.", function);
            return ZARN_VIDEO_TRACK_ERROR_SEEK_READ_HEADER;
        case zarn_packet_kind::broken:
            end_stream_at(track, position, broken_packet(read.fault, false, function));
            return ZARN_OK;
        case zarn_packet_kind::beyond_file:
            note_file_end(track, position);
            return ZARN_OK;
        case zarn_packet_kind::end_of_stream:
            return ZARN_OK;
        case zarn_packet_kind::packet:
            break;
        }
        if (position == walk->start) {
            walk->start_usable = true;
        }
        if (read.header.timestamp > target) {
            return ZARN_OK;
        }
        if (read.key_frame()) {
            walk->start = position;
        }
        if (!zarn_packet_walk_skip_payload(packets(track), read)) {
            zarn_log_error("%s() : Couldn't seek to next packet.", function);
            return ZARN_VIDEO_TRACK_ERROR_SEEK_NEXT_PACKET;
        }
    }
}

// A decode that failed on the way of a seek: whether it ended the stream
// (for good or, at the end of the file, for now) rather than failed a read.
bool decode_ended_stream(const zarn_video_track* track)
{
    return zarn_packet_ends_stream(track->packet_header);
}

// The index must reach the target before it can name the last key frame at
// or before it; packets come in time order, so the one after the last
// scanned is later than a target that this one reaches. A scan that cannot
// go on (it has logged why) leaves the walk to find the way from the last
// key frame known.
void scan_to_target(zarn_video_track* track, int64_t target)
{
    while (!zarn_video_track_index_complete(track) && track->scan_timestamp < target) {
        if (zarn_video_track_scan_ahead(track, SEEK_SCAN_SLICE) != ZARN_OK) {
            break;
        }
    }
}

// What decoding from a key frame to the target came to.
enum class seek_decode { reached, start_earlier, failed };

// Decodes from the walk's key frame up to its stop. Decoding meeting the end
// of the stream (a broken packet, the end of the file) ends the seek on the
// packet before it, as on the last packet of a stream. Should that be the
// key frame it starts from, the seek must start from an earlier key frame;
// only the first packet failing fails it.
seek_decode decode_walk(zarn_video_track* track, const seek_walk& walk, int64_t first, int32_t* result)
{
    bool decoded = false;
    do {
        if (zarn_video_track_decode_frame(track) != ZARN_OK) {
            const bool ended = decode_ended_stream(track);
            if (ended && decoded) {
                return seek_decode::reached;
            }
            if (ended && walk.start > first) {
                return seek_decode::start_earlier;
            }
            zarn_log_error("zarn_video_track_set_time() : Couldn't decode frame.");
            *result = ZARN_VIDEO_TRACK_ERROR_SEEK_DECODE;
            return seek_decode::failed;
        }
        decoded = true;
        // The end of what the file holds: nothing further to decode.
        if (zarn_packet_ends_stream(track->packet_header)) {
            break;
        }
    } while (zarn_ftell(track->file) < walk.stop);
    return seek_decode::reached;
}

// A last packet that shows nothing (an alternate reference frame) leaves no
// picture for the target; the next shown frame is the one to present.
int32_t decode_to_shown_picture(zarn_video_track* track)
{
    while (track->picture == nullptr && !zarn_packet_ends_stream(track->packet_header)) {
        if (zarn_video_track_decode_frame(track) != ZARN_OK) {
            if (decode_ended_stream(track)) {
                return ZARN_OK;
            }
            zarn_log_error("zarn_video_track_set_time() : Couldn't decode frame.");
            return ZARN_VIDEO_TRACK_ERROR_SEEK_DECODE;
        }
    }
    return ZARN_OK;
}

}  // namespace

int32_t zarn_video_track_set_time(zarn_video_track* track, double time)
{
    assert(track != nullptr);
    // Creation refuses a stream without a leading key frame, so the index
    // always has a first record.
    assert(track->keyframe_count > 0);
    const int64_t target = seconds_to_units(time);
    const int64_t first = track->keyframe_info[0].position;
    scan_to_target(track, target);

    // Key frames from `limit` on cannot be read now: the file was found to
    // end before them (cut short after the index was built, or not yet
    // written), so the seek starts again from an earlier one.
    int64_t limit = INT64_MAX;
    for (;;) {
        seek_walk walk{};
        const int32_t walked = walk_to_target(track, key_frame_before(track, time, limit), target, &walk);
        if (walked != ZARN_OK) {
            return walked;
        }
        if (!walk.start_usable && walk.start > first) {
            limit = walk.start;
            continue;
        }
        if (zarn_fseek(track->file, walk.start, SEEK_SET) != 0) {
            zarn_log_error("zarn_video_track_set_time() : Couldn't seek to keyframe.");
            return ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME_AGAIN;
        }
        int32_t result = ZARN_OK;
        switch (decode_walk(track, walk, first, &result)) {
        case seek_decode::failed:
            return result;
        case seek_decode::start_earlier:
            limit = std::min(limit, walk.start);
            continue;
        case seek_decode::reached:
            return decode_to_shown_picture(track);
        }
    }
}

const zarn_keyframe_info* zarn_video_track_key_frame_at(const zarn_video_track* track, double time)
{
    assert(track != nullptr);
    assert(track->keyframe_count > 0);
    const int64_t target = seconds_to_units(time);
    const zarn_keyframe_info* first = track->keyframe_info;
    const zarn_keyframe_info* last = track->keyframe_info + track->keyframe_count;
    const zarn_keyframe_info* after = std::upper_bound(
        first, last, target, [](int64_t value, const zarn_keyframe_info& info) { return value < info.timestamp; });
    return after == first ? first : after - 1;
}

int32_t zarn_video_track_skip_to_key_frame(zarn_video_track* track, double time, int64_t* out_timestamp)
{
    assert(track != nullptr);
    const int64_t here = zarn_ftell(track->file);
    const zarn_keyframe_info* key_frame = zarn_video_track_key_frame_at(track, time);
    if (key_frame->position <= here || key_frame->timestamp > seconds_to_units(time)) {
        return 0;
    }
    if (zarn_fseek(track->file, key_frame->position, SEEK_SET) != 0) {
        zarn_log_error("zarn_video_track_skip_to_key_frame() : Couldn't seek to keyframe.");
        return ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME;
    }
    if (out_timestamp != nullptr) {
        *out_timestamp = key_frame->timestamp;
    }
    return 1;
}

int32_t zarn_video_track_skip_to_end(zarn_video_track* track, double time, int64_t* out_timestamp)
{
    assert(track != nullptr);
    // Only a scan that read up to the end knows the last packet's time.
    if (track->stream_end < 0 || track->scan_position != track->stream_end ||
        track->scan_timestamp >= seconds_to_units(time) || zarn_ftell(track->file) >= track->stream_end) {
        return 0;
    }
    if (zarn_fseek(track->file, track->stream_end, SEEK_SET) != 0) {
        zarn_log_error("zarn_video_track_skip_to_end() : Couldn't seek to the end of the stream.");
        return ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME;
    }
    if (out_timestamp != nullptr) {
        *out_timestamp = track->scan_timestamp;
    }
    return 1;
}

void zarn_video_track_free(zarn_video_track* track)
{
    if (track == nullptr) {
        return;
    }
    if (track->keyframe_info != nullptr) {
        zarn_free(track->keyframe_info);
    }
    if (track->frame_blob != nullptr) {
        zarn_free(track->frame_blob);
    }
    if (track->yuv_frame != nullptr) {
        vpx_img_free(track->yuv_frame);
    }
    vpx_codec_destroy(&track->decoder);
    memset(static_cast<void*>(track), 0, sizeof(zarn_video_track));
    zarn_free(track);
}

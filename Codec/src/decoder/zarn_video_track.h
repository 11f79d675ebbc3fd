// The VP8 video track: reads packets from the movie file, descrambles and
// decodes them with libvpx, and copies shown pictures into I420 frame images.
// A key-frame index makes seeking cheap. It is built as it is needed, so that
// a movie of any length opens at once: creation reads the first packet header
// only, the worker scans on in small slices while nothing else is due, and a
// seek beyond the scanned part scans on to its target first. Used only from
// the decoder's worker thread.
//
// The packets are read by the one packet walk (common/zarn_packet_walk.h),
// whose rules say what ends the stream:
// - A broken packet (a header that was read and is wrong) ends the stream
//   where it lies for good, whichever of the scan and decoding meets it
//   first: that one logs its line and returns its code, the index keeps no
//   key frame from there on, and from then on the stream behaves as if its
//   end-of-stream header stood there.
// - The end of the file before the end-of-stream header (a movie cut short,
//   or one still being written) ends the stream there for now: decoding that
//   reaches it ends as at the end of the stream, a seek beyond it lands on
//   the last packet the file holds, and the scan waits there and reads on
//   once the file has grown.
// - A read that fails ends nothing: decoding returns its code with the file
//   at the packet, so the next decode tries it again; the scan tries again
//   later; a seek that cannot read its way fails.
// A movie therefore plays up to the packet before the end of what can be
// read and then ends as at its end; seeks beyond it land on that last
// packet. Only a first packet that cannot be read or is broken fails
// creation.
#pragma once

#include <cstdint>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "../common/zarn_file.h"
#include "../common/zarn_format.h"
#include "../common/zarn_packet_walk.h"

struct zarn_keyframe_info {
    int64_t position;   // file position of the key frame's packet header
    int64_t timestamp;  // 100-ns units
};

// How long one slice of the worker's scan reads headers: a slice reads one
// header, then more until this time has passed or it is told to stop (a
// command waits), so it holds the worker for at most this long plus one read,
// however slow the file's reads are. About a thousand headers with the file
// in the page cache, so the index of a two-hour movie is complete within
// seconds. (A worker whose playing has fallen behind the index gives a
// slice the time it can spare instead.)
constexpr double ZARN_VIDEO_TRACK_SCAN_SLICE_SECONDS = 0.001;
// How long a scan held up by the end of the file or a failed read waits
// before it reads there again.
constexpr double ZARN_VIDEO_TRACK_SCAN_RETRY_SECONDS = 0.5;

struct zarn_video_track {
    zarn_track_header header;           // copy, with video.data_position
    zarn_file* file;                    // not owned
    zarn_packet_walk walk;              // the file's packets
    vpx_codec_ctx_t decoder;
    zarn_packet_header packet_header;   // the packet last read by decode or seek
    uint8_t* frame_blob;                // frame_blob_size bytes: one payload at a time
    uint32_t frame_blob_size;
    vpx_image_t* yuv_frame;             // the frame image (I420, alignment 4)
    zarn_keyframe_info* keyframe_info;  // key frames in stream order, as far as scanned
    int32_t keyframe_count;
    // The picture of the last decoded packet, owned by libvpx and valid until
    // the next decode; null when that packet shows no picture (an alternate
    // reference frame) or once it has been copied.
    vpx_image_t* picture;
    // The scan that grows the index, ahead of decoding.
    int32_t keyframe_capacity;          // records allocated
    int32_t stream_error;               // 0, or the code of the broken packet at stream_end
    int32_t scan_error;                 // 0, or the code of a failure that stopped the scan for good
    // 0, or the code of what holds the scan at scan_position for now: the
    // file ends there, or a read failed. The scan reads there again once
    // scan_retry_at (monotonic seconds) has come, or when a seek needs it.
    int32_t scan_held;
    double scan_retry_at;
    bool scan_told_file_end;            // the scan has said once that the file ends early
    // Where decoding or a seek last found the file to end (-1: nowhere):
    // decoding there ends the stream again without a word while the file
    // keeps the size it had then.
    int64_t readable_end;
    int64_t readable_size;              // the file's size when readable_end was found
    int64_t scan_position;              // file position of the next packet header to scan
    int64_t scan_timestamp;             // timestamp of the last packet scanned
    int64_t packet_count;               // packets scanned, the end-of-stream header not counted
    int64_t stream_end;                 // position of the header that ends the stream; -1 until found
    int64_t prefetched_to;              // the system has been asked to read ahead up to here
};

// Creates the track from the in-memory video track header (with
// data_position) and the open file (not owned), with a payload buffer of
// `frame_blob_size` bytes; starts the key-frame index with the first packet
// and leaves the file at it. `*track` must be null; it is set on success and
// left null on failure. Returns 0, ZARN_VIDEO_TRACK_ERROR_ALLOCATE,
// ZARN_VIDEO_TRACK_ERROR_CREATE_DECOMPRESSOR,
// ZARN_VIDEO_TRACK_ERROR_ALLOCATE_YUV_FRAME (also for a picture side of 0 or
// above ZARN_MAX_PICTURE_SIDE), ZARN_VIDEO_TRACK_ERROR_ALLOCATE_FRAME_BLOB,
// ZARN_VIDEO_TRACK_ERROR_EXAMINE (after the scan's line, for a first packet
// the scan refuses) or ZARN_VIDEO_TRACK_ERROR_SEEK_FIRST_PACKET.
int32_t zarn_video_track_create(zarn_video_track** track, const zarn_track_header* track_header,
                                zarn_file* file, uint32_t frame_blob_size);
// Reads and decodes the next packet; `picture` then holds its picture, or
// null when the frame is not to be shown. An end-of-stream header returns 0
// with PACKET_FLAG_END_OF_STREAM in packet_header, decodes nothing and
// leaves `picture` as it was; so does the end of a stream that a broken
// packet ends, without reading it. Returns 0,
// ZARN_VIDEO_TRACK_ERROR_READ_HEADER (header unreadable),
// ZARN_VIDEO_TRACK_ERROR_READ_DATA (payload empty or unreadable),
// ZARN_VIDEO_TRACK_ERROR_DECODE (libvpx refused the frame),
// ZARN_VIDEO_TRACK_ERROR_KEY_FRAME_SIZE (a key frame's picture size differs
// from the track's), ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE (size above
// frame_blob_size, refused before the payload is read) or
// ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM (an end-of-stream header marked
// as a key frame). Empty and too large payloads and a key-frame
// end-of-stream header are broken packets: the stream ends there (see
// above). An unreadable header or payload at the end of the file ends the
// stream there for now. For all of these packet_header carries
// PACKET_FLAG_END_OF_STREAM and the file is left at the packet. An
// unreadable header or payload after a failed read ends nothing: the file is
// left at the packet, which the next decode reads again, and packet_header
// is as it was. ZARN_VIDEO_TRACK_ERROR_DECODE leaves the file at the next
// packet, which decodes on.
int32_t zarn_video_track_decode_frame(zarn_video_track* track);
// Copies `picture` into the track's frame image (yuv_frame) and clears it,
// so each decoded picture is copied once. Chroma is copied with its size
// rounded up, so odd sizes leave no visible sample undefined. Returns 0, or
// ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE with the image unchanged when there
// is no picture to copy.
int32_t zarn_video_track_get_frame_image(zarn_video_track* track);
// The same into another image of the track's size and format (the decoder
// alternates between several so a frame being read is never overwritten).
// Returns 0, or ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE with `image`
// unchanged when there is no picture.
int32_t zarn_video_track_copy_frame_image(zarn_video_track* track, vpx_image_t* image);
// Positions the track so the picture for `time` (seconds) is decoded: when
// the index does not reach that far yet, scans on until it does; then from
// the last key frame at or before it, decodes up to the last packet not later
// than it (at least the first packet). Should that packet show no picture,
// decoding goes on to the next one that does, or to the end of the stream.
// The next decode reads the packet after the last one decoded. A broken
// packet met on the way ends the seek as the end of the stream would.
// Does not copy the picture. Returns 0 or the failing step's code:
// ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME, ZARN_VIDEO_TRACK_ERROR_SEEK_READ_HEADER
// or ZARN_VIDEO_TRACK_ERROR_SEEK_NEXT_PACKET (walking the packets),
// ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME_AGAIN (going back to the key frame),
// ZARN_VIDEO_TRACK_ERROR_SEEK_DECODE (decoding).
int32_t zarn_video_track_set_time(zarn_video_track* track, double time);
// The last key frame at or before `time` (seconds) in the index as far as
// it is scanned, or the first key frame when `time` lies before it; the one
// lookup that seeking and skipping share.
const zarn_keyframe_info* zarn_video_track_key_frame_at(const zarn_video_track* track, double time);
// Moves the track to the last key frame at or before `time` (seconds) when
// that lies ahead of the next packet, so the next decode starts there; used
// by playback that has fallen far behind. Returns 1 when it moved (its
// timestamp written to `out_timestamp`, which may be null), 0 when there is
// no such key frame, or ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME when the file
// cannot seek.
int32_t zarn_video_track_skip_to_key_frame(zarn_video_track* track, double time, int64_t* out_timestamp);
// Moves the track to the end of its stream, so the next decode reads it,
// when the scan has read every header up to that end, the last packet is
// earlier than `time` (seconds) and lies ahead of the next packet; used by
// playback whose clock has passed the last picture. Returns 1 when it moved
// (the last packet's timestamp written to `out_timestamp`, which may be
// null), 0 when not, or ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME when the file
// cannot seek.
int32_t zarn_video_track_skip_to_end(zarn_video_track* track, double time, int64_t* out_timestamp);
// Starts the key-frame index (called by create): reads and checks the first
// packet header. Refuses a first packet that is no key frame or no packet at
// all (ZARN_VIDEO_TRACK_ERROR_SCAN_NO_LEADING_KEY_FRAME), one larger than
// frame_blob_size (ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE), an empty
// one (ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET) and an unreadable one
// (ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER). Returns 0, those codes,
// ZARN_VIDEO_TRACK_ERROR_SCAN_SEEK_START (seek failed, without read_at) or
// ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX; the file is left anywhere.
int32_t zarn_video_track_scan_for_key_frames(zarn_video_track* track);
// Grows the key-frame index by at most `max_packets` packet headers (> 0)
// from where the scan stands, one read each, without moving the file
// position that decoding reads on (with the read_at service the file is not
// touched otherwise; without it the scan seeks back once at the end). Does
// nothing once the index is complete. Returns 0, or the code of what it met,
// logged once:
// - a broken packet header (ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE,
//   ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET,
//   ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM for an end-of-stream header
//   marked as a key frame): the stream ends there and the index is complete;
// - the end of the file before the end of the stream
//   (ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY, logged once per track, as a
//   growing file meets it again and again) or a failed read
//   (ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER, logged once per place): the
//   scan is held there (scan_held) and reads there again at the next call;
//   the worker calls again once scan_retry_at has come (see
//   zarn_video_track_scan_wanted_at);
// - a failure that stops the scan for good, the index staying as far as it
//   got (seeks beyond it walk the packets from its last key frame):
//   ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX (index not grown),
//   ZARN_VIDEO_TRACK_ERROR_SCAN_TELL_POSITION or
//   ZARN_VIDEO_TRACK_ERROR_SCAN_RESTORE_POSITION (without read_at: the
//   decoding position could not be told or restored).
int32_t zarn_video_track_scan_ahead(zarn_video_track* track, int32_t max_packets);
// One slice of the worker's scan: as zarn_video_track_scan_ahead, reading
// one header and then more until `seconds` have passed or `interrupted`
// (when not null) returns true for `context`; both are asked before each
// header after the first. Returns as zarn_video_track_scan_ahead.
int32_t zarn_video_track_scan_slice(zarn_video_track* track, double seconds, bool (*interrupted)(void* context),
                                    void* context);
// Whether the stream has been found to end before its end-of-stream
// header: at a broken packet, or where decoding or a seek found the file to
// end (cut short, or not written yet).
bool zarn_video_track_ends_early(const zarn_video_track* track);
// Whether the scan is over: it has found the end of the stream (its
// end-of-stream header, or a broken packet), or has stopped for good.
bool zarn_video_track_index_complete(const zarn_video_track* track);
// When the scan wants the worker next, in monotonic seconds (zarn_timer_now):
// 0 while it has headers to read, scan_retry_at while it is held, +infinity
// once the index is complete.
double zarn_video_track_scan_wanted_at(const zarn_video_track* track);
// Scans as far as the file goes. Returns 0 when the stream ends with its
// end-of-stream header, else the code of the broken packet that ends it, of
// what holds the scan (the file ends early, a read failed), or of the
// failure that stopped the scan for good.
int32_t zarn_video_track_scan_to_end(zarn_video_track* track);
// Releases everything the track owns and the track. Accepts null.
void zarn_video_track_free(zarn_video_track* track);

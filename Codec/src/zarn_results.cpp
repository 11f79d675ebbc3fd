// One sentence for each result code, in a user's words: what the player's
// message box and zrn's error lines say. Kept beside the codes so that a new
// code and its text are added together (a test checks that every code has
// one).
#include <cstddef>

#include "zarn.h"

namespace {

// One row of the lookup table: a result code paired with the sentence that zarn_result_text()
// returns for it.
struct result_text {
    // Compared with the caller's code by exact equality, so each row answers one value only; the
    // zarn_results.h macros are plain integers, 0 or negative, that fit here.
    int32_t code;
    // Points at a string literal with static storage, so the text handed to callers stays valid
    // for the whole run and must not be freed or written to.
    const char* text;
};

// Shared by allocation failures and by failures to create mutexes, condition variables, threads,
// timers and queues. All of them read the same to a user, while the numeric code still tells them
// apart. Editing this text changes the message for all of them at once.
constexpr const char* NO_RESOURCES = "The system is short of memory or other resources.";
// Given when the decoder cannot create its input file and when the file module fails to open it.
constexpr const char* FILE_UNREADABLE = "The file cannot be read.";
// Used for the decoder's thread preparation failure and for the worker's failed initialisation
// report.
constexpr const char* CANNOT_OPEN = "The movie cannot be opened.";
// Covers examining the audio tracks, reading one audio header and seeking to the next one.
constexpr const char* AUDIO_HEADER_CUT = "An audio track's header or its data is cut short.";
constexpr const char* VIDEO_HEADER_CUT = "The video track header is cut short.";
// Returned when the decoder fails to create or to enable the video track.
constexpr const char* VIDEO_BROKEN = "The movie's pictures cannot be read: the file is damaged or cut short.";
// One sentence for the failing steps of a jump in time: stopping, seeking, preparing, priming and
// restarting the audio, seeking the video track and fetching its frame image. It also covers the
// video track's own keyframe search, header read and decode during a seek.
constexpr const char* SEEK_FAILED = "The movie cannot jump to that time.";
// Covers failures of the playback step's video update and of decoding a frame. It also covers
// getting the frame image from either the decoder or the video track.
constexpr const char* PICTURE_UNDECODABLE = "A picture of the movie cannot be decoded.";
constexpr const char* SOUND_UNDECODABLE = "The movie's sound cannot be decoded.";
// Returned when the audio track's data cannot be sought to or read.
constexpr const char* SOUND_DATA_CUT = "The sound data is cut short.";
// Used for creating the audio track and for the audio track's open and validate steps.
constexpr const char* SOUND_DATA_INVALID = "The sound data is not a valid Ogg Vorbis stream.";
// Used when the video track cannot reach its first or next packet. It also covers a scan that
// cannot seek to the start, step to the next packet, or learn or restore its position.
constexpr const char* VIDEO_UNREACHABLE = "The video packets cannot be reached in the file.";
// Given when a video packet header cannot be read, while decoding or while scanning, and when the
// file ends before the end-of-stream header.
constexpr const char* VIDEO_STREAM_CUT = "The video stream is cut short before its end.";
// Shared by the scan's size check and the decoder's size check, both of which compare a packet
// with the header's frame blob size.
constexpr const char* VIDEO_PACKET_TOO_LARGE = "A video packet is larger than the movie's header allows.";
// Means that opening or setting up the device failed. It differs from DEVICE_NOT_OPEN below, which
// answers a call made on a render that was never set up.
constexpr const char* DEVICE_NOT_OPENED = "The sound device cannot be opened.";
// Used for the render's not-initialised checks on pause, play, prime, stop, can-write, write and
// position, in both the plain and the COMMAND_ forms.
constexpr const char* DEVICE_NOT_OPEN = "The sound device is not open.";
// Covers the decoder's play and select-track start failures and the render's resume and start
// failures.
constexpr const char* DEVICE_NOT_STARTED = "The sound device cannot be started.";
constexpr const char* DEVICE_NOT_PAUSED = "The sound device cannot be paused.";
// Shared by the two priming failures: preparing the device and writing to it before playback
// starts.
constexpr const char* DEVICE_NOT_FILLED = "The sound device cannot be filled before it starts.";

// Grouped by module in the order of zarn_results.h. The order has no effect on lookup, except that
// if a code ever appeared twice, the first row would win. Several codes point at one constant
// above, so each meaning's sentence is kept in one place.
const result_text result_texts[] = {
    {ZARN_OK, "The operation succeeded."},

    {ZARN_ERROR_BAD_VERSION, "The program and the Zarn library do not match."},
    {ZARN_ERROR_NOT_INITIALISED, "The Zarn library has not been started."},
    {ZARN_ERROR_NULL_MOVIE, "No movie is open."},
    {ZARN_ERROR_MOVIE_NOT_READY, "The movie is not ready yet."},
    {ZARN_ERROR_BAD_TRACK_INDEX, "The movie has no track with that number."},
    {ZARN_ERROR_UNSUPPORTED_TRACK_TYPE, "Tracks of that kind are not supported."},
    {ZARN_ERROR_NULL_TRACK, "No track was given."},
    {ZARN_ERROR_BAD_VOLUME, "The volume must be from 0 to 100 percent."},
    {ZARN_ERROR_BAD_DISPLAY_LATENCY, "The display delay must be from 0 to half a second."},
    {ZARN_ERROR_BAD_TIME, "The time must be a number of seconds."},

    {ZARN_DECODER_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_INIT_COND_VAR, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_INIT_MUTEX, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_COMMAND_COND_VAR, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_COMMAND_MUTEX, NO_RESOURCES},
    {ZARN_DECODER_ERROR_PREPARE_THREAD, CANNOT_OPEN},
    {ZARN_DECODER_ERROR_PATH_TOO_LONG, "The file's name is too long."},
    {ZARN_DECODER_ERROR_CREATE_THREAD, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_EVENT_BUFFER, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_EVENT_MUTEX, NO_RESOURCES},
    {ZARN_DECODER_ERROR_BAD_PIXEL_FORMAT, "That picture format is not supported."},
    {ZARN_DECODER_ERROR_NO_CURRENT_FRAME, "No picture is waiting to be shown."},
    {ZARN_DECODER_ERROR_NO_EVENT_PENDING, "No event is waiting."},
    {ZARN_DECODER_ERROR_CREATE_AUDIO_RENDER, DEVICE_NOT_OPENED},
    {ZARN_DECODER_ERROR_CREATE_AUDIO_TRACK, SOUND_DATA_INVALID},
    {ZARN_DECODER_ERROR_CREATE_VIDEO_TRACK, VIDEO_BROKEN},
    {ZARN_DECODER_ERROR_CREATE_INPUT_FILE, FILE_UNREADABLE},
    {ZARN_DECODER_ERROR_READ_HEADER, "The file is too short to be a Zarn movie."},
    {ZARN_DECODER_ERROR_HEADER_MAGIC, "The file is not a Zarn movie."},
    {ZARN_DECODER_ERROR_PARTIALLY_ENCODED, "The movie is only partially encoded."},
    {ZARN_DECODER_ERROR_CREATE_FRAME_MUTEX, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_TIMER, NO_RESOURCES},
    {ZARN_DECODER_ERROR_EXAMINE_AUDIO_TRACKS, AUDIO_HEADER_CUT},
    {ZARN_DECODER_ERROR_EXAMINE_VIDEO_TRACKS, VIDEO_HEADER_CUT},
    {ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK,
     "The movie's sound cannot be played: the file is damaged or cut short, or the sound device cannot be "
     "opened."},
    {ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK, VIDEO_BROKEN},
    {ZARN_DECODER_ERROR_SEEK_TO_START, "The movie's first picture cannot be shown."},
    {ZARN_DECODER_ERROR_BAD_FRAME_RATE, "The movie's frame rate is not a positive number."},
    {ZARN_DECODER_ERROR_BAD_TRACK_COUNT, "The movie's track counts are out of range for the file."},
    {ZARN_DECODER_ERROR_PICTURE_SIZE_MISMATCH, "The video track's picture size differs from the movie's."},
    {ZARN_DECODER_ERROR_BAD_PICTURE_SIZE, "The movie's picture size is out of range."},
    {ZARN_DECODER_ERROR_FRAME_RATE_TOO_HIGH, "The movie's frame rate is above 1000 frames per second."},
    {ZARN_DECODER_ERROR_BAD_AUDIO_CHANNELS, "An audio track's channel count is out of range (1 to 255)."},
    {ZARN_DECODER_ERROR_BAD_SAMPLE_RATE, "An audio track's sample rate is out of range (1000 to 768000 Hz)."},
    {ZARN_DECODER_ERROR_BAD_FRAME_BLOB_SIZE, "The movie's header claims a video packet larger than the whole file."},
    {ZARN_DECODER_ERROR_ALLOCATE_FRAME_IMAGES, NO_RESOURCES},
    {ZARN_DECODER_ERROR_CREATE_WAKE_COND_VAR, NO_RESOURCES},
    {ZARN_DECODER_ERROR_INITIALISE, CANNOT_OPEN},
    {ZARN_DECODER_ERROR_ALLOCATE_AUDIO_HEADERS, NO_RESOURCES},
    {ZARN_DECODER_ERROR_READ_AUDIO_HEADER, AUDIO_HEADER_CUT},
    {ZARN_DECODER_ERROR_SEEK_NEXT_AUDIO_HEADER, AUDIO_HEADER_CUT},
    {ZARN_DECODER_ERROR_ALLOCATE_VIDEO_HEADERS, NO_RESOURCES},
    {ZARN_DECODER_ERROR_READ_VIDEO_HEADER, VIDEO_HEADER_CUT},
    {ZARN_DECODER_ERROR_PAUSE_AUDIO, DEVICE_NOT_PAUSED},
    {ZARN_DECODER_ERROR_PLAY_AUDIO, DEVICE_NOT_STARTED},
    {ZARN_DECODER_ERROR_STOP_SEEK_TO_START, "The movie cannot go back to its start."},
    {ZARN_DECODER_ERROR_SEEK_STOP_AUDIO, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_AUDIO_TRACK, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_VIDEO_TRACK, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_PREPARE_AUDIO, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_PRIME_AUDIO, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_PLAY_AUDIO, SEEK_FAILED},
    {ZARN_DECODER_ERROR_SEEK_GET_FRAME_IMAGE, SEEK_FAILED},
    {ZARN_DECODER_ERROR_UPDATE_VIDEO, PICTURE_UNDECODABLE},
    {ZARN_DECODER_ERROR_UPDATE_AUDIO, SOUND_UNDECODABLE},
    {ZARN_DECODER_ERROR_DECODE_AUDIO_BLOCK, SOUND_UNDECODABLE},
    {ZARN_DECODER_ERROR_WRITE_AUDIO_BLOCK, "The sound cannot be sent to the sound device."},
    {ZARN_DECODER_ERROR_INVALID_VIDEO_TRACK, PICTURE_UNDECODABLE},
    {ZARN_DECODER_ERROR_DECODE_VIDEO_FRAME, PICTURE_UNDECODABLE},
    {ZARN_DECODER_ERROR_END_STOP_PLAYBACK, "The movie cannot go back to its start after its end."},
    {ZARN_DECODER_ERROR_END_START_PLAYBACK, "The movie cannot start again after its end."},
    {ZARN_DECODER_ERROR_UPDATE_GET_FRAME_IMAGE, PICTURE_UNDECODABLE},
    {ZARN_DECODER_ERROR_SELECT_FILE_POSITION, "The movie's file cannot be read on after reading the audio track."},
    {ZARN_DECODER_ERROR_SELECT_START_AUDIO, DEVICE_NOT_STARTED},

    {ZARN_MUTEX_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_MUTEX_ERROR_INITIALISE, NO_RESOURCES},
    {ZARN_COND_VAR_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_COND_VAR_ERROR_INITIALISE, NO_RESOURCES},
    {ZARN_CIRCULAR_BUFFER_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_CIRCULAR_BUFFER_ERROR_ALLOCATE_STORAGE, NO_RESOURCES},
    {ZARN_CIRCULAR_BUFFER_ERROR_FULL, "An internal queue is full."},
    {ZARN_CIRCULAR_BUFFER_ERROR_EMPTY, "An internal queue is empty."},

    {ZARN_AUDIO_RENDER_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_AUDIO_RENDER_ERROR_OPEN, DEVICE_NOT_OPENED},

    {ZARN_AUDIO_TRACK_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_AUDIO_TRACK_ERROR_ALLOCATE_DATA, NO_RESOURCES},
    {ZARN_AUDIO_TRACK_ERROR_SEEK_DATA, SOUND_DATA_CUT},
    {ZARN_AUDIO_TRACK_ERROR_READ_DATA, SOUND_DATA_CUT},
    {ZARN_AUDIO_TRACK_ERROR_OPEN, SOUND_DATA_INVALID},
    {ZARN_AUDIO_TRACK_ERROR_FORMAT_MISMATCH,
     "The audio track's header and its sound disagree on the channels or the sample rate."},
    {ZARN_AUDIO_TRACK_ERROR_VALIDATE, SOUND_DATA_INVALID},

    {ZARN_VIDEO_TRACK_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_VIDEO_TRACK_ERROR_CREATE_DECOMPRESSOR, "The VP8 video decoder cannot be started."},
    {ZARN_VIDEO_TRACK_ERROR_ALLOCATE_YUV_FRAME, NO_RESOURCES},
    {ZARN_VIDEO_TRACK_ERROR_ALLOCATE_FRAME_BLOB, NO_RESOURCES},
    {ZARN_VIDEO_TRACK_ERROR_EXAMINE, "The video packets are damaged."},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_FIRST_PACKET, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME, SEEK_FAILED},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_READ_HEADER, SEEK_FAILED},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_KEYFRAME_AGAIN, SEEK_FAILED},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_DECODE, SEEK_FAILED},
    {ZARN_VIDEO_TRACK_ERROR_SEEK_NEXT_PACKET, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_READ_HEADER, VIDEO_STREAM_CUT},
    {ZARN_VIDEO_TRACK_ERROR_READ_DATA, "A video packet is cut short or empty."},
    {ZARN_VIDEO_TRACK_ERROR_DECODE, "A video packet is not a valid VP8 frame."},
    {ZARN_VIDEO_TRACK_ERROR_KEY_FRAME_SIZE, "A key frame's picture size differs from the video track's."},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_SEEK_START, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER, VIDEO_STREAM_CUT},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_NEXT_PACKET, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_ALLOCATE_INDEX, NO_RESOURCES},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_SEEK_START_AGAIN, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_READ_HEADER_AGAIN, VIDEO_STREAM_CUT},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_NEXT_PACKET_AGAIN, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_GET_FRAME_IMAGE, PICTURE_UNDECODABLE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_NO_LEADING_KEY_FRAME, "The video stream does not start with a key frame."},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_PACKET_TOO_LARGE, VIDEO_PACKET_TOO_LARGE},
    {ZARN_VIDEO_TRACK_ERROR_PACKET_TOO_LARGE, VIDEO_PACKET_TOO_LARGE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_EMPTY_PACKET, "A video packet is cut short or empty."},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_TELL_POSITION, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_SCAN_RESTORE_POSITION, VIDEO_UNREACHABLE},
    {ZARN_VIDEO_TRACK_ERROR_BAD_END_OF_STREAM, "The end of the video stream is marked wrongly."},
    {ZARN_VIDEO_TRACK_ERROR_FILE_ENDS_EARLY, VIDEO_STREAM_CUT},

    {ZARN_TIMER_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_THREAD_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_THREAD_ERROR_CREATE, NO_RESOURCES},

    {ZARN_ALSA_ERROR_ATTACH_OUTPUT, DEVICE_NOT_OPENED},
    {ZARN_ALSA_ERROR_OPEN_DEVICE, DEVICE_NOT_OPENED},
    {ZARN_ALSA_ERROR_SET_HW_PARAMS, "The sound device cannot play the movie's sound format."},
    {ZARN_ALSA_ERROR_SET_START_THRESHOLD, DEVICE_NOT_OPENED},
    {ZARN_ALSA_ERROR_SET_SW_PARAMS, DEVICE_NOT_OPENED},
    {ZARN_ALSA_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_CIRCULAR_BUFFER, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_THREAD_INIT_COND_VAR, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_THREAD_INIT_MUTEX, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_COMMAND_COND_VAR, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_COMMAND_MUTEX, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_AUDIO_MUTEX, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_THREAD, NO_RESOURCES},
    {ZARN_ALSA_ERROR_PREPARE_THREAD, DEVICE_NOT_OPENED},
    {ZARN_ALSA_ERROR_PAUSE_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_PLAY_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_PRIME_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_STOP_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_CAN_WRITE_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_WRITE_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_QUEUE_FULL, "The sound queue is full."},
    {ZARN_ALSA_ERROR_COMMAND_PAUSE_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING, "The sound cannot be paused: it is not playing."},
    {ZARN_ALSA_ERROR_PAUSE_DEVICE, DEVICE_NOT_PAUSED},
    {ZARN_ALSA_ERROR_COMMAND_PLAY_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_PLAY_BAD_STATE, "The sound cannot start from where it is."},
    {ZARN_ALSA_ERROR_RESUME_DEVICE, DEVICE_NOT_STARTED},
    {ZARN_ALSA_ERROR_START_DEVICE, DEVICE_NOT_STARTED},
    {ZARN_ALSA_ERROR_COMMAND_PRIME_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_PRIME_PREPARE, DEVICE_NOT_FILLED},
    {ZARN_ALSA_ERROR_PRIME_WRITE, DEVICE_NOT_FILLED},
    {ZARN_ALSA_ERROR_COMMAND_STOP_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_STOP_BAD_STATE, "The sound cannot stop from where it is."},
    {ZARN_ALSA_ERROR_STOP_DEVICE, "The sound device cannot be stopped."},
    {ZARN_ALSA_ERROR_POSITION_NOT_INITIALISED, DEVICE_NOT_OPEN},
    {ZARN_ALSA_ERROR_CREATE_POSITION_MUTEX, NO_RESOURCES},
    {ZARN_ALSA_ERROR_CREATE_WAKE_EVENT, NO_RESOURCES},

    {ZARN_FILE_ERROR_ALLOCATE, NO_RESOURCES},
    {ZARN_FILE_ERROR_OPEN, FILE_UNREADABLE},
};

}  // namespace

// Maps a result code to its user-facing sentence by scanning the table, and never returns null.
// For example, -10001 (ZARN_DECODER_ERROR_CREATE_INIT_COND_VAR) returns the NO_RESOURCES sentence,
// and 0 returns "The operation succeeded."
ZARN_API const char* zarn_result_text(int32_t code)
{
    // Linear search over the whole table, so its cost grows with the number of codes. It reads
    // only the constant table and changes no state.
    for (const result_text& entry : result_texts) {
        // Exact match only: codes have no ranges, so a code inside a module's block that has no
        // row of its own does not fall back to that module's text.
        if (entry.code == code) {
            // Returns on the first matching row, without looking further.
            return entry.text;
        }
    }
    // Reached for any value without a row, such as 1 or -10060, neither of which zarn_results.h
    // defines. Callers still get a printable sentence rather than null.
    return "The Zarn library met an unexpected problem.";
}

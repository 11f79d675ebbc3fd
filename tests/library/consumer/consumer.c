/* Opens a movie through libzarn's public interface and prints its picture
 * size, duration and the first pixel of its first frame. */
#include <stdio.h>
#include <stdlib.h>

#include <zarn.h>

/* Prints which call failed and its result code on standard error, then returns 1, so that every
   failure in main can end with `return fail(...)` and the process exits with 1. */
static int fail(const char* call, int32_t result)
{
    fprintf(stderr, "zarn_consumer: %s returned %d\n", call, (int)result);
    return 1;
}

int main(int argc, char** argv)
{
    zarn_decoder* movie = NULL;
    const zarn_track_header* track = NULL;
    zarn_video_track_info info;
    double duration = 0.0;
    bool ready = false;
    uint8_t* pixels;
    int32_t result;

    if (argc != 2) {
        fprintf(stderr, "usage: zarn_consumer MOVIE\n");
        return 2;
    }
    result = zarn_initialise(ZARN_INTERFACE_VERSION, NULL, NULL);
    if (result != ZARN_OK) {
        return fail("zarn_initialise", result);
    }
    result = zarn_open(argv[1], &movie, NULL, NULL);
    if (result != ZARN_OK) {
        return fail("zarn_open", result);
    }
    if ((result = zarn_get_duration(movie, &duration)) != ZARN_OK) {
        return fail("zarn_get_duration", result);
    }
    if ((result = zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track)) != ZARN_OK) {
        return fail("zarn_get_track", result);
    }
    if ((result = zarn_get_video_track_info(movie, track, &info)) != ZARN_OK) {
        return fail("zarn_get_video_track_info", result);
    }
    /* Two cases end here: a failing call, and a call that succeeds but says no frame is ready. In
       the second case the printed result is ZARN_OK's value. */
    if ((result = zarn_is_frame_ready(movie, &ready)) != ZARN_OK || !ready) {
        return fail("zarn_is_frame_ready", result);
    }
    /* Four bytes per pixel, matching the stride info.width * 4 passed to the blit; a 64x48 movie
       needs 12288 bytes. */
    pixels = malloc((size_t)info.width * (size_t)info.height * 4);
    if (pixels == NULL) {
        return 1;
    }
    if ((result = zarn_blit_current_frame_bgra(movie, pixels, info.width * 4)) != ZARN_OK) {
        return fail("zarn_blit_current_frame_bgra", result);
    }
    /* pixels[3] is the fourth byte of the first BGRA pixel, which is its alpha. */
    printf("%dx%d, %.2f s, alpha %d\n", (int)info.width, (int)info.height, duration, (int)pixels[3]);
    free(pixels);
    zarn_close(movie);
    zarn_finalise();
    return 0;
}

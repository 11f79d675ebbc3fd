// The interface checks a caller's pointers before anything else: a null
// out-parameter stops the program even where the movie guard would refuse
// the call (library not initialised, null movie), so a misuse shows at once.
#include <gtest/gtest.h>

#include <functional>

#include "zarn.h"

TEST(OutParameterDeathTest, NullOutParameterStopsBeforeTheGuard)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"get_time", [] { zarn_get_time(nullptr, nullptr); }},
        {"get_state", [] { zarn_get_state(nullptr, nullptr); }},
        {"is_frame_ready", [] { zarn_is_frame_ready(nullptr, nullptr); }},
        {"blit_current_frame_bgra", [] { zarn_blit_current_frame_bgra(nullptr, nullptr, 0); }},
        {"get_track", [] { zarn_get_track(nullptr, ZARN_TRACK_VIDEO, 0, nullptr); }},
        {"get_audio_track_info", [] { zarn_get_audio_track_info(nullptr, nullptr, nullptr); }},
        {"get_volume", [] { zarn_get_volume(nullptr, nullptr); }},
    };
    zarn_finalise();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), "!= nullptr");
    }
}

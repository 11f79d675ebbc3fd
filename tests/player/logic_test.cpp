// The player's pure logic: letterboxing, time texts, slider units, the drop
// target's name rules and the time event's text round trip.
#include <gtest/gtest.h>

#include <wx/arrstr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "DisplayLatency.h"
#include "NoticeFade.h"
#include "CommandLine.h"
#include "PictureFile.h"
#include "common/zarn_format.h"

#include "Controller.h"
#include "ControlsPanel.h"
#include "Player.h"
#include "VideoView.h"
#include "frame.h"
#include "scratch_dir.h"

namespace {

// One letterbox case: the image and view sizes, then the rectangle fitToView must return inside
// the view.
struct FitCase {
    const char* name;
    int32_t imageWidth, imageHeight, viewWidth, viewHeight;
    int32_t x, y, w, h;
};

TEST(PlayerFitToView, LetterboxesKeepingTheAspect)
{
    // Example: 1920x1080 at the full 1000 width would need 562 rows, more than 500, so the height
    // bounds it. The width is 500*1920/1080 = 888 after truncation, and the 112 spare columns give
    // x = 56. For 640x360 in 401x301, the height is 401*360/640 = 225, and the 76 spare rows give
    // y = 38.
    const FitCase cases[] = {
        {"same aspect fills the view", 640, 480, 800, 600, 0, 0, 800, 600},
        {"wider view: bars left and right", 640, 480, 1000, 600, 100, 0, 800, 600},
        {"wider image: bars top and bottom", 1280, 720, 800, 600, 0, 75, 800, 450},
        {"too tall at full width: truncated width, halves taken apart", 1920, 1080, 1000, 500, 56, 0, 888, 500},
        {"odd view: truncated height, halves taken apart", 640, 360, 401, 301, 0, 38, 401, 225},
        {"no image: nothing to draw", 0, 0, 800, 600, 0, 0, 0, 0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LetterboxRect r = Player::fitToView(c.imageWidth, c.imageHeight, c.viewWidth, c.viewHeight);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
    }
}

TEST(ControlsPanelTimeText, TruncatesTowardZero)
{
    // The expected texts come from truncating the seconds, never rounding: 59.999 shows 59. Hours
    // grow past two digits, so 360000 s shows 100.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "00:00:00"},
        {59.999, "00:00:59"},
        {3725.5, "01:02:05"},
        {360000.0, "100:00:00"},
        {90.25, "00:01:30"},
        // Negative times keep the sign in every field, as truncating division
        // and its remainder give them.
        {-0.5, "00:00:00"},
        {-59.0, "00:00:-59"},
        {-3725.5, "-01:-02:-05"},
    };
    // Example: -3725.5 truncates to -3725; dividing by 3600 gives -1 h with remainder -125, which
    // gives -2 min and -5 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ControlsPanel::timeText(c.seconds), c.text);
    }
}

TEST(ControlsPanelSliderUnits, MicrosecondsWhileTheDurationFits)
{
    // While the whole duration fits in int32 at SLIDER_UNITS_PER_SECOND, the scale stays at that
    // constant. The cases below use it as one unit per microsecond, so 90.25 s is 90250000 units.
    const double micro = ControlsPanel::SLIDER_UNITS_PER_SECOND;
    EXPECT_EQ(ControlsPanel::sliderUnitsPerSecond(90.25), micro);
    EXPECT_EQ(ControlsPanel::sliderUnitsPerSecond(2147.48), micro);
    const struct {
        double seconds;
        int32_t units;
    } cases[] = {
        {0.0, 0},
        {90.25, 90250000},
        {1.0000009, 1000000},
        {-1.5, -1500000},
        {2147.483647, std::numeric_limits<int32_t>::max()},
    };
    // Seconds are truncated to whole units: 1.0000009 s is 1000000.9 units and is kept as 1000000,
    // while 2147.483647 s lands exactly on INT32_MAX.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ControlsPanel::toSliderUnits(c.seconds, micro), c.units);
    }
    EXPECT_DOUBLE_EQ(ControlsPanel::fromSliderUnits(50000000, micro), 50.0);
}

TEST(ControlsPanelSliderUnits, LongVideosAreScaledIntoTheSlider)
{
    // Two hours in microseconds would leave the 32-bit slider range.
    const double duration = 7200.0;
    // 7200 s at one unit per microsecond would be 7.2e9 units, above INT32_MAX. The scale
    // therefore drops until the end fits, while still spanning nearly SLIDER_MAX_UNITS.
    const double scale = ControlsPanel::sliderUnitsPerSecond(duration);
    EXPECT_LT(scale, ControlsPanel::SLIDER_UNITS_PER_SECOND);
    const int32_t end = ControlsPanel::sliderRangeEnd(duration, scale);
    EXPECT_GE(end, ControlsPanel::SLIDER_MAX_UNITS - 1);
    const int32_t middle = ControlsPanel::toSliderUnits(3600.0, scale);
    EXPECT_GT(middle, 0);
    EXPECT_NEAR(ControlsPanel::fromSliderUnits(middle, scale), 3600.0, 0.01);
    EXPECT_NEAR(ControlsPanel::fromSliderUnits(end, scale), duration, 0.01);
    // Out-of-range values are held at the ends, never wrapped.
    EXPECT_EQ(ControlsPanel::toSliderUnits(1e12, ControlsPanel::SLIDER_UNITS_PER_SECOND),
              std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ControlsPanel::toSliderUnits(-1e12, ControlsPanel::SLIDER_UNITS_PER_SECOND),
              std::numeric_limits<int32_t>::min());
}

TEST(ControlsPanelSliderUnits, TheRangeLeavesTheToolkitAPositivePageStepInsideInt)
{
    // The toolkit's page step is (max - min + 9) / 10 computed in int: it must
    // neither overflow nor come out 0, for any duration a movie can have.
    const double durations[] = {0.0, 1e-7, 0.5, 90.25, 2147.483638, 2147.483647, 2200.0, 7200.0,
                                9.2e11, std::numeric_limits<double>::infinity()};
    for (const double duration : durations) {
        SCOPED_TRACE(duration);
        // A zero or tiny duration must still give an end of at least 1, so the page step is not 0.
        // Infinity and 9.2e11 s must not push end + 9 past INT32_MAX. At one unit per microsecond,
        // 2147.483638 s plus 9 is exactly INT32_MAX, and 2147.483647 s would overflow.
        const double scale = ControlsPanel::sliderUnitsPerSecond(duration);
        const int64_t end = ControlsPanel::sliderRangeEnd(duration, scale);
        EXPECT_GE(end, 1);
        EXPECT_LE(end + 9, static_cast<int64_t>(std::numeric_limits<int32_t>::max()));
        if (std::isfinite(duration) && duration > 1.0) {
            EXPECT_NEAR(ControlsPanel::fromSliderUnits(static_cast<int32_t>(end), scale), duration,
                        duration * 1e-6);
        }
    }
}

TEST(ControllerWindowFit, TakesTheVideosSizeOrTheLargestOfItsAspectThatFits)
{
    // client is the expected result: the picture's size with the panel's height added below it.
    const struct {
        const char* name;
        wxSize video;
        int panel;
        wxSize available;
        wxSize client;
    } cases[] = {
        {"fits: the video's own size", {320, 240}, 70, {1024, 700}, {320, 310}},
        {"exactly fits", {1024, 630}, 70, {1024, 700}, {1024, 700}},
        {"too wide: width bounds", {1600, 900}, 70, {1280, 1000}, {1280, 720 + 70}},
        {"720p on 1024x768 less the frame: width bounds", {1280, 720}, 70, {1024, 700}, {1024, 576 + 70}},
        {"too tall: height bounds", {480, 1920}, 70, {1600, 1130}, {265, 1060 + 70}},
        {"no room at all still gives a picture", {640, 480}, 70, {50, 60}, {1, 1 + 70}},
    };
    // Example: 1600x900 in 1280x1000 is bounded by the width, giving 1280*900/1600 = 720 rows plus
    // 70. For 480x1920 in 1600x1130, the picture may have 1130 - 70 = 1060 rows, and so
    // 1060*480/1920 = 265 columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxSize client = Controller::fitClientSize(c.video, c.panel, c.available);
        EXPECT_EQ(client.x, c.client.x);
        EXPECT_EQ(client.y, c.client.y);
        // The width never passes the available width, which is taken as at least 1 for the no-room
        // case that still gets a 1x1 picture.
        EXPECT_LE(client.x, std::max(c.available.x, 1));
    }
}

TEST(ControllerWindowFit, ASmallMovieGetsTheMinimumWindowWithThePictureLetterboxed)
{
    // The minimum is MIN_CLIENT_WIDTH wide unless the controls are wider, and is the controls'
    // height plus MIN_PICTURE_HEIGHT tall.
    const wxSize minimum = Controller::minimumClientSize(wxSize(380, 80));
    EXPECT_EQ(minimum, wxSize(Controller::MIN_CLIENT_WIDTH, 80 + Controller::MIN_PICTURE_HEIGHT));
    EXPECT_EQ(Controller::minimumClientSize(wxSize(450, 80)).x, 450) << "wider controls set the width";
    const struct {
        const char* name;
        wxSize video;
        wxSize client;
    } cases[] = {
        {"160x120: both raised", {160, 120}, minimum},
        {"192x108: both raised", {192, 108}, minimum},
        {"640x40: height raised", {640, 40}, {640, minimum.y}},
        {"640x480: its own size", {640, 480}, {640, 560}},
    };
    // Each dimension is raised on its own: 640x40 keeps its width but takes the minimum height,
    // while 640x480 with an 80-pixel panel is 640x560 as it is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Controller::fitClientSize(c.video, 80, wxSize(1920, 1000), minimum), c.client);
    }
}

TEST(ControllerResume, TheNoticeGivesTheTimeAndHowToStartOver)
{
    // 754.9 s truncates to 754 s, which is 12 min 34 s.
    EXPECT_EQ(Controller::resumedNotice(754.9), wxString::FromUTF8("Resumed at 00:12:34 \u2014 Home to start from the beginning"));
}

TEST(ControllerAudioTrack, MenuItemsNameEachTrackAndItsChannels)
{
    const struct {
        int index;
        std::string name;
        int channels;
        const char* title;
        const char* label;
    } cases[] = {
        {0, "English", 2, "English (stereo)", "&1 English (stereo)"},
        {1, "Commentary", 1, "Commentary (mono)", "&2 Commentary (mono)"},
        {2, "", 6, "Track 3 (6 channels)", "&3 Track 3 (6 channels)"},
        {3, "  \t ", 2, "Track 4 (stereo)", "&4 Track 4 (stereo)"},
        {4, "Rock & Roll", 2, "Rock & Roll (stereo)", "&5 Rock && Roll (stereo)"},
        {9, "Tenth", 2, "Tenth (stereo)", "10 Tenth (stereo)"},
        {0, "Fran\xe7" "ais", 2, "Fran\u00e7ais (stereo)", "&1 Fran\u00e7ais (stereo)"},  // Latin-1, not UTF-8
    };
    // The cases show these rules. The number shown is index + 1, and an empty or blank name
    // becomes Track N. One channel reads mono, two read stereo, and any other count reads N
    // channels. Only the first nine labels get an &-mnemonic, so index 9 reads 10 without one. A
    // literal & is doubled in the label so the toolkit shows it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(Controller::audioTrackTitle(c.index, c.name, c.channels), wxString::FromUTF8(c.title));
        EXPECT_EQ(Controller::audioTrackLabel(c.index, c.name, c.channels), wxString::FromUTF8(c.label));
    }
}

TEST(ControllerOpenFailure, NamesTheReasonFromTheCodecsCause)
{
    // The same cause gives different reasons depending on exists: CREATE_INPUT_FILE means no such
    // file when exists is false, and an unreadable file when it is true. READ_HEADER reads as too
    // short only when exists is true.
    const struct {
        int32_t cause;
        bool exists;
        const char* reason;
    } cases[] = {
        {ZARN_DECODER_ERROR_CREATE_INPUT_FILE, false, "There is no such file."},
        {ZARN_DECODER_ERROR_CREATE_INPUT_FILE, true, "The file cannot be read."},
        {ZARN_DECODER_ERROR_READ_HEADER, true, "The file is too short to be a Zarn movie."},
        {ZARN_DECODER_ERROR_READ_HEADER, false, "The file cannot be read."},  // a folder
        {ZARN_DECODER_ERROR_HEADER_MAGIC, true, "The file is not a Zarn movie."},
        {ZARN_DECODER_ERROR_PARTIALLY_ENCODED, true, "The movie is only partially encoded."},
        {ZARN_DECODER_ERROR_BAD_PICTURE_SIZE, true, "The movie's picture size is out of range."},
        {ZARN_DECODER_ERROR_ENABLE_VIDEO_TRACK, true,
         "The movie's pictures cannot be read: the file is damaged or cut short."},
        {ZARN_DECODER_ERROR_CREATE_THREAD, true, "The system is short of memory or other resources."},
        {ZARN_DECODER_ERROR_PATH_TOO_LONG, false, "The file's name is too long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(Controller::openFailureReason(c.cause, c.exists), c.reason);
    }
    EXPECT_TRUE(Controller::openFailureReason(ZARN_DECODER_ERROR_ENABLE_AUDIO_TRACK, true).Contains("sound"));
}

TEST(FrameKeys, EachKeyHasOneActionAndOnlyWithItsModifiers)
{
    // A key maps to its action only under its listed modifiers. The same key with other modifiers
    // gives KEY_NONE.
    const struct {
        int key;
        int modifiers;
        frame::KeyAction action;
    } cases[] = {
        {WXK_SPACE, wxMOD_NONE, frame::KEY_PLAY_PAUSE},
        {WXK_LEFT, wxMOD_NONE, frame::KEY_SEEK_BACK},
        {WXK_RIGHT, wxMOD_NONE, frame::KEY_SEEK_FORWARD},
        {WXK_HOME, wxMOD_NONE, frame::KEY_SEEK_START},
        {'F', wxMOD_NONE, frame::KEY_FULL_SCREEN},
        {WXK_ESCAPE, wxMOD_NONE, frame::KEY_LEAVE_FULL_SCREEN},
        {'O', wxMOD_CONTROL, frame::KEY_OPEN},
        {'W', wxMOD_CONTROL, frame::KEY_CLOSE},
        {'Q', wxMOD_CONTROL, frame::KEY_EXIT},
        {'M', wxMOD_NONE, frame::KEY_MUTE},
        {WXK_UP, wxMOD_NONE, frame::KEY_VOLUME_UP},
        {WXK_DOWN, wxMOD_NONE, frame::KEY_VOLUME_DOWN},
        {'.', wxMOD_NONE, frame::KEY_NEXT_PICTURE},
        {',', wxMOD_NONE, frame::KEY_PREVIOUS_PICTURE},
        {'S', wxMOD_NONE, frame::KEY_SAVE_PICTURE},
        {'I', wxMOD_NONE, frame::KEY_STATISTICS},
        // Not ours: the toolkit keeps them (focus moves, buttons, menus).
        {'O', wxMOD_NONE, frame::KEY_NONE},
        {'F', wxMOD_CONTROL, frame::KEY_NONE},
        {WXK_SPACE, wxMOD_CONTROL, frame::KEY_NONE},
        {WXK_TAB, wxMOD_NONE, frame::KEY_NONE},
        {WXK_RETURN, wxMOD_NONE, frame::KEY_NONE},
        {WXK_F10, wxMOD_NONE, frame::KEY_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(frame::keyAction(c.key, c.modifiers), c.action);
    }
}

// Reads a whole file into a string. A file that cannot be opened gives an empty string, so the
// searches on it then fail.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// zarn-player(1) lists the keys: every key the frame binds is there, and
// every key there is bound (or is the toolkit's own, Tab and Enter).
TEST(FrameKeys, TheManualPageListsExactlyTheBoundKeys)
{
    // The page is read from doc/ two levels above the test sources. The KEYS section runs from its
    // heading to the next .SH heading.
    const std::string page = readText(std::string(ZARN_TEST_SOURCE_DIR) + "/../../doc/zarn-player.1");
    const size_t start = page.find("\n.SH KEYS\n");
    ASSERT_NE(start, std::string::npos);
    // When KEYS is the last section, find returns npos, and substr takes the rest of the page.
    const std::string keys = page.substr(start, page.find("\n.SH ", start + 1) - start);
    // The key names of each ".B" line after a ".TP", apart by "\fR, \fB".
    std::set<std::string> documented;
    std::istringstream lines(keys);
    bool term = false;
    const std::string separator = "\\fR, \\fB";
    // term is true only on the line right after a .TP, so only each entry's tag line is read,
    // never its description. A tag such as .B Left\fR, \fBRight splits into Left and Right.
    for (std::string line; std::getline(lines, line);) {
        if (term && line.rfind(".B ", 0) == 0) {
            std::string names = line.substr(3);
            for (size_t at; (at = names.find(separator)) != std::string::npos;) {
                documented.insert(names.substr(0, at));
                names.erase(0, at + separator.size());
            }
            documented.insert(names);
        }
        term = line == ".TP";
    }
    const std::set<std::string> toolkit = {"Tab"};

    struct named_key {
        std::string name;
        int key;
    };
    // Every key name the page could use, paired with its key code. The letters A to Z and F1 to
    // F12 are appended below, with WXK_F1 onward taken as consecutive codes.
    std::vector<named_key> universe = {
        {"Space", WXK_SPACE}, {"Left", WXK_LEFT}, {"Right", WXK_RIGHT}, {"Up", WXK_UP}, {"Down", WXK_DOWN},
        {"Home", WXK_HOME}, {"End", WXK_END}, {"Esc", WXK_ESCAPE}, {"Tab", WXK_TAB}, {"Enter", WXK_RETURN},
        {"PageUp", WXK_PAGEUP}, {"PageDown", WXK_PAGEDOWN}, {"+", '+'}, {"-", '-'}, {".", '.'}, {",", ','},
    };
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        universe.push_back({std::string(1, letter), letter});
    }
    for (int f = 1; f <= 12; ++f) {
        universe.push_back({"F" + std::to_string(f), WXK_F1 + f - 1});
    }
    std::set<std::string> bound;
    for (const named_key& k : universe) {
        // Each key is tried bare and with Ctrl. A Ctrl binding is recorded as Ctrl+ and the name,
        // such as Ctrl+O, which is the form the page must use.
        for (const auto& [prefix, modifiers] : {std::pair<std::string, int>{"", wxMOD_NONE},
                                                 std::pair<std::string, int>{"Ctrl+", wxMOD_CONTROL}}) {
            if (frame::keyAction(k.key, modifiers) != frame::KEY_NONE) {
                bound.insert(prefix + k.name);
            }
        }
    }
    // The check runs both ways: every binding must be listed, and every listed name must be bound
    // or belong to the toolkit.
    for (const std::string& name : bound) {
        EXPECT_TRUE(documented.count(name)) << name << " is bound but not in zarn-player(1)";
    }
    for (const std::string& name : documented) {
        EXPECT_TRUE(bound.count(name) || toolkit.count(name)) << name << " is in zarn-player(1) but not bound";
    }
}

// File managers find the player through the desktop entry's MIME type and the
// shared-mime-info type that names .zrn files: both must say the same, and
// the type's magic must be the bytes every movie starts with.
TEST(DesktopIntegration, TheMimeTypeMatchesTheFormatAndTheDesktopEntry)
{
    const std::string root = std::string(ZARN_TEST_SOURCE_DIR) + "/../../cmake/";
    const std::string desktop = readText(root + "zarn-player.desktop");
    EXPECT_NE(desktop.find("\nExec=zarn-player %F\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=video/x-zarn;\n"), std::string::npos) << desktop;

    const std::string mime = readText(root + "zarn-player-mime.xml");
    // The magic is rebuilt from the two format words, each written low byte first. The XML's match
    // value must equal these eight bytes exactly.
    const uint32_t words[2] = {ZARN_MAGIC_KTW, ZARN_MAGIC_ZARN};
    std::string magic;
    for (const uint32_t word : words) {
        for (int byte = 0; byte < 4; ++byte) {
            magic += static_cast<char>((word >> (8 * byte)) & 0xFF);  // stored little-endian
        }
    }
    EXPECT_NE(mime.find("<mime-type type=\"video/x-zarn\">"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<glob pattern=\"*.zrn\"/>"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<match type=\"string\" offset=\"0\" value=\"" + magic + "\"/>"), std::string::npos)
        << mime;

    // The database tool takes the file as installed (when it is present).
    if (std::system("command -v update-mime-database >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "update-mime-database is not installed";
    }
    const scratch_dir scratch;
    const std::string& dir = scratch.root;
    // update-mime-database reads packages/ under the given folder and writes globs2 and magic
    // there. The XML is therefore copied in as packages/zarn-player.xml, and the scratch folder
    // serves as the whole database.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/packages' && cp '" + root + "zarn-player-mime.xml' '" + dir +
                           "/packages/zarn-player.xml' && update-mime-database '" + dir + "' 2>&1")
                              .c_str()),
              0);
    EXPECT_NE(readText(dir + "/globs2").find("video/x-zarn:*.zrn"), std::string::npos);
    EXPECT_NE(readText(dir + "/magic").find(magic), std::string::npos);
}

TEST(MovieDropTarget, OpensOneZrnFileOnly)
{
    const struct {
        const char* name;
        std::vector<const char*> files;
        const char* opened;  // empty: refused
    } cases[] = {
        {"one .zrn", {"/videos/movie.zrn"}, "/videos/movie.zrn"},
        {"capital extension", {"/videos/MOVIE.ZRN"}, "/videos/MOVIE.ZRN"},
        {"two .zrn files", {"/videos/a.zrn", "/videos/b.zrn"}, ""},
        {"backup of a movie", {"/videos/movie.zrn.bak"}, ""},
        {"another format", {"/videos/movie.avi"}, ""},
        {"bare name zrn", {"/videos/zrn"}, ""},
        {"nothing", {}, ""},
    };
    // The rules the cases show: exactly one file, with a name ending in .zrn in any letter case. A
    // name ending in zrn without the dot is refused, and so is one with another extension after
    // .zrn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wxArrayString files;
        for (const char* file : c.files) {
            files.Add(file);
        }
        EXPECT_EQ(MovieDropTarget::moviePath(files), c.opened);
    }
}

// Times travel as text with six significant digits. 1234567 becomes 1.23457e+06 and comes back as
// 1234570, and 3723.4567 comes back as 3723.46.
TEST(ControllerTimeEvent, CarriesSixSignificantDigits)
{
    const struct {
        double time;
        const char* text;
        double received;
    } cases[] = {
        {0.5, "0.5", 0.5},
        {1234567.0, "1.23457e+06", 1234570.0},
        {3723.4567, "3723.46", 3723.46},
        {0.0, "0", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const wxString text = Controller::timeToEventText(c.time);
        EXPECT_EQ(text, c.text);
        EXPECT_DOUBLE_EQ(Controller::eventTextToTime(text), c.received);
    }
}

}  // namespace

TEST(DisplayLatency, ReportsTheMedianOfRecentFramesOnceItMovesAMillisecond)
{
    DisplayLatency latency;
    double estimate = -1.0;
    EXPECT_FALSE(latency.shown(1.0, &estimate)) << "nothing published yet";

    // Each step: a frame published at `at` and shown `after` seconds later;
    // whether the estimate is reported, and as what.
    const struct {
        double after;
        bool reported;
        double estimate;
    } steps[] = {
        {0.010, true, 0.010},    // the first frame
        {0.0104, false, 0.0},    // median 0.0104: within a millisecond
        {0.0108, false, 0.0},    // median 0.0104
        {0.400, false, 0.0},     // one slow frame: median 0.0108
        {0.030, false, 0.0},     // median 0.0108
        {0.031, true, 0.030},    // most frames now take longer
    };
    // Trace, taking the upper middle of the sorted samples: 0.010 alone is reported. Adding 0.0104
    // gives 0.0104, and adding 0.0108 keeps 0.0104, both within a millisecond of the last report.
    // 0.400 and then 0.030 give 0.0108. With 0.031 the upper middle becomes 0.030, 20 ms from the
    // last report, so it is reported.
    double at = 10.0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.after);
        latency.published(at);
        estimate = -1.0;
        EXPECT_EQ(latency.shown(at + step.after, &estimate), step.reported);
        if (step.reported) {
            EXPECT_NEAR(estimate, step.estimate, 1e-9);
        }
        at += 1.0;
    }

    // reset drops all samples. The next frame, shown 2 s late, is reported as MAX_SECONDS, so a
    // sample above that limit is clamped.
    latency.reset();
    EXPECT_FALSE(latency.shown(at, &estimate)) << "a new movie starts with no sample";
    latency.published(at);
    EXPECT_TRUE(latency.shown(at + 2.0, &estimate));
    EXPECT_NEAR(estimate, DisplayLatency::MAX_SECONDS, 1e-9) << "held to what the codec takes";
}

// The window is drawn again without a new frame (exposed, resized, paused):
// such a swap says nothing about how long a frame takes to reach the screen.
TEST(DisplayLatency, TakesOneSampleForEachPublishedFrame)
{
    DisplayLatency latency;
    double estimate = -1.0;
    // The first frame gives 10 ms. The redraws that follow, with no new publish, give no sample
    // however late they come.
    latency.published(10.0);
    EXPECT_TRUE(latency.shown(10.010, &estimate));
    for (const double redrawn : {10.5, 11.0, 12.0, 13.0, 14.0}) {
        SCOPED_TRACE(redrawn);
        EXPECT_FALSE(latency.shown(redrawn, &estimate));
    }
    // The next published frame takes 10.5 ms, less than a millisecond from 10 ms, so nothing is
    // reported: the redraws left the estimate untouched.
    latency.published(20.0);
    EXPECT_FALSE(latency.shown(20.0105, &estimate)) << "the estimate stays at about 10 ms";
}

TEST(NoticeFade, HoldsThenFadesInStepsAndThenAsksForNothing)
{
    // With no notice shown, alpha is 0 and nextDue is negative, so no timer is asked for.
    NoticeFade fade;
    EXPECT_EQ(fade.alpha(5.0), 0.0);
    EXPECT_LT(fade.nextDue(5.0), 0.0) << "no notice: no wake-up";

    fade.show(100.0);
    const double hold = NoticeFade::HOLD_SECONDS;
    const double end = hold + NoticeFade::FADE_SECONDS;
    const struct {
        const char* name;
        double age;
        double alpha;
        double due;  // negative: nothing due
    } cases[] = {
        {"just shown", 0.0, 1.0, hold},
        {"held", 1.0, 1.0, hold - 1.0},
        {"fading starts", hold, 1.0, NoticeFade::STEP_SECONDS},
        {"between two steps", hold + 0.07, 1.0 - 0.07 / NoticeFade::FADE_SECONDS, 0.03},
        {"faded", end, 0.0, -1.0},
        {"long gone", end + 60.0, 0.0, -1.0},
    };
    // alpha stays 1 through the hold and at its last instant, then falls linearly over
    // FADE_SECONDS. nextDue first gives what is left of the hold, then the time to the next step
    // boundary. At 0.07 s into the fade that boundary is 0.1 s in, so 0.03 is due.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(fade.alpha(100.0 + c.age), c.alpha, 1e-9);
        if (c.due < 0.0) {
            EXPECT_LT(fade.nextDue(100.0 + c.age), 0.0);
        } else {
            EXPECT_NEAR(fade.nextDue(100.0 + c.age), c.due, 1e-9);
        }
    }

    // A second notice starts the hold again; hiding ends it at once.
    fade.show(101.0);
    EXPECT_EQ(fade.alpha(101.0 + hold - 0.1), 1.0);
    fade.hide();
    EXPECT_EQ(fade.alpha(101.5), 0.0);
    EXPECT_LT(fade.nextDue(101.5), 0.0);
}

TEST(ControllerPictureStep, GoesToTheNeighbouringPictureWhereverInItsPeriodTheTimeIs)
{
    const struct {
        const char* name;
        double time, rate;
        int direction;
        double duration, target;
    } cases[] = {
        {"from a picture's start", 1.0, 25.0, 1, 10.0, 1.04},
        {"from inside a period", 1.03, 25.0, 1, 10.0, 1.04},
        {"a hair below a start is that picture", 1.04 - 1e-12, 25.0, 1, 10.0, 1.08},
        {"back from inside a period", 1.03, 25.0, -1, 10.0, 0.96},
        {"back from the first picture stays", 0.0, 25.0, -1, 10.0, 0.0},
        {"forward from the last stays at the end", 9.99, 25.0, 1, 10.0, 10.0},
        {"a rate of 30000/1001: 1 s lies in picture 29", 1.0, 29.97, 1, 10.0, 30.0 / 29.97},
        {"no rate: 25 a second", 2.0, 0.0, 1, 10.0, 2.04},
    };
    // Picture n covers n/rate up to (n+1)/rate, and the target is the start of the neighbouring
    // picture. At 25 per second, 1.03 s lies in picture 25, so forward gives 1.04 and back gives
    // 0.96. A time a hair under a start counts as that picture, so 1.04 - 1e-12 steps to 1.08. At
    // 29.97, 1 s lies in picture 29, so forward gives 30/29.97. Targets are held between 0 and the
    // duration, and a rate of 0 is taken as 25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(Controller::pictureStepTarget(c.time, c.rate, c.direction, c.duration), c.target, 1e-9);
    }
}

TEST(PictureFile, NamesThePictureAfterTheMovieAndTimeAndNeverOverwrites)
{
    const struct {
        const char* movie;
        double time;
        const char* name;
    } cases[] = {
        {"/movies/Holiday 2024.zrn", 3723.456, "Holiday 2024_01-02-03.456.png"},
        {"/movies/clip.zrn", 0.0, "clip_00-00-00.000.png"},
        {"clip.ZRN", 59.9996, "clip_00-01-00.000.png"},
        {"/movies/.zrn", 1.0, "zrn_00-00-01.000.png"},
        {"/movies/...", 1.0, "picture_00-00-01.000.png"},
        {"/movies/.hidden.zrn", 1.0, "hidden_00-00-01.000.png"},
    };
    // A name is the movie's file name without a .zrn ending in any case, then the time as hours,
    // minutes and seconds to the millisecond, rounded. 59.9996 s rounds to 60.000 and carries into
    // 00-01-00.000. A leading dot is dropped, and a name left empty becomes picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        EXPECT_EQ(PictureFile::fileName(c.movie, c.time), c.name);
    }

    const scratch_dir scratch;
    const std::string& folder = scratch.root;
    const uint8_t rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const wxString first = PictureFile::freePath(folder, "a.png");
    EXPECT_EQ(first, wxString(folder + "/a.png"));
    ASSERT_TRUE(PictureFile::save(rgb, 2, 2, first));
    // With a.png already saved, freePath picks a (2).png instead of overwriting it.
    const wxString second = PictureFile::freePath(folder, "a.png");
    EXPECT_EQ(second, wxString(folder + "/a (2).png"));
    // A folder that is missing is made; one that cannot be is a failure.
    EXPECT_TRUE(PictureFile::save(rgb, 2, 2, folder + "/new/b.png"));
    // first names a file, so no folder can be made under it and save returns false.
    EXPECT_FALSE(PictureFile::save(rgb, 2, 2, first + "/c.png")) << "a file stands where the folder would be";
}

TEST(CommandLine, HelpAndVersionAnswerAtOnceAndFilesAreOpenedFirstOnly)
{
    const struct {
        const char* name;
        std::vector<const char*> args;
        CommandLine::Action action;
        std::vector<std::string> files;
        int status;  // of answerWithoutWindow
    } cases[] = {
        {"nothing: an empty window", {}, CommandLine::RUN, {}, -1},
        {"one movie", {"a.zrn"}, CommandLine::RUN, {"a.zrn"}, -1},
        {"several movies, in order", {"a.zrn", "b.zrn"}, CommandLine::RUN, {"a.zrn", "b.zrn"}, -1},
        {"--help", {"--help"}, CommandLine::HELP, {}, 0},
        {"-h after a movie", {"a.zrn", "-h"}, CommandLine::HELP, {}, 0},
        {"--version", {"--version"}, CommandLine::VERSION, {}, 0},
        {"an unknown option", {"--fullscreen"}, CommandLine::BAD_OPTION, {}, 2},
        {"after --, a name that starts with -", {"--", "-h"}, CommandLine::RUN, {"-h"}, -1},
        {"- alone is a name", {"-"}, CommandLine::RUN, {"-"}, -1},
    };
    // -h or --help anywhere wins over files, and -- ends the options, so a later -h is a file.
    // answerWithoutWindow returns -1 to go on to the window, 0 after help or version, and 2 for a
    // bad option.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv = {"zarn-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandLine line = CommandLine::parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line.action, c.action);
        if (c.action != CommandLine::HELP && c.action != CommandLine::VERSION) {
            EXPECT_EQ(line.files, c.files);
        }
        // Help, version and error text go to /dev/null so the test output stays quiet.
        FILE* sink = std::fopen("/dev/null", "w");
        EXPECT_EQ(line.answerWithoutWindow(sink, sink), c.status);
        std::fclose(sink);
    }
}

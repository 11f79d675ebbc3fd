// The real program in a real window: one application started once on an
// Xvfb display of the test's own, then a sequence of checks in order.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <vpx/vpx_codec.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "AboutDlg.h"
#include "Controller.h"
#include "ControlsPanel.h"
#include "MainView.h"
#include "PictureFile.h"
#include "VideoView.h"
#include "frame.h"
#include "movie_builder.h"
#include "scratch_dir.h"
#include "session_bus.h"
#include "xvfb_display.h"
#include "zarn_encode.h"

namespace {

// The movie the window is tested with, and what it must show.
const char* const movieFile = ZARN_PLAYER_TEST_MOVIE;
// Filled in by the build: the tests compare window sizes, decoded pixels and the duration label
// against these, so they must describe the movie in movieFile.
const int movieWidth = ZARN_PLAYER_TEST_MOVIE_WIDTH;
const int movieHeight = ZARN_PLAYER_TEST_MOVIE_HEIGHT;
const char* const movieDurationText = ZARN_PLAYER_TEST_MOVIE_DURATION;

// Root of the temporary directory, set once by PlayerEnvironment::SetUp and shared by every test
// for the files it writes; empty until then, which the PlayerBinary checks assert against.
std::string scratchDir;
// Everything the application wrote to standard output while it started (wxEntryStart and OnInit),
// captured by redirecting descriptor 1; the start-up test searches it, and PlayerWindow::SetUp
// prints it when start-up failed.
std::string startupOutput;
// The toolkit's assertions (a dialog in the real program, whose Stop ends it).
std::vector<std::string> toolkitAssertions;

// Assert handler for the whole run: it formats each toolkit assertion as "file:line func: cond
// msg" and keeps it, so PlayerWindow::TearDown can turn each one into a test failure.
void recordAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& msg)
{
    toolkitAssertions.push_back((file + ":" + wxString::Format("%d", line) + " " + func + ": " + cond + " " + msg)
                                    .ToStdString());
}
// Set once by the environment; each PlayerWindow test asserts both, so a failed start-up fails
// every window test instead of crashing on a missing application or frame.
bool appStarted = false;
bool initSucceeded = false;
// The session bus of the test's own, with a screen saver on it.
SessionBusDaemon sessionBus;
// Answers the screen-saver calls the player makes on that bus; the media-keys test reads held()
// and lastApplication() from it.
FakeScreenSaver screenSaver;
// True only when both the daemon and the fake screen saver started; the media-keys test asserts it
// first, and the bus address is exported only in that case.
bool busStarted = false;

// Global set-up run once around all tests: the scratch directory, the Xvfb display, the session
// bus, then the application, started with wxEntryStart and OnInit but without its main loop, which
// the tests drive by hand through pumpUntil. TearDown undoes this in the opposite order.
class PlayerEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Made first, because the display set-up and the captured output file are both placed
        // under its root.
        scratch = std::make_unique<scratch_dir>();
        scratchDir = scratch->root;
        // An ASSERT here only leaves SetUp; appStarted then stays false and every window test
        // fails its own check.
        ASSERT_TRUE(xvfb.start()) << "Xvfb did not start";
        usePlayerTestEnvironment(xvfb, scratchDir);
        // Short-circuit: the screen saver is started only on a running bus, since it needs that
        // bus's address.
        busStarted = sessionBus.start() && screenSaver.start(sessionBus.address());
        if (busStarted) {
            // Overwritten (the 1), so the application connects to this private bus rather than to
            // any address inherited from the environment.
            setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().c_str(), 1);
        }

        // The application prints its OpenGL lines on standard output.
        const std::string outputFile = scratchDir + "/stdout.txt";
        // Flushed before the switch, so text buffered earlier goes to the real standard output and
        // not into the file.
        std::fflush(stdout);
        // A copy of the real descriptor 1, put back once start-up is over.
        const int saved = dup(1);
        const int captured = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 1 now refers to the file, so the second descriptor is no longer needed and is
        // closed next.
        dup2(captured, 1);
        close(captured);
        // Started as a file manager starts it: with a movie to open.
        static char name[] = "player_window_tests";
        // Static, like name and argv: the application object keeps argv as its own member after
        // wxEntryStart returns, so the strings must outlive SetUp. The movie path is the single
        // argument, as a file manager passes it.
        static std::string file = movieFile;
        // Null-terminated like a real argv; argc counts the two strings before the null.
        static char* argv[] = {name, file.data(), nullptr};
        int argc = 2;
        // Initialises the toolkit and creates the application object without running the main
        // loop; only CallOnInit below runs the program's own start-up.
        appStarted = wxEntryStart(argc, argv);
        // Installed after wxEntryStart, so assertions from OnInit on are recorded instead of being
        // shown.
        wxSetAssertHandler(recordAssertion);
        if (appStarted) {
            // Runs the application's OnInit, which creates the main frame; its result is what
            // PlayerWindow::SetUp checks.
            initSucceeded = wxTheApp->CallOnInit();
        }
        // Pushes the application's buffered output into the file before standard output is put
        // back, so startupOutput holds all of it.
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        // The whole capture as one string; an unreadable file leaves startupOutput empty.
        std::ifstream in(outputFile);
        std::stringstream text;
        text << in.rdbuf();
        startupOutput = text.str();
    }

    // Runs after the last test: the toolkit is cleaned up while its display still exists, then the
    // bus services, the display and finally the scratch directory.
    void TearDown() override
    {
        if (appStarted) {
            // Also reached after CtrlQEndsTheEventLoopWithOneShutdown, which has already run the
            // loop and OnExit itself; only wxEntryCleanup is left to do here.
            wxEntryCleanup();
        }
        screenSaver.stop();
        sessionBus.stop();
        xvfb.stop();
        // The scratch_dir object is destroyed last, after everything that used its files has
        // stopped.
        scratch.reset();
    }

private:
    XvfbDisplay xvfb;
    std::unique_ptr<scratch_dir> scratch;
};

// Runs the toolkit's event processing (native events, pending events, idle
// handlers) until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The deadline is computed once on the steady clock, so changes to the wall clock cannot
    // stretch or cut the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Processes native, pending and idle events; the true argument makes a nested call return
        // quietly instead of asserting.
        wxTheApp->Yield(true);
        // Checked after each yield, so even a condition that already holds costs one pass of event
        // processing, and a check made past the deadline still gets its last chance.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // A 2 ms sleep between passes keeps the wait from spinning a CPU while the player's
        // threads work.
        usleep(2000);
    }
}

// Processes events for the whole of ms: the condition never holds, so the wait always ends at the
// deadline.
void pump(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// Null when the top window is not the program's frame, as after the Ctrl+Q test has ended the
// loop.
frame* mainFrame()
{
    return dynamic_cast<frame*>(wxTheApp->GetTopWindow());
}

// Reached through the Controller singleton's main view, which is null once the window has been
// shut down.
ControlsPanel* panel()
{
    return Controller::get().mainView->controlsPanel;
}

VideoView* videoView()
{
    return Controller::get().mainView->videoView;
}

wxSize clientSize()
{
    return mainFrame()->GetClientSize();
}

// The id must name a wxStaticText inside the controls panel; the result of the cast is not
// checked.
wxString label(int id)
{
    return dynamic_cast<wxStaticText*>(panel()->FindWindow(id))->GetLabel();
}

wxSlider* slider()
{
    return dynamic_cast<wxSlider*>(panel()->FindWindow(ControlsPanel::ID_SLIDER));
}

// Delivers the menu command straight to the frame's handler chain, synchronously; the menu's own
// enabled state is not consulted, so the handler of a greyed-out item still runs.
void sendMenu(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(mainFrame());
    mainFrame()->GetEventHandler()->ProcessEvent(event);
}

// The same for a button: the handler runs before this returns, with the button as the event object
// as a real click would set it, whether the button is enabled or not.
void clickButton(int id)
{
    wxWindow* button = panel()->FindWindow(id);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// The enabled state of the transport, menus and buttons together, after the
// toolkit's update-UI pass: "play pause stop close slider".
struct Enabled {
    // menuState fills the first four fields and leaves slider false; controlState leaves close
    // false, because the panel has no close control and the menu has no slider.
    bool play, pause, stop, close, slider;
};

Enabled menuState()
{
    // Runs the update-UI handlers now instead of at the next idle time, so IsEnabled reports the
    // state those handlers derive from the player at this moment.
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    wxMenuBar* bar = mainFrame()->GetMenuBar();
    return {bar->IsEnabled(frame::ID_PLAY), bar->IsEnabled(frame::ID_PAUSE), bar->IsEnabled(frame::ID_STOP),
            bar->IsEnabled(frame::ID_CLOSE_VIDEO), false};
}

Enabled controlState()
{
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return {panel()->FindWindow(ControlsPanel::ID_PLAY_BUTTON)->IsEnabled(),
            panel()->FindWindow(ControlsPanel::ID_PAUSE_BUTTON)->IsEnabled(),
            panel()->FindWindow(ControlsPanel::ID_STOP_BUTTON)->IsEnabled(), false, slider()->IsEnabled()};
}

// Checks the menu and the panel against the same expectation: Close Video and the slider follow
// hasVideo, while Open, Exit and About must be enabled in every state.
void expectTransport(bool play, bool pause, bool stop, bool hasVideo)
{
    const Enabled menu = menuState();
    EXPECT_EQ(menu.play, play) << "Playback > Play";
    EXPECT_EQ(menu.pause, pause) << "Playback > Pause";
    EXPECT_EQ(menu.stop, stop) << "Playback > Stop";
    EXPECT_EQ(menu.close, hasVideo) << "File > Close Video";
    const Enabled controls = controlState();
    EXPECT_EQ(controls.play, play) << "Play button";
    EXPECT_EQ(controls.pause, pause) << "Pause button";
    EXPECT_EQ(controls.stop, stop) << "Stop button";
    EXPECT_EQ(controls.slider, hasVideo) << "slider";
    wxMenuBar* bar = mainFrame()->GetMenuBar();
    EXPECT_TRUE(bar->IsEnabled(frame::ID_OPEN_VIDEO));
    EXPECT_TRUE(bar->IsEnabled(frame::ID_EXIT));
    EXPECT_TRUE(bar->IsEnabled(frame::ID_ABOUT));
}

// Answers every modal dialog without showing it.
class DialogAnswers : public wxModalDialogHook {
public:
    // Registered for as long as the object lives: a DialogAnswers on the stack answers only the
    // dialogs raised within its scope.
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }

    // Called as each modal dialog is about to show; a result other than wxID_NONE makes ShowModal
    // return that result at once without showing anything, so no dialog ever waits for a user.
    int Enter(wxDialog* dialog) override
    {
        ++shown;
        // Message, title and extended message are pushed together, so index i in the three vectors
        // describes the same box.
        if (wxMessageDialog* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(box->GetMessage());
            captions.push_back(box->GetTitle());
            reasons.push_back(box->GetExtendedMessage());
        }
        // File dialogs are cancelled before inspect would run, so an open command ends without a
        // file being chosen.
        if (dynamic_cast<wxFileDialog*>(dialog) != nullptr) {
            ++fileDialogs;
            return wxID_CANCEL;
        }
        // Every other dialog, such as the About box, is handed to inspect fully built, before it
        // would have been shown.
        if (inspect) {
            inspect(dialog);
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

    int shown = 0;
    std::vector<wxString> messages;
    std::vector<wxString> captions;
    std::vector<wxString> reasons;
    int fileDialogs = 0;
    std::function<void(wxDialog*)> inspect;
};

// Opens the build's movie with dialogs answered; any box would mean the movie was refused. The
// ASSERTs end only this helper, not the test that calls it.
void openTestMovie()
{
    DialogAnswers answers;
    Controller::get().openVideo(movieFile);
    ASSERT_EQ(answers.shown, 0) << "the test movie was refused";
    ASSERT_TRUE(Controller::get().hasVideo());
}

// Every window test works on the one application PlayerEnvironment started, in the order the tests
// are defined: each begins from the window state the previous one left, and some rely on it (the
// key test needs the long movie).
class PlayerWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(appStarted && initSucceeded) << "the application did not start:\n" << startupOutput;
        ASSERT_NE(mainFrame(), nullptr);
        // Cleared so that TearDown reports only the assertions raised during this test.
        toolkitAssertions.clear();
    }
    void TearDown() override
    {
        for (const std::string& assertion : toolkitAssertions) {
            ADD_FAILURE() << "toolkit assertion: " << assertion;
        }
    }
};

// Whether the video view, given an idle turn, asks for another at once (a
// GUI thread that spins instead of sleeping until an event comes).
bool idleRequestsMore()
{
    // A synthetic idle event sent straight to the view; its handler asks for more idle time
    // through RequestMore, which MoreRequested reads back.
    wxIdleEvent idle;
    idle.SetEventObject(videoView());
    videoView()->ProcessWindowEvent(idle);
    return idle.MoreRequested();
}

// Counts the wake-ups the codec's frame notification brings to the GUI.
struct FrameWakeUps {
    // Bound on the Controller for the object's lifetime and unbound by its destructor, so a
    // counter on the stack counts only during its own test.
    FrameWakeUps() { Controller::get().Bind(EVT_FRAME_PUBLISHED, &FrameWakeUps::onWake, this); }
    ~FrameWakeUps() { Controller::get().Unbind(EVT_FRAME_PUBLISHED, &FrameWakeUps::onWake, this); }
    void onWake(wxThreadEvent& event)
    {
        ++count;
        // Skipped so the Controller's own handler for the event still runs after this count.
        event.Skip();
    }
    int count = 0;
};

// A movie of 40 minutes, longer than the 36 that once overflowed the slider,
// and wider than the test screen: one flat 1600x900 key frame a second, the
// same picture each time (encoded once), written by the project's writer.
const int longMovieWidth = 1600;
const int longMovieHeight = 900;
const int longMovieSeconds = 2400;

// Writes the long movie on first use and returns its path. The path is kept in a static, so later
// tests reuse the file, while a failure leaves it empty and the next call tries again. Needs
// scratchDir set.
std::string longMovie()
{
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    zarn_vp8_settings settings;
    settings.width = longMovieWidth;
    settings.height = longMovieHeight;
    settings.frame_rate_numerator = 1;
    settings.frame_rate_denominator = 1;
    settings.key_frame_interval = 1;
    std::string error;
    zarn_vp8_encoder* encoder = nullptr;
    if (!zarn_vp8_encoder_create(&encoder, settings, &error)) {
        ADD_FAILURE() << error;
        return path;
    }
    // Flat planes: luma 90 everywhere, and chroma planes at half the width and half the height
    // (4:2:0), which is 800x450 here.
    const std::vector<uint8_t> luma(static_cast<size_t>(longMovieWidth) * longMovieHeight, 90);
    // One chroma buffer serves as both colour planes, and each plane's stride equals its width.
    const std::vector<uint8_t> chroma(static_cast<size_t>(longMovieWidth / 2) * (longMovieHeight / 2), 160);
    std::vector<zarn_vp8_packet> packets;
    // finish drains any frames the encoder still holds; only the first packet is used afterwards.
    const bool encoded = zarn_vp8_encoder_encode(encoder, luma.data(), longMovieWidth, chroma.data(),
                                                 longMovieWidth / 2, chroma.data(), longMovieWidth / 2, &packets,
                                                 &error) &&
        zarn_vp8_encoder_finish(encoder, &packets, &error);
    zarn_vp8_encoder_free(encoder);
    // A key frame is required, since that one packet is repeated at every second and each copy
    // must decode on its own.
    if (!encoded || packets.empty() || !packets[0].key_frame) {
        ADD_FAILURE() << "no key frame: " << error;
        return path;
    }
    const zarn_writer_movie movie = movie_description(longMovieWidth, longMovieHeight, 1);
    const std::string file = scratchDir + "/forty-minutes.zrn";
    std::vector<movie_packet> seconds;
    for (int64_t second = 0; second < longMovieSeconds; ++second) {
        // Timestamps are in the container's units: second 60 is at 60 *
        // ZARN_TIME_UNITS_PER_SECOND. Each packet is flagged as a key frame.
        seconds.push_back({second * ZARN_TIME_UNITS_PER_SECOND, true, packets[0].data});
    }
    movie_build build;
    // The duration is set explicitly to the full 2400 seconds, which the duration label shows as
    // 00:40:00.
    build.duration = int64_t{longMovieSeconds} * ZARN_TIME_UNITS_PER_SECOND;
    if (!build_movie(file, movie, seconds, build)) {
        ADD_FAILURE() << "can't write " << file;
        return path;
    }
    path = file;
    return path;
}

// A point on the slider's track at `fraction` of its length, on the screen.
wxPoint sliderPoint(double fraction)
{
    const wxSize size = slider()->GetClientSize();
    // The track starts and ends half a thumb in from the ends: stay inside.
    const int margin = size.y / 2;
    // x runs from margin to width minus margin. For a 400x20 client the margin is 10, so a
    // fraction of 0.75 gives 10 + 0.75 * 380 = 295.
    const int x = margin + static_cast<int>(fraction * (size.x - 2 * margin));
    // Screen coordinates, because the input simulator moves the pointer in them.
    return slider()->ClientToScreen(wxPoint(x, size.y / 2));
}

double sliderFraction()
{
    // The thumb's position as a fraction of the slider's maximum; the minimum is taken to be 0.
    return static_cast<double>(slider()->GetValue()) / slider()->GetMax();
}

// Puts the pointer over the picture and the keyboard focus in the window,
// where the X server sends the simulated keys.
void focusWindow()
{
    // Raised and focused first, then the pointer is put on the picture, then 200 ms of events pass
    // so the X server's focus change has arrived before any key is sent.
    mainFrame()->Raise();
    mainFrame()->SetFocus();
    wxUIActionSimulator().MouseMove(videoView()->ClientToScreen(wxPoint(10, 10)));
    pump(200);
}

// Presses a key as the user does and lets the window handle it.
void pressKey(int key, int modifiers = wxMOD_NONE)
{
    // Sent through the X server like real typing, then 150 ms of events, so the key handler has
    // run by the time this returns.
    wxUIActionSimulator().Char(key, modifiers);
    pump(150);
}

// Runs the real binary in a child process with Mesa told to report OpenGL 2.0; it must print its
// OpenGL lines and end with status 255 instead of waiting on an error box.
TEST(PlayerBinary, DisplayWithoutOpenGl21EndsWithStatus255AndNoDialog)
{
    ASSERT_FALSE(scratchDir.empty());
    const std::string output = scratchDir + "/gl20.txt";
    // The child only sets up its descriptor and environment, then replaces itself with the player.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        // A Mesa override that makes the context report version 2.0.
        setenv("MESA_GL_VERSION_OVERRIDE", "2.0", 1);
        // In sanitizer builds, GTK's font libraries keep memory to the end
        // of the process; a leak report there would replace the exit status.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // The movie argument names no file; the program must end before the argument could matter.
        execl(ZARN_PLAYER_BINARY, ZARN_PLAYER_BINARY, "ignored-argument.zrn", static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves without running the test process's exit
        // handlers in the child.
        _exit(127);
    }
    // A message box would wait for an answer for ever.
    int status = 0;
    pid_t done = 0;
    // Polls without blocking, 600 times every 50 ms: about 30 seconds before the child counts as
    // stuck.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        usleep(50000);
    }
    // Still running: the child is killed and reaped so that none outlives the test, then the test
    // fails.
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "zarn-player did not end: it waits for something";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // The version line must follow a newline: it is a line of its own after other output, not the
    // start of the file.
    EXPECT_NE(text.str().find("\nversion: 2.0"), std::string::npos) << text.str();
}

// The real program asked for help or its version: it prints and exits
// without opening a window (none could open here: there is no display).
TEST(PlayerBinary, HelpAndVersionPrintAndExitWithoutAWindow)
{
    // Each option, the text its output must start with, and the exit status expected.
    const struct {
        const char* option;
        const char* starts;
        int status;
    } cases[] = {
        {"--help", "usage: zarn-player", 0},
        {"-h", "usage: zarn-player", 0},
        {"--version", "zarn-player 1.0.4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The shell runs the player with DISPLAY set empty, so these options must be answered
        // before any window could be needed.
        const std::string command = std::string("DISPLAY= ") + ZARN_PLAYER_BINARY + " " + c.option;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        const int status = pclose(pipe);
        // pclose returns the child's wait status, decoded as waitpid's is.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        // rfind from position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(output.rfind(c.starts, 0), 0u) << output;
    }
}

// Must be the first window test: the movie named on the command line is opened from the event
// loop, and nothing has processed events before this point.
TEST_F(PlayerWindow, TheFileNamedOnTheCommandLineOpensAtStartUp)
{
    // Not yet: it opens once the event loop runs. The panel is new.
    EXPECT_FALSE(Controller::get().hasVideo());
    // 100 is the slider's range before any movie sets it.
    EXPECT_EQ(slider()->GetMax(), 100);
    // Pumping lets the queued open run; 5 s covers reading the file and starting the decoder.
    EXPECT_TRUE(pumpUntil([] { return Controller::get().hasVideo(); }, 5000));
    EXPECT_EQ(label(ControlsPanel::ID_DURATION), movieDurationText);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PLAYING) << "named to be watched";
    // The rest starts from an empty window.
    sendMenu(frame::ID_CLOSE_VIDEO);
    EXPECT_FALSE(Controller::get().hasVideo());
}

// 512x384 is the empty window's client size; the four OpenGL lines must appear in this order, each
// at the start of a line.
TEST_F(PlayerWindow, StartsTitledWith512x384ClientAndPrintsTheOpenGlLines)
{
    EXPECT_EQ(mainFrame()->GetTitle(), "Zarn Player");
    EXPECT_TRUE(pumpUntil([] { return clientSize() == wxSize(512, 384); }, 3000))
        << clientSize().x << "x" << clientSize().y;
    const char* const lines[] = {"vendor: ", "renderer: ", "version: ", "shadingLanguageVersion: "};
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = startupOutput.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing in:\n" << startupOutput;
        // found - 1 is read only when found > 0, so a first line at offset 0 passes.
        EXPECT_TRUE(found == 0 || startupOutput[found - 1] == '\n');
        // Searching on from just past the last match enforces the order of the four lines.
        at = found + 1;
    }
    EXPECT_TRUE(Controller::get().player->isInitialised());
}

TEST_F(PlayerWindow, WithoutVideoOnlyOpenExitAndAboutAreEnabled)
{
    expectTransport(false, false, false, false);
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), "--:--:--");
    EXPECT_EQ(label(ControlsPanel::ID_DURATION), "--:--:--");
    EXPECT_EQ(slider()->GetValue(), 0);
    // With no movie, an idle turn must not ask for another.
    EXPECT_FALSE(idleRequestsMore()) << "the GUI thread spins without a movie";
}

TEST_F(PlayerWindow, OpeningAVideoSizesTheWindowToItAndShowsItsTimes)
{
    openTestMovie();
    const int panelHeight = panel()->GetSize().GetHeight();
    EXPECT_GT(panelHeight, 0);
    // Its own size, but never narrower than the controls need.
    const wxSize minimum = Controller::minimumClientSize(panel()->GetMinSize());
    // Width and height are each the larger of what the movie needs and the controls' minimum, with
    // the panel's height added below the picture; for example, a 320-pixel-wide movie with a
    // 400-pixel minimum gets a width of 400.
    const wxSize expected(std::max(movieWidth, minimum.x), std::max(movieHeight + panelHeight, minimum.y));
    EXPECT_TRUE(pumpUntil([&] { return clientSize() == expected; }, 3000))
        << clientSize().x << "x" << clientSize().y;
    EXPECT_EQ(mainFrame()->GetTitle(), "sample.zrn - Zarn Player");
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), "00:00:00");
    EXPECT_EQ(label(ControlsPanel::ID_DURATION), movieDurationText);
    expectTransport(true, false, false, true);
}

TEST_F(PlayerWindow, NextPaintShowsTheFirstPictureLetterboxedOnBlack)
{
    ASSERT_TRUE(Controller::get().hasVideo());
    // Widen the view so that black bars appear left and right.
    const int panelHeight = panel()->GetSize().GetHeight();
    // The same height but 200 pixels wider: the fitted picture keeps its own size and leaves
    // columns of bars beside it.
    const wxSize view(movieWidth + 200, movieHeight);
    mainFrame()->SetClientSize(view.x, view.y + panelHeight);
    ASSERT_TRUE(pumpUntil([&] { return videoView()->GetClientSize() == view; }, 3000))
        << videoView()->GetClientSize().x << "x" << videoView()->GetClientSize().y;
    // Refresh followed by Update paints now, so the texture holds the first picture before the
    // redraw below.
    videoView()->Refresh();
    videoView()->Update();
    pump(300);

    // The codec's own conversion of the first picture, from a second opening.
    zarn_decoder* movie = nullptr;
    // A second, separate decoder gives the reference picture as the codec itself converts it to
    // RGBA.
    ASSERT_EQ(zarn_open(movieFile, &movie, nullptr, nullptr), ZARN_OK);
    std::vector<uint8_t> expected(static_cast<size_t>(movieWidth) * movieHeight * 4);
    ASSERT_EQ(zarn_blit_current_frame_rgba(movie, expected.data(), movieWidth * 4), ZARN_OK);
    zarn_close(movie);

    // What the paint drew, drawn again the same way into the back buffer
    // (the front buffer of a software context cannot be read back): no new
    // frame is waiting, so this shows the texture the paint uploaded.
    ASSERT_FALSE(Controller::get().player->isFrameReady());
    // The player's context is made current on the view before any GL call, so the drawing below
    // lands in the view's back buffer.
    videoView()->SetCurrent(Controller::get().player->getContext());
    glClear(GL_COLOR_BUFFER_BIT);
    Controller::get().player->render(view.x, view.y);
    glFinish();
    std::vector<uint8_t> pixels(static_cast<size_t>(view.x) * view.y * 4);
    glReadBuffer(GL_BACK);
    // Rows are packed with no padding, so pixel (x, y) starts at byte (y * width + x) * 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, view.x, view.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The same placement rule the player draws with, so the comparison knows where the picture
    // lies.
    const LetterboxRect rect = Player::fitToView(movieWidth, movieHeight, view.x, view.y);
    ASSERT_EQ(rect.w, movieWidth);  // shown at its own size: texels map to pixels
    int black = 0;
    int outside = 0;
    long mismatches = 0;
    int worst = 0;
    for (int y = 0; y < view.y; ++y) {
        for (int x = 0; x < view.x; ++x) {
            const uint8_t* got = &pixels[(static_cast<size_t>(y) * view.x + x) * 4];
            // Pixels outside the fitted rectangle belong to the bars: each is counted, and counted
            // again when it is pure black.
            if (x < rect.x || x >= rect.x + rect.w || y < rect.y || y >= rect.y + rect.h) {
                ++outside;
                black += got[0] == 0 && got[1] == 0 && got[2] == 0;
                continue;
            }
            // GL rows count from the bottom; the picture's first row is on top.
            const int row = rect.y + rect.h - 1 - y;
            // Columns need no flip. For the row above: with a picture 480 high at rect.y 0, GL row
            // 0 maps to picture row 479.
            const int col = x - rect.x;
            const uint8_t* want = &expected[(static_cast<size_t>(row) * movieWidth + col) * 4];
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(int(got[c]) - int(want[c]));
                worst = std::max(worst, diff);
                // Up to 2 levels per channel are allowed for rounding; mismatches counts the
                // channels beyond that, and worst keeps the largest difference for the message.
                mismatches += diff > 2;
            }
        }
    }
    // Without any bar pixels the black check below would pass for nothing.
    EXPECT_GT(outside, 0);
    EXPECT_EQ(black, outside) << "the bars around the picture are not black";
    EXPECT_EQ(mismatches, 0) << "worst channel difference " << worst;

    // Back to the video's own size for the next checks.
    mainFrame()->SetClientSize(movieWidth, movieHeight + panelHeight);
    // Events are pumped so the resize has taken effect for the next test.
    pump(100);
}

// The view drawn again as the paint draws it (picture, then overlays) into
// the back buffer and read back: RGBA rows, bottom row first.
std::vector<uint8_t> redrawnView(wxSize* size)
{
    Player& player = *Controller::get().player;
    const wxSize view = videoView()->GetClientSize();
    *size = view;
    // The main player's context is made current before drawing.
    videoView()->SetCurrent(player.getContext());
    glClear(GL_COLOR_BUFFER_BIT);
    player.render(view.x, view.y);
    OnScreenDisplay& osd = videoView()->onScreen();
    // Overlay slot 0 holds the notice and slot 1 the statistics, drawn in that order over the
    // picture.
    player.drawOverlay(0, osd.noticeOverlay(view.x, view.y), view.x, view.y);
    player.drawOverlay(1, osd.statisticsOverlay(view.x, view.y), view.x, view.y);
    glFinish();
    std::vector<uint8_t> pixels(static_cast<size_t>(view.x) * view.y * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, view.x, view.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Pixels that differ between two drawings of the view.
long changedPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    long count = 0;
    // Steps one four-byte pixel at a time, compares red, green and blue only, and stops at the end
    // of the shorter buffer.
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        count += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    }
    return count;
}

TEST_F(PlayerWindow, ANoticeIsWrittenOverThePictureAndFadesAwayLeavingNoTimer)
{
    // On the black of an empty view, then over the first picture.
    for (const bool withMovie : {false, true}) {
        SCOPED_TRACE(withMovie ? "over a picture" : "without a movie");
        // The first pass closes any open movie so it draws on the empty view; the second opens the
        // sample.
        if (withMovie) {
            openTestMovie();
        } else {
            sendMenu(frame::ID_CLOSE_VIDEO);
        }
        pump(200);
        wxSize view;
        const std::vector<uint8_t> before = redrawnView(&view);
        Controller::get().showNotice("Volume 100%");
        EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Volume 100%");
        const std::vector<uint8_t> shown = redrawnView(&view);
        // More than 200 changed pixels counts as text having been drawn.
        EXPECT_GT(changedPixels(before, shown), 200) << "no notice drawn";
        // Gone after the hold and the fade, and nothing keeps waking the GUI.
        EXPECT_TRUE(pumpUntil([] { return videoView()->onScreen().visibleNotice().empty(); }, 4000));
        pump(200);
        // After another 200 ms the view must match its drawing from before the notice exactly, so
        // even a faint leftover fails.
        EXPECT_EQ(changedPixels(before, redrawnView(&view)), 0);
        // The fade must not leave an idle request behind either.
        EXPECT_FALSE(idleRequestsMore());
    }
}

TEST_F(PlayerWindow, YuvModeFollowsEachPlanesStrideAndTakesEachFrameOnce)
{
    // 65 pixels wide: the chroma planes' stride (34) is not their width (32)
    // padded to 4, so rows read at the width would drift across the picture.
    const std::string path = std::string(ZARN_TEST_MOVIE_DIR) + "/video_65x49.zrn";
    const int width = 65;
    const int height = 49;
    zarn_decoder* movie = nullptr;
    ASSERT_EQ(zarn_open(path.c_str(), &movie, nullptr, nullptr), ZARN_OK);
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 4);
    ASSERT_EQ(zarn_blit_current_frame_rgba(movie, expected.data(), width * 4), ZARN_OK);
    zarn_close(movie);

    // A second Player of its own on the same view, made current through its own getContext, so the
    // main player's state is left alone; the main context is restored at the end.
    Player yuv(videoView(), nullptr);
    videoView()->SetCurrent(yuv.getContext());
    // Both steps must return 0, and a frame must then be waiting for the first render to take.
    ASSERT_EQ(yuv.initGL(false), 0);
    ASSERT_EQ(yuv.open(path), 0);
    ASSERT_TRUE(yuv.isFrameReady());

    const wxSize view = videoView()->GetClientSize();
    glClear(GL_COLOR_BUFFER_BIT);
    yuv.render(view.x, view.y);
    // A second paint before the next poll must not ask the codec for the
    // frame again (it has none waiting: that request would stop the program).
    yuv.render(view.x, view.y);
    glFinish();

    std::vector<uint8_t> pixels(static_cast<size_t>(view.x) * view.y * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, view.x, view.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // Compare at the centre of each picture pixel; the shader's conversion
    // and filtering differ from the codec's a little, a skew a lot.
    const LetterboxRect rect = Player::fitToView(width, height, view.x, view.y);
    double total = 0;
    long count = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // The centre of picture column col in view pixels; for example, with a width of 65 and
            // rect.w of 520, column 0 maps to rect.x + 4.
            const int x = rect.x + static_cast<int>((col + 0.5) * rect.w / width);
            // The same for rows, flipped because GL counts rows from the bottom.
            const int y = rect.y + rect.h - 1 - static_cast<int>((row + 0.5) * rect.h / height);
            const uint8_t* got = &pixels[(static_cast<size_t>(y) * view.x + x) * 4];
            const uint8_t* want = &expected[(static_cast<size_t>(row) * width + col) * 4];
            for (int c = 0; c < 3; ++c) {
                // Sums the absolute channel differences over every sampled pixel; the mean checked
                // below is total / count.
                total += std::abs(int(got[c]) - int(want[c]));
                ++count;
            }
        }
    }
    // Measured: about 7 when each plane is read at its stride, about 80 when
    // chroma rows are read at their padded width.
    EXPECT_LT(total / count, 20.0) << "mean channel difference";

    // Released before the main player's context is made current again for the later tests.
    yuv.release();
    videoView()->SetCurrent(Controller::get().player->getContext());
}

TEST_F(PlayerWindow, TransportChangesTheEnableStatesAndTheTimeAdvancesWhilePlaying)
{
    ASSERT_TRUE(Controller::get().hasVideo());
    // Counts frame notifications for the rest of this test.
    FrameWakeUps wakeUps;
    // A menu command; the state is checked at once because the handler runs synchronously.
    sendMenu(frame::ID_PLAY);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PLAYING);
    expectTransport(false, true, true, true);

    // Waits up to 5 s for the label to reach one second of play.
    EXPECT_TRUE(pumpUntil([] { return label(ControlsPanel::ID_CURRENT_TIME) == "00:00:01"; }, 5000))
        << label(ControlsPanel::ID_CURRENT_TIME);
    // Once one second shows, the slider's value must have reached at least 1000000.
    EXPECT_GE(slider()->GetValue(), 1000000);
    // Each new picture woke the GUI (the sample has 25 a second); nothing polls.
    EXPECT_GE(wakeUps.count, 10);
    EXPECT_FALSE(idleRequestsMore()) << "the GUI thread spins while playing";

    clickButton(ControlsPanel::ID_PAUSE_BUTTON);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PAUSED);
    expectTransport(true, false, false, true);
    const wxString pausedAt = label(ControlsPanel::ID_CURRENT_TIME);
    // 1.2 s while paused: the label must not change over that span.
    pump(1200);
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), pausedAt) << "time moved while paused";
    EXPECT_FALSE(idleRequestsMore()) << "the GUI thread spins while paused";

    clickButton(ControlsPanel::ID_PLAY_BUTTON);
    expectTransport(false, true, true, true);
    // Stop leaves the movie open, so Play is enabled again, as it is after opening.
    sendMenu(frame::ID_STOP);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_STOPPED);
    expectTransport(true, false, false, true);
}

TEST_F(PlayerWindow, DraggingTheSliderThumbSeeks)
{
    ASSERT_TRUE(Controller::get().hasVideo());
    // Half of the duration; the event carries it in slider units, as a real drag of the thumb
    // would.
    const double target = Controller::get().player->getDuration() / 2;
    wxScrollEvent drag(wxEVT_SCROLL_THUMBTRACK, ControlsPanel::ID_SLIDER,
                       ControlsPanel::toSliderUnits(target, ControlsPanel::SLIDER_UNITS_PER_SECOND));
    drag.SetEventObject(slider());
    // The seek happens inside ProcessEvent: the player's time is checked at once, to within 0.05
    // s.
    slider()->GetEventHandler()->ProcessEvent(drag);
    EXPECT_NEAR(Controller::get().player->getTime(), target, 0.05);
    // The label is compared with the text the panel formats for that time, and may take a few
    // event passes to show it.
    const wxString shown = ControlsPanel::timeText(Controller::get().player->getTime());
    EXPECT_TRUE(pumpUntil([&] { return label(ControlsPanel::ID_CURRENT_TIME) == shown; }, 3000))
        << label(ControlsPanel::ID_CURRENT_TIME) << " instead of " << shown;
}

TEST_F(PlayerWindow, RefusedFileShowsTheMessageBoxWithItsReasonAndAnEmptyPanel)
{
    const std::string junk = scratchDir + "/not-a-movie.zrn";
    {
        std::ofstream out(junk, std::ios::binary);
        // 4096 bytes of a simple arithmetic pattern: i * 37, kept to its low byte.
        for (int i = 0; i < 4096; ++i) {
            out.put(static_cast<char>((i * 37) & 0xFF));
        }
    }
    const std::string cut = scratchDir + "/cut-short.zrn";
    {
        std::ifstream in(movieFile, std::ios::binary);
        // Only the first 40 bytes of the real movie, so the file starts correctly and ends early.
        std::vector<char> start(40);
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        std::ofstream(cut, std::ios::binary).write(start.data(), static_cast<std::streamsize>(start.size()));
    }
    const std::string folder = scratchDir + "/folder.zrn";
    // A directory given a movie's name: it exists but cannot be read as a file.
    mkdir(folder.c_str(), 0700);
    // A WebM file renamed: the box tells how to convert it.
    const std::string webm = scratchDir + "/renamed.zrn";
    std::ofstream(webm, std::ios::binary) << std::string("\x1A\x45\xDF\xA3", 4) << std::string(200, '\0');
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {webm, "The file is not a Zarn movie.\nIt is a WebM file: \"zrn remux renamed.zrn movie.zrn\" converts it."},
        {junk, "The file is not a Zarn movie."},
        {cut, "The file is too short to be a Zarn movie."},
        {scratchDir + "/missing.zrn", "There is no such file."},
        {folder, "The file cannot be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A movie is open and playing, its times and slider showing.
        openTestMovie();
        // Played until the slider moves, so each refusal is seen to clear a movie that was
        // playing.
        Controller::get().play();
        ASSERT_TRUE(pumpUntil([] { return slider()->GetValue() > 0; }, 5000));
        DialogAnswers answers;
        Controller::get().openVideo(c.path);
        // Exactly one message box for each refusal.
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], "Couldn't open Zarn video");
        EXPECT_EQ(answers.captions[0], "Zarn Player");
        // The extended message is the file's own name with no folder, a newline, then the reason
        // for that case.
        EXPECT_EQ(answers.reasons[0], wxFileName(c.path).GetFullName() + "\n" + wxString::FromUTF8(c.reason))
            << "the file's name, then why";
        EXPECT_FALSE(Controller::get().hasVideo());
        // A short pump lets the panel's labels and slider catch up after the refusal.
        pump(100);
        EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), "--:--:--");
        EXPECT_EQ(label(ControlsPanel::ID_DURATION), "--:--:--");
        EXPECT_EQ(slider()->GetValue(), 0);
        expectTransport(false, false, false, false);
    }
}

TEST_F(PlayerWindow, ARefusedDropIsSaidOnThePicture)
{
    // The view's drop target must be the program's movie drop target.
    MovieDropTarget* target = dynamic_cast<MovieDropTarget*>(videoView()->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString two;
    two.Add(movieFile);
    two.Add(movieFile);
    wxArrayString webm;
    webm.Add(scratchDir + "/clip.webm");
    const struct {
        const wxArrayString* files;
        const char* notice;
    } cases[] = {
        {&two, "Drop one movie at a time"},
        {&webm, "Not a Zarn movie (.zrn): clip.webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // Called directly with the file list; a refused drop returns false and says why on the
        // picture instead of in a box.
        EXPECT_FALSE(target->OnDropFiles(0, 0, *c.files));
        EXPECT_EQ(videoView()->onScreen().visibleNotice(), c.notice);
    }
}

TEST_F(PlayerWindow, ClosingTheVideoReturnsTo512x384AndEmptyTimes)
{
    openTestMovie();
    pump(200);
    sendMenu(frame::ID_CLOSE_VIDEO);
    EXPECT_FALSE(Controller::get().hasVideo());
    EXPECT_TRUE(pumpUntil([] { return clientSize() == wxSize(512, 384); }, 3000))
        << clientSize().x << "x" << clientSize().y;
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), "--:--:--");
    EXPECT_EQ(label(ControlsPanel::ID_DURATION), "--:--:--");
    EXPECT_EQ(slider()->GetValue(), 0);
    expectTransport(false, false, false, false);
}

TEST_F(PlayerWindow, AFortyMinuteMovieFitsTheScreenAndTakesSliderClicksAndDrags)
{
    const std::string path = longMovie();
    ASSERT_FALSE(path.empty());
    // Placed where the grown window would hang off the screen.
    const wxRect screen = wxDisplay(0u).GetClientArea();
    mainFrame()->Move(screen.GetRight() - 300, screen.GetBottom() - 300);
    pump(100);
    {
        DialogAnswers answers;
        Controller::get().openVideo(path);
        // No dialog may appear: the long movie must open.
        ASSERT_EQ(answers.shown, 0);
    }
    pump(300);
    EXPECT_EQ(label(ControlsPanel::ID_DURATION), "00:40:00");
    const wxRect window = mainFrame()->GetRect();
    // The whole window, frame included, must lie inside that client area.
    EXPECT_TRUE(screen.Contains(window)) << "window " << window.x << "," << window.y << " " << window.width << "x"
                                         << window.height << " on a screen of " << screen.width << "x"
                                         << screen.height;
    const wxSize picture = videoView()->GetClientSize();
    // Narrower than the movie's 1600 pixels, so it was scaled down to fit while keeping 16:9 to
    // within 0.02.
    EXPECT_LT(picture.x, longMovieWidth);
    EXPECT_NEAR(static_cast<double>(picture.x) / picture.y, 16.0 / 9.0, 0.02);
    EXPECT_TRUE(screen.Contains(panel()->GetScreenRect())) << "the controls are off the screen";
    // The slider's maximum must stay at least 9 below the largest 32-bit int.
    EXPECT_LE(static_cast<int64_t>(slider()->GetMax()) + 9, int64_t{2147483647});

    wxUIActionSimulator mouse;
    const double duration = longMovieSeconds;
    // A click on the track three quarters along.
    mouse.MouseMove(sliderPoint(0.75));
    pump(100);
    // A click on the track, not on the thumb; 400 ms lets the seek land.
    mouse.MouseClick();
    pump(400);
    EXPECT_NEAR(Controller::get().player->getTime() / duration, 0.75, 0.05);
    EXPECT_NEAR(sliderFraction(), 0.75, 0.05);

    // A drag of the thumb back to a quarter while the movie plays: the thumb
    // stays where the pointer holds it although the time goes on.
    Controller::get().play();
    // The drag starts on the thumb, wherever the click left it.
    mouse.MouseMove(sliderPoint(sliderFraction()));
    pump(100);
    mouse.MouseDown();
    pump(100);
    // Five moves of 0.1 each from 0.75 end at 0.25 of the track.
    for (int step = 1; step <= 5; ++step) {
        mouse.MouseMove(sliderPoint(0.75 - 0.1 * step));
        pump(60);
    }
    pump(100);
    // The value where the held thumb rests; the movie plays on for 1.2 s while the button stays
    // down.
    const int held = slider()->GetValue();
    const double before = Controller::get().player->getTime();
    pump(1200);
    EXPECT_GT(Controller::get().player->getTime(), before + 0.5) << "the movie did not play on";
    EXPECT_EQ(slider()->GetValue(), held) << "a time update moved the held thumb";
    mouse.MouseUp();
    pump(300);
    // The seek lands on release, at the quarter.
    EXPECT_NEAR(Controller::get().player->getTime() / duration, 0.25, 0.05);
    // Released, the thumb follows the time again.
    EXPECT_TRUE(pumpUntil([&] { return slider()->GetValue() != held; }, 3000));
    // Paused and left open, because the key test that follows uses this movie.
    Controller::get().pause();
}

TEST_F(PlayerWindow, KeysPlaySeekSetTheVolumeAndSwitchFullScreen)
{
    ASSERT_TRUE(Controller::get().hasVideo()) << "the long movie of the previous check";
    // Ten minutes in, so five-second steps have room in both directions.
    Controller::get().seek(600.0);
    focusWindow();
    auto time = [] { return Controller::get().player->getTime(); };

    pressKey(WXK_SPACE);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PLAYING);
    pressKey(WXK_SPACE);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PAUSED);

    // A click on the Play button leaves the keyboard focus on it, and
    // playing disables it: the keys must still reach the window.
    wxWindow* playButton = panel()->FindWindow(ControlsPanel::ID_PLAY_BUTTON);
    wxUIActionSimulator click;
    // The pointer is placed on the button's centre, in screen coordinates.
    click.MouseMove(playButton->ClientToScreen(wxPoint(playButton->GetSize().x / 2, playButton->GetSize().y / 2)));
    pump(100);
    click.MouseClick();
    pump(200);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PLAYING);
    click.MouseMove(videoView()->ClientToScreen(wxPoint(10, 10)));
    pump(100);
    pressKey(WXK_SPACE);
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PAUSED) << "Space after clicking Play";
    const double pausedAt = time();
    pressKey(WXK_RIGHT);
    // Right seeks 5 s forward and shows the new time over the total on the picture.
    EXPECT_NEAR(time(), pausedAt + 5.0, 0.01);
    EXPECT_EQ(videoView()->onScreen().visibleNotice(),
              ControlsPanel::timeText(pausedAt + 5.0) + " / " + ControlsPanel::timeText(Controller::get().player->getDuration()));
    pressKey(WXK_LEFT);
    pressKey(WXK_LEFT);
    // Two Left presses from pausedAt + 5 end 5 s before pausedAt.
    EXPECT_NEAR(time(), pausedAt - 5.0, 0.01);
    pressKey(WXK_HOME);
    EXPECT_EQ(time(), 0.0);
    pressKey(WXK_LEFT);
    EXPECT_EQ(time(), 0.0) << "seeking back from the start stays at the start";

    EXPECT_EQ(Controller::get().getVolume(), 100);
    pressKey(WXK_DOWN);
    pressKey(WXK_DOWN);
    pressKey(WXK_DOWN);
    // Each Down press takes off 10 points, so three presses from 100 give 70.
    EXPECT_EQ(Controller::get().getVolume(), 70);
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Volume 70%");
    pressKey(WXK_UP);
    EXPECT_EQ(Controller::get().getVolume(), 80);
    pressKey('M');
    EXPECT_TRUE(Controller::get().isMuted());
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Mute");
    pressKey('M');
    EXPECT_FALSE(Controller::get().isMuted());
    for (int i = 0; i < 3; ++i) {
        pressKey(WXK_UP);
    }
    // Three Up presses from 80 would reach 110; the volume stops at 100.
    EXPECT_EQ(Controller::get().getVolume(), 100) << "held at 100%";

    // Full screen: the picture alone fills the window.
    const wxSize windowed = clientSize();
    // F enters full screen: the panel hides and the picture fills the whole client area, with no
    // menu bar.
    pressKey('F');
    EXPECT_TRUE(mainFrame()->IsFullScreen());
    EXPECT_TRUE(pumpUntil([] { return !panel()->IsShown() && videoView()->GetSize() == clientSize(); }, 3000));
    EXPECT_FALSE(mainFrame()->GetMenuBar()->IsShown());
    pressKey(WXK_ESCAPE);
    EXPECT_FALSE(mainFrame()->IsFullScreen());
    // Esc must bring back the same windowed client size as before.
    EXPECT_TRUE(pumpUntil([&] { return panel()->IsShown() && clientSize() == windowed; }, 3000))
        << clientSize().x << "x" << clientSize().y;
    // A double click on the picture goes there and back as well.
    wxUIActionSimulator mouse;
    mouse.MouseMove(videoView()->ClientToScreen(wxPoint(20, 20)));
    pump(100);
    // A double click over the picture toggles full screen; the second double click is at another
    // point, after a short pause.
    mouse.MouseDblClick();
    EXPECT_TRUE(pumpUntil([] { return mainFrame()->IsFullScreen(); }, 2000));
    mouse.MouseMove(videoView()->ClientToScreen(wxPoint(30, 30)));
    pump(100);
    mouse.MouseDblClick();
    EXPECT_TRUE(pumpUntil([] { return !mainFrame()->IsFullScreen() && panel()->IsShown(); }, 2000));

    // The File menu's commands.
    focusWindow();
    // Ctrl+W closes the movie, and the window returns to the empty 512x384.
    pressKey('W', wxMOD_CONTROL);
    EXPECT_FALSE(Controller::get().hasVideo());
    EXPECT_TRUE(pumpUntil([] { return clientSize() == wxSize(512, 384); }, 3000));
    DialogAnswers answers;
    // Ctrl+O opens a file dialog, which DialogAnswers counts and cancels.
    pressKey('O', wxMOD_CONTROL);
    EXPECT_EQ(answers.fileDialogs, 1);
}

TEST_F(PlayerWindow, EveryKeyWorksWhicheverControlHasTheFocusAndAfterAnErrorBox)
{
    openTestMovie();
    focusWindow();
    auto playing = [] { return Controller::get().player->getState() == ZARN_STATE_PLAYING; };
    // Each control the user can click or Tab to, then the picture itself.
    const int controls[] = {ControlsPanel::ID_SLIDER, ControlsPanel::ID_PLAY_BUTTON, ControlsPanel::ID_MUTE_BUTTON,
                            ControlsPanel::ID_VOLUME_SLIDER, wxID_ANY};
    for (const int id : controls) {
        // wxID_ANY stands for the picture itself; the other ids name panel controls that can take
        // the focus.
        wxWindow* control = id == wxID_ANY ? static_cast<wxWindow*>(videoView()) : panel()->FindWindow(id);
        SCOPED_TRACE(control->GetName() + wxString::Format(" %d", id));
        // Each pass must begin paused, since Space is tested as a toggle.
        ASSERT_FALSE(playing());
        control->SetFocus();
        pump(100);
        pressKey('F');
        // F must work whichever control has the focus; each toggle is waited for before the next
        // key.
        ASSERT_TRUE(pumpUntil([] { return mainFrame()->IsFullScreen(); }, 2000)) << "F";
        pressKey(WXK_SPACE);
        EXPECT_TRUE(playing()) << "Space in full screen";
        pressKey(WXK_SPACE);
        EXPECT_FALSE(playing()) << "Space again";
        pressKey(WXK_ESCAPE);
        EXPECT_TRUE(pumpUntil([] { return !mainFrame()->IsFullScreen() && panel()->IsShown(); }, 2000)) << "Esc";
        pressKey('F');
        EXPECT_TRUE(pumpUntil([] { return mainFrame()->IsFullScreen(); }, 2000)) << "F once more";
        pressKey('F');
        EXPECT_TRUE(pumpUntil([] { return !mainFrame()->IsFullScreen(); }, 2000)) << "F to leave";
        const int volume = Controller::get().getVolume();
        pressKey(WXK_DOWN);
        // Down and Up each move by VOLUME_STEP and together return to the starting volume.
        EXPECT_EQ(Controller::get().getVolume(), volume - Controller::VOLUME_STEP) << "Down";
        pressKey(WXK_UP);
        EXPECT_EQ(Controller::get().getVolume(), volume) << "Up";
    }

    // After an error box, the keys still reach the window.
    {
        // An error box first, answered by DialogAnswers, then a fresh open.
        DialogAnswers answers;
        Controller::get().openVideo(scratchDir + "/missing.zrn");
        ASSERT_EQ(answers.messages.size(), 1u);
    }
    openTestMovie();
    pump(100);
    pressKey(WXK_SPACE);
    EXPECT_TRUE(playing()) << "Space after the error box";
    // Space once more, so the next test starts paused.
    pressKey(WXK_SPACE);
}

TEST_F(PlayerWindow, TheWheelOverTheTimelineSeeksFiveSecondsANotchAndTheThumbFollowsTheTime)
{
    openTestMovie();
    // Two seconds in.
    Controller::get().seek(2.0);
    auto wheel = [](int notches) {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(slider());
        // One notch is 120 units of rotation, equal to the wheel delta; lines per action is set as
        // a real event carries it.
        event.m_wheelRotation = notches * 120;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        slider()->GetEventHandler()->ProcessEvent(event);
        // 50 ms of events let the slider follow the seek.
        pump(50);
    };
    // Each row gives the wheel turn and the time it must lead to: 2 + 5 = 7, then 7 - 10 held at
    // 0, then 0 + 5 = 5, then 5 + 15 held at the movie's end, 10 s here.
    const struct {
        const char* name;
        int notches;
        double time;
    } steps[] = {
        {"one notch up: 5 s on", 1, 7.0},
        {"two down: 10 s back, held at the start", -2, 0.0},
        {"one up from the start", 1, 5.0},
        {"three up: held at the end", 3, 10.0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        wheel(step.notches);
        const double time = Controller::get().player->getTime();
        EXPECT_NEAR(time, step.time, 0.05);
        // The thumb must sit exactly where the time converts to, with no lag after a wheel seek.
        EXPECT_EQ(slider()->GetValue(), ControlsPanel::toSliderUnits(time, ControlsPanel::SLIDER_UNITS_PER_SECOND))
            << "the thumb shows another time than the movie's";
    }
}

TEST_F(PlayerWindow, TheVolumeControlAndMuteButtonMoveInStepWithTheKeys)
{
    openTestMovie();
    focusWindow();
    wxSlider* volume = dynamic_cast<wxSlider*>(panel()->FindWindow(ControlsPanel::ID_VOLUME_SLIDER));
    wxWindow* mute = panel()->FindWindow(ControlsPanel::ID_MUTE_BUTTON);
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(mute->IsShownOnScreen());
    EXPECT_TRUE(volume->IsShownOnScreen());
    // A known starting level of 100, whatever earlier tests left.
    Controller::get().setVolume(100);

    pressKey(WXK_DOWN);
    // From 100, one Down step shows 90 on the control itself.
    EXPECT_EQ(volume->GetValue(), 90) << "Down moves the control";
    // The control moved by the user sets the sound and tells it.
    volume->SetValue(40);
    // The value and the event's integer are both set to 40, as a user's move leaves them; the
    // handler runs synchronously.
    wxCommandEvent moved(wxEVT_SLIDER, ControlsPanel::ID_VOLUME_SLIDER);
    moved.SetInt(40);
    moved.SetEventObject(volume);
    volume->GetEventHandler()->ProcessEvent(moved);
    EXPECT_EQ(Controller::get().getVolume(), 40);
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Volume 40%");

    clickButton(ControlsPanel::ID_MUTE_BUTTON);
    EXPECT_TRUE(Controller::get().isMuted());
    // The mute button's window name reflects its state: "muted" when the sound is off, "button"
    // otherwise.
    EXPECT_EQ(mute->GetName(), "muted") << "the button shows the sound is off";
    pressKey('M');
    EXPECT_FALSE(Controller::get().isMuted());
    EXPECT_EQ(mute->GetName(), "button");

    // Muted, the next movie says so as it opens.
    pressKey('M');
    // Another notice first, so the check below shows the open replacing it with "Mute".
    Controller::get().showNotice("something else");
    openTestMovie();
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Mute");
    // Sound back on and at 100 for the tests that follow.
    pressKey('M');
    Controller::get().setVolume(100);
}

TEST_F(PlayerWindow, PeriodAndCommaStepOnePictureAtATimePausingFirst)
{
    openTestMovie();
    focusWindow();
    Controller::get().play();
    // 300 ms of play, so the step starts from a moving movie.
    pump(300);
    pressKey('.');
    EXPECT_EQ(Controller::get().player->getState(), ZARN_STATE_PAUSED) << "the step pauses first";
    const double rate = Controller::get().player->getFrameRate();
    ASSERT_GT(rate, 0.0);
    // Picture number from time: floor(time * rate), with 1e-6 added so a time a hair under a
    // boundary, such as 0.04 * 25 = 0.99999999, still counts as picture 1.
    auto picture = [rate] { return std::floor(Controller::get().player->getTime() * rate + 1e-6); };
    const double first = picture();
    pressKey('.');
    EXPECT_EQ(picture(), first + 1);
    pressKey('.');
    EXPECT_EQ(picture(), first + 2);
    pressKey(',');
    EXPECT_EQ(picture(), first + 1);
    // Comma steps back one picture, and the label shows the new time formatted the panel's way.
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), ControlsPanel::timeText(Controller::get().player->getTime()));
}

// A PNG as RGB rows, through the toolkit's loader.
std::vector<uint8_t> loadPng(const wxString& path, wxSize* size)
{
    wxImage image(path, wxBITMAP_TYPE_PNG);
    // A failed load returns an empty vector and leaves size untouched.
    if (!image.IsOk()) {
        return {};
    }
    *size = image.GetSize();
    // wxImage data is 3 bytes per pixel with no padding, so this copies width * height * 3 bytes.
    return std::vector<uint8_t>(image.GetData(), image.GetData() + static_cast<size_t>(size->x) * size->y * 3);
}

TEST_F(PlayerWindow, SSavesThePictureShownAtTheMoviesSizeInThePicturesFolder)
{
    const std::string home = scratchDir + "/home";
    const std::string config = scratchDir + "/config";
    mkdir(home.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    // HOME is saved, as an empty string when unset, to be put back at the end.
    const std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    // Both are pointed into the scratch directory, so the pictures folder is looked up there.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const struct {
        const char* name;
        const char* userDirs;  // the user-dirs.dirs file, or none
        std::string folder;
    } cases[] = {
        {"no folders configured: ~/Pictures", nullptr, home + "/Pictures"},
        {"the user's own pictures folder", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home + "/Bilder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dirs = config + "/user-dirs.dirs";
        // The configuration file is removed, then written only for the case that has one.
        unlink(dirs.c_str());
        if (c.userDirs != nullptr) {
            std::ofstream(dirs) << c.userDirs;
        }
        openTestMovie();
        // Three seconds in, then 300 ms of events for that picture to arrive.
        Controller::get().seek(3.0);
        pump(300);
        focusWindow();
        pressKey('S');
        // The expected path: the case's folder plus the name PictureFile gives the movie at 3.0 s.
        const wxString path = wxString(c.folder) + "/" + PictureFile::fileName(movieFile, 3.0);
        ASSERT_TRUE(wxFileExists(path)) << path;
        EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Picture saved: " + path);

        // The codec's own conversion of the picture at 3 s.
        zarn_decoder* movie = nullptr;
        ASSERT_EQ(zarn_open(movieFile, &movie, nullptr, nullptr), ZARN_OK);
        // A separate decoder moved to 3 s gives the reference picture.
        ASSERT_EQ(zarn_set_time(movie, 3.0), ZARN_OK);
        std::vector<uint8_t> expected(static_cast<size_t>(movieWidth) * movieHeight * 4);
        ASSERT_EQ(zarn_blit_current_frame_rgba(movie, expected.data(), movieWidth * 4), ZARN_OK);
        zarn_close(movie);
        wxSize size;
        const std::vector<uint8_t> saved = loadPng(path, &size);
        ASSERT_EQ(size, wxSize(movieWidth, movieHeight));
        long mismatches = 0;
        for (size_t i = 0; i < static_cast<size_t>(movieWidth) * movieHeight; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                // The PNG is RGB and the reference is RGBA, 3 bytes per pixel against 4; every
                // channel must match exactly.
                mismatches += saved[i * 3 + ch] != expected[i * 4 + ch];
            }
        }
        EXPECT_EQ(mismatches, 0);
        // A second press keeps the first picture.
        pressKey('S');
        EXPECT_TRUE(wxFileExists(path));
        // The second save adds " (2)" before the extension instead of overwriting the first.
        EXPECT_TRUE(wxFileExists(path.BeforeLast('.') + " (2).png"));
    }
    // Restored after both cases.
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(PlayerWindow, IShowsTheStatisticsWithTheCodecsCountsUntilPressedAgain)
{
    openTestMovie();
    focusWindow();
    wxSize view;
    const std::vector<uint8_t> before = redrawnView(&view);
    pressKey('I');
    EXPECT_TRUE(videoView()->onScreen().statisticsShown());
    const wxString text = Controller::get().statisticsText();
    EXPECT_NE(text.Find("sample.zrn"), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find(wxString::Format("%d x %d", movieWidth, movieHeight)), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find("Pictures: "), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find("Display latency: "), wxNOT_FOUND) << text;
    // More than 500 changed pixels shows the text was drawn.
    EXPECT_GT(changedPixels(before, redrawnView(&view)), 500) << "no statistics drawn";
    // Playing, the shown count grows.
    Controller::get().play();
    // About a second of play, then paused so the counts stop changing.
    pump(1000);
    Controller::get().pause();
    zarn_picture_counts counts{};
    ASSERT_TRUE(Controller::get().player->getPictureCounts(&counts));
    EXPECT_GT(counts.shown, 5);
    // The text must carry the codec's own count of shown pictures.
    EXPECT_NE(Controller::get().statisticsText().Find(wxString::Format("Pictures: %lld shown", (long long)counts.shown)),
              wxNOT_FOUND);
    pressKey('I');
    EXPECT_FALSE(videoView()->onScreen().statisticsShown());
    // With the statistics off, nothing may keep the GUI awake.
    EXPECT_FALSE(idleRequestsMore());
}

std::string readFile(const std::string& path)
{
    // Reads the whole file as one string; the result is empty when the file cannot be opened.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

wxString menuLabel(int id)
{
    wxMenuItem* item = mainFrame()->GetMenuBar()->FindItem(id);
    // Label text without mnemonics or accelerator; empty when no item has the id.
    return item != nullptr ? item->GetItemLabelText() : wxString();
}

void chooseResume(bool on)
{
    wxCommandEvent event(wxEVT_MENU, frame::ID_RESUME);
    event.SetEventObject(mainFrame());
    // SetInt carries the new checked state, as a check item's event does.
    event.SetInt(on ? 1 : 0);
    mainFrame()->GetEventHandler()->ProcessEvent(event);
}

TEST_F(PlayerWindow, AMovieLeftMidwayStartsThereAgainUnlessResumeIsOff)
{
    const std::string path = longMovie();
    ASSERT_FALSE(path.empty());
    Controller& controller = Controller::get();
    DialogAnswers answers;
    // Update-UI first, so the check mark shows the current setting.
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(mainFrame()->GetMenuBar()->IsChecked(frame::ID_RESUME)) << "resume is on by default";

    controller.openVideo(path);
    // 754 s is 00:12:34, well past the first 5 % of 2400 s.
    controller.seek(754.0);
    sendMenu(frame::ID_CLOSE_VIDEO);
    // The state file must list this movie's path after a space, ending its line.
    EXPECT_NE(readFile(scratchDir + "/state/zarn-player/resume").find(" " + path + "\n"), std::string::npos);

    controller.openVideo(path);
    // Reopened, the movie starts within a second of where it was left.
    EXPECT_NEAR(controller.player->getTime(), 754.0, 1.0);
    EXPECT_EQ(label(ControlsPanel::ID_CURRENT_TIME), "00:12:34");
    EXPECT_EQ(videoView()->onScreen().visibleNotice(),
              wxString::FromUTF8("Resumed at 00:12:34 \u2014 Home to start from the beginning"));
    // Play goes on from there.
    controller.play();
    pump(300);
    EXPECT_GE(controller.player->getTime(), 754.0);
    controller.pause();
    focusWindow();
    pressKey(WXK_HOME);
    EXPECT_NEAR(controller.player->getTime(), 0.0, 0.1);

    // Left in its first 5 %: forgotten.
    controller.seek(60.0);
    // 60 s is 2.5 % of the 2400, under the 5 % below which nothing is kept.
    sendMenu(frame::ID_CLOSE_VIDEO);
    controller.openVideo(path);
    EXPECT_NEAR(controller.player->getTime(), 0.0, 0.1);

    // Turned off (and kept so): neither kept nor resumed.
    chooseResume(false);
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(mainFrame()->GetMenuBar()->IsChecked(frame::ID_RESUME));
    // The choice is written to the settings file as a line of its own.
    EXPECT_NE(readFile(scratchDir + "/config/zarn-player/settings").find("\nresume=off\n"), std::string::npos);
    controller.seek(1200.0);
    sendMenu(frame::ID_CLOSE_VIDEO);
    controller.openVideo(path);
    EXPECT_NEAR(controller.player->getTime(), 0.0, 0.1);
    // Turned back on for the later tests; no dialog appeared at any point.
    chooseResume(true);
    EXPECT_EQ(answers.shown, 0);
}

TEST_F(PlayerWindow, OpenRecentListsTheLastMoviesAndDropsAMissingOne)
{
    const std::string copy = scratchDir + "/gone soon.zrn";
    // Copied through the shell with quotes, because the name contains a space.
    ASSERT_EQ(std::system(("cp '" + std::string(movieFile) + "' '" + copy + "'").c_str()), 0);
    openTestMovie();
    Controller::get().openVideo(copy);
    // Most recent first: the copy, then the sample, then the long movie from earlier tests.
    EXPECT_EQ(menuLabel(frame::ID_RECENT_FIRST), "1 " + copy);
    EXPECT_EQ(menuLabel(frame::ID_RECENT_FIRST + 1), wxString("2 ") + movieFile);
    EXPECT_EQ(menuLabel(frame::ID_RECENT_FIRST + 2), "3 " + longMovie());

    // Chosen from the menu, the second one opens.
    sendMenu(frame::ID_RECENT_FIRST + 1);
    // Opening the second entry moves it to the top of the list.
    EXPECT_EQ(menuLabel(frame::ID_RECENT_FIRST), wxString("1 ") + movieFile);

    // A movie gone since: said so, off the list, the open movie stays.
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    {
        DialogAnswers answers;
        // Item 2 is now the copy, which has already been deleted.
        sendMenu(frame::ID_RECENT_FIRST + 1);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_NE(answers.messages[0].find("gone soon.zrn"), wxString::npos) << answers.messages[0];
    }
    EXPECT_TRUE(Controller::get().hasVideo());
    // The missing file is off the list, and the long movie moves up to second place.
    EXPECT_EQ(menuLabel(frame::ID_RECENT_FIRST + 1), "2 " + longMovie());
    EXPECT_EQ(Controller::get().recentMovies().size(), 2u);

    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(mainFrame()->GetMenuBar()->IsEnabled(frame::ID_CLEAR_RECENT));
    // Clearing empties the list and removes its items, leaving the command disabled.
    sendMenu(frame::ID_CLEAR_RECENT);
    EXPECT_TRUE(Controller::get().recentMovies().empty());
    EXPECT_EQ(mainFrame()->GetMenuBar()->FindItem(frame::ID_RECENT_FIRST), nullptr);
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(mainFrame()->GetMenuBar()->IsEnabled(frame::ID_CLEAR_RECENT));
}

// `gdbus ARGS` run as the desktop's media widget runs it, while the player
// answers; the output.
std::string gdbus(const std::string& arguments)
{
    // gdbus waits for the player's answer, and the player answers from this thread's event loop;
    // so the call runs on another thread while this one pumps events, for up to 20 s.
    std::atomic<bool> finished{false};
    std::string output;
    std::thread caller([&] {
        // 2>&1 makes an error message come back as the output the checks compare.
        if (FILE* pipe = popen(("gdbus " + arguments + " 2>&1").c_str(), "r")) {
            char buffer[512];
            size_t got = 0;
            while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                output.append(buffer, got);
            }
            pclose(pipe);
        }
        finished = true;
    });
    pumpUntil([&] { return finished.load(); }, 20000);
    // join waits for the thread in every case, including when the 20 s have run out.
    caller.join();
    // Trailing newlines are removed, so the output compares as gdbus's reply text alone.
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

std::string mpris(const std::string& method)
{
    // The player's bus name and MPRIS object path, with the method and its arguments appended.
    return gdbus("call --session --dest org.mpris.MediaPlayer2.zarn_player --object-path /org/mpris/MediaPlayer2 "
                 "--method " + method);
}

TEST_F(PlayerWindow, MediaKeysDriveThePlayerAndTheScreenStaysOnOnlyWhilePlaying)
{
    ASSERT_TRUE(busStarted) << "dbus-daemon did not start";
    openTestMovie();
    Controller& controller = Controller::get();
    const auto state = [&] { return controller.player->getState(); };
    // Before any play, the reported status is Stopped.
    EXPECT_EQ(mpris("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus"),
              "(<'Stopped'>,)");
    EXPECT_NE(mpris("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player Metadata")
                  .find("'xesam:title': <'sample'>"),
              std::string::npos);

    mpris("org.mpris.MediaPlayer2.Player.PlayPause");
    EXPECT_EQ(state(), ZARN_STATE_PLAYING);
    // Playing holds exactly one inhibition on the screen saver.
    EXPECT_TRUE(pumpUntil([] { return screenSaver.held() == 1; }, 3000));
    EXPECT_EQ(mpris("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus"),
              "(<'Playing'>,)");

    // Paused from the window: the screen may blank again.
    controller.pause();
    // Paused, the inhibition is released.
    EXPECT_TRUE(pumpUntil([] { return screenSaver.held() == 0; }, 3000));
    mpris("org.mpris.MediaPlayer2.Player.Play");
    EXPECT_EQ(state(), ZARN_STATE_PLAYING);
    EXPECT_TRUE(pumpUntil([] { return screenSaver.held() == 1; }, 3000));

    // The movie plays to its end: given back.
    mpris("org.mpris.MediaPlayer2.Player.SetPosition /org/mpris/MediaPlayer2/zarn_player/movie/" +
          std::to_string(controller.getMovieNumber()) + " 9000000");
    // SetPosition takes the movie's track object path and a position in microseconds: 9000000 is 9
    // s, one second before the end.
    EXPECT_GE(controller.player->getTime(), 8.9);
    // Playing to its end stops the movie and releases the screen saver.
    EXPECT_TRUE(pumpUntil([&] { return state() == ZARN_STATE_STOPPED && screenSaver.held() == 0; }, 5000));
    EXPECT_EQ(mpris("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player PlaybackStatus"),
              "(<'Stopped'>,)");

    // Closed while playing: given back.
    controller.play();
    EXPECT_TRUE(pumpUntil([] { return screenSaver.held() == 1; }, 3000));
    sendMenu(frame::ID_CLOSE_VIDEO);
    // Closing while playing releases it too, and CanPlay is false with no movie open.
    EXPECT_TRUE(pumpUntil([] { return screenSaver.held() == 0; }, 3000));
    EXPECT_EQ(mpris("org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player CanPlay"), "(<false>,)");
    EXPECT_EQ(screenSaver.lastApplication(), "Zarn Player");
}

TEST_F(PlayerWindow, AudioTrackListsTheTracksAndSwitchesWhilePlaying)
{
    Controller& controller = Controller::get();
    {
        DialogAnswers answers;
        controller.openVideo(std::string(ZARN_TEST_MOVIE_DIR) + "/two_audio.zrn");
        ASSERT_EQ(answers.shown, 0);
    }
    EXPECT_EQ(menuLabel(frame::ID_AUDIO_TRACK_NONE), "None");
    EXPECT_EQ(menuLabel(frame::ID_AUDIO_TRACK_FIRST), "1 Audio 1 (stereo)");
    EXPECT_EQ(menuLabel(frame::ID_AUDIO_TRACK_FIRST + 1), "2 Audio 2 (mono)");
    // Only two tracks, so there is no third item.
    EXPECT_EQ(mainFrame()->GetMenuBar()->FindItem(frame::ID_AUDIO_TRACK_FIRST + 2), nullptr);
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    // The first track is the one chosen on open.
    EXPECT_TRUE(mainFrame()->GetMenuBar()->IsChecked(frame::ID_AUDIO_TRACK_FIRST));

    controller.play();
    pump(300);
    const double before = controller.player->getTime();
    sendMenu(frame::ID_AUDIO_TRACK_FIRST + 1);
    EXPECT_EQ(controller.player->getSelectedAudioTrack(), 1);
    EXPECT_EQ(controller.player->getState(), ZARN_STATE_PLAYING);
    // Switching tracks while playing keeps the time within 0.3 s and the state at playing.
    EXPECT_NEAR(controller.player->getTime(), before, 0.3) << "the switch moved the time";
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "Sound: Audio 2 (mono)");
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_TRUE(mainFrame()->GetMenuBar()->IsChecked(frame::ID_AUDIO_TRACK_FIRST + 1));

    sendMenu(frame::ID_AUDIO_TRACK_NONE);
    // None selects index -1.
    EXPECT_EQ(controller.player->getSelectedAudioTrack(), -1);
    EXPECT_EQ(videoView()->onScreen().visibleNotice(), "No sound");
    sendMenu(frame::ID_AUDIO_TRACK_FIRST);
    EXPECT_EQ(controller.player->getSelectedAudioTrack(), 0);
    EXPECT_EQ(controller.player->getState(), ZARN_STATE_PLAYING);

    sendMenu(frame::ID_CLOSE_VIDEO);
    // Closing removes the track items and disables None.
    EXPECT_EQ(mainFrame()->GetMenuBar()->FindItem(frame::ID_AUDIO_TRACK_FIRST), nullptr);
    mainFrame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(mainFrame()->GetMenuBar()->IsEnabled(frame::ID_AUDIO_TRACK_NONE));
}

TEST_F(PlayerWindow, SmallMoviesKeepEveryControlOnShowAndTheWindowCannotShrinkBelowThem)
{
    // 65x49, and then the window dragged down to 160x50.
    const std::string path = std::string(ZARN_TEST_MOVIE_DIR) + "/video_65x49.zrn";
    // First as opened, then with the window forced down to 160x50.
    for (const bool shrunk : {false, true}) {
        SCOPED_TRACE(shrunk ? "shrunk" : "opened");
        {
            DialogAnswers answers;
            Controller::get().openVideo(path);
            ASSERT_EQ(answers.shown, 0);
        }
        if (shrunk) {
            mainFrame()->SetSize(160, 50);
        }
        pump(300);
        // The client area may not be smaller than the minimum the controls need.
        const wxSize minimum = Controller::minimumClientSize(panel()->GetMinSize());
        EXPECT_GE(clientSize().x, minimum.x);
        EXPECT_GE(clientSize().y, minimum.y);
        const wxRect window = panel()->GetScreenRect();
        const int ids[] = {ControlsPanel::ID_CURRENT_TIME, ControlsPanel::ID_SLIDER, ControlsPanel::ID_DURATION,
                           ControlsPanel::ID_PLAY_BUTTON, ControlsPanel::ID_PAUSE_BUTTON, ControlsPanel::ID_STOP_BUTTON,
                           ControlsPanel::ID_MUTE_BUTTON, ControlsPanel::ID_VOLUME_SLIDER};
        for (const int id : ids) {
            // Each control's screen rectangle must lie inside the panel's.
            const wxRect control = panel()->FindWindow(id)->GetScreenRect();
            EXPECT_TRUE(window.Contains(control)) << "control " << id << " is cut off";
        }
        EXPECT_GE(slider()->GetSize().x, ControlsPanel::TIMELINE_MIN_WIDTH);
        EXPECT_GT(videoView()->GetClientSize().y, 0) << "no room for the picture";
    }
    // A refused file gives the empty window back, not the old movie's size.
    DialogAnswers answers;
    Controller::get().openVideo(scratchDir + "/missing.zrn");
    // After the refusal, the empty window's size and title come back.
    EXPECT_TRUE(pumpUntil([] { return clientSize() == wxSize(512, 384); }, 3000));
    EXPECT_EQ(mainFrame()->GetTitle(), "Zarn Player");
}

TEST_F(PlayerWindow, FullScreenNeedsAMovieAndAMovieOpenedThereSizesTheWindowOnLeaving)
{
    sendMenu(frame::ID_CLOSE_VIDEO);
    focusWindow();
    pressKey('F');
    // Without a movie, F does not enter full screen; a notice says so instead.
    EXPECT_FALSE(mainFrame()->IsFullScreen()) << "a black screen with nothing to show";
    EXPECT_FALSE(videoView()->onScreen().visibleNotice().empty());

    // Generated now, before full screen, if no earlier test has made it.
    const std::string path = longMovie();
    ASSERT_FALSE(path.empty());
    openTestMovie();
    pump(200);
    pressKey('F');
    ASSERT_TRUE(pumpUntil([] { return mainFrame()->IsFullScreen(); }, 2000));
    {
        DialogAnswers answers;
        // Opened while in full screen; its window size is applied when full screen is left.
        Controller::get().openVideo(path);
    }
    pump(200);
    pressKey(WXK_ESCAPE);
    ASSERT_TRUE(pumpUntil([] { return !mainFrame()->IsFullScreen(); }, 2000));
    // The 16:9 movie's window, not the 4:3 one's.
    EXPECT_TRUE(pumpUntil([] {
        const wxSize picture = videoView()->GetClientSize();
        // The picture's aspect ratio must be within 0.02 of 16:9.
        return std::abs(static_cast<double>(picture.x) / picture.y - 16.0 / 9.0) < 0.02;
    }, 3000)) << videoView()->GetClientSize().x << "x" << videoView()->GetClientSize().y;
}

TEST_F(PlayerWindow, InFullScreenAMoveBringsTheControlsOverThePictureUntilTwoSecondsStill)
{
    openTestMovie();
    focusWindow();
    pressKey('F');
    ASSERT_TRUE(pumpUntil([] { return mainFrame()->IsFullScreen(); }, 2000));
    pump(MainView::CONTROLS_HIDE_MS + 500);  // any move of the switch has passed
    ASSERT_FALSE(panel()->IsShown());
    wxUIActionSimulator mouse;
    // Two moves to different points, since a move to where the pointer already rests produces no
    // motion.
    mouse.MouseMove(videoView()->ClientToScreen(wxPoint(40, 40)));
    mouse.MouseMove(videoView()->ClientToScreen(wxPoint(60, 50)));
    ASSERT_TRUE(pumpUntil([] { return panel()->IsShown(); }, 2000)) << "the move did not bring the controls";
    // Over the bottom of the picture, which keeps the whole screen.
    EXPECT_EQ(videoView()->GetSize(), clientSize());
    // The panel lies over the bottom of the picture, so their bottom edges meet.
    EXPECT_EQ(panel()->GetScreenRect().GetBottom(), videoView()->GetScreenRect().GetBottom());
    // Still: they go, and nothing keeps the GUI awake.
    EXPECT_TRUE(pumpUntil([] { return !panel()->IsShown(); }, MainView::CONTROLS_HIDE_MS + 1500));
    // Once the controls have gone, no idle request may keep the GUI thread awake.
    EXPECT_FALSE(idleRequestsMore());
    pressKey(WXK_ESCAPE);
    EXPECT_TRUE(pumpUntil([] { return !mainFrame()->IsFullScreen() && panel()->IsShown(); }, 2000));
    EXPECT_LT(videoView()->GetSize().y, clientSize().y) << "windowed, the controls are below the picture again";
}

TEST_F(PlayerWindow, AboutBoxNamesTheLibrariesAsLinked)
{
    DialogAnswers answers;
    wxString product;
    wxString credits;
    wxSize picture;
    bool okIsDefault = false;
    wxString url;
    // Runs while the About box exists, before DialogAnswers returns OK for it; an ASSERT inside
    // ends only this lambda.
    answers.inspect = [&](wxDialog* dialog) {
        AboutDlg* about = dynamic_cast<AboutDlg*>(dialog);
        ASSERT_NE(about, nullptr);
        product = dynamic_cast<wxStaticText*>(about->FindWindow(AboutDlg::ID_PRODUCT_TEXT))->GetLabel();
        for (wxWindow* child : about->GetChildren()) {
            if (wxStaticText* text = dynamic_cast<wxStaticText*>(child)) {
                // Credit lines are the static texts with the id wxID_STATIC, joined with newlines.
                if (child->GetId() == wxID_STATIC) {
                    credits << text->GetLabel() << "\n";
                }
            } else if (wxStaticBitmap* bitmap = dynamic_cast<wxStaticBitmap*>(child)) {
                // Size of the last valid bitmap among the children.
                if (bitmap->GetBitmap().IsOk()) {
                    picture = bitmap->GetBitmap().GetSize();
                }
            }
        }
        wxButton* ok = dynamic_cast<wxButton*>(about->FindWindow(AboutDlg::ID_OK_BUTTON));
        // OK must be the dialog's default button.
        okIsDefault = ok != nullptr && about->GetDefaultItem() == ok;
        wxHyperlinkCtrl* link = dynamic_cast<wxHyperlinkCtrl*>(about->FindWindow(AboutDlg::ID_HYPERLINK));
        ASSERT_NE(link, nullptr);
        url = link->GetURL();
    };
    sendMenu(frame::ID_ABOUT);
    ASSERT_EQ(answers.shown, 1);
    EXPECT_TRUE(product.StartsWith("Zarn Player 1.0.4\n")) << product;
    // Versions are read from the libraries at run time, so the credits must name what is actually
    // linked.
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    EXPECT_NE(credits.Find(wxString::Format("wxWidgets %d.%d.%d", wx.GetMajor(), wx.GetMinor(), wx.GetMicro())),
              wxNOT_FOUND)
        << credits;
    EXPECT_NE(credits.Find(wxString("GLEW ") + reinterpret_cast<const char*>(glewGetString(GLEW_VERSION))),
              wxNOT_FOUND)
        << credits;
    EXPECT_NE(credits.Find(wxString("libvpx ") + vpx_codec_version_str()), wxNOT_FOUND) << credits;
    EXPECT_EQ(picture, wxSize(164, 314));
    EXPECT_TRUE(okIsDefault);
    // No invented web site: the link opens the project's README file.
    EXPECT_TRUE(url.StartsWith("file://") && url.EndsWith("/README.md")) << url;
}

// Ends the application, so it must stay the last test defined: any test after it would find no
// frame.
TEST_F(PlayerWindow, CtrlQEndsTheEventLoopWithOneShutdown)
{
    openTestMovie();
    // No shutdown has happened yet.
    EXPECT_EQ(Controller::get().getShutdownCount(), 0);
    focusWindow();
    // Queued, so the key is sent once OnRun's loop has started and not before.
    wxTheApp->CallAfter([] { wxUIActionSimulator().Char('Q', wxMOD_CONTROL); });
    // Guard: a loop that does not end on its own is a failure, not a hang.
    bool timedOut = false;
    wxTimer guard;
    // Ends the loop after 15 s if Ctrl+Q did not.
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        timedOut = true;
        wxTheApp->ExitMainLoop();
    });
    guard.StartOnce(15000);
    // The real main loop, which returns once the program exits it.
    wxTheApp->OnRun();
    guard.Stop();
    ASSERT_FALSE(timedOut) << "the event loop did not end after Exit";
    // Every top-level window is destroyed and the controller's view is cleared.
    EXPECT_EQ(wxTopLevelWindows.GetCount(), 0u);
    EXPECT_EQ(Controller::get().mainView, nullptr);
    // The toolkit's own exit path, as wxEntry takes it after the loop.
    wxTheApp->OnExit();
    // Exactly one shutdown after OnExit.
    EXPECT_EQ(Controller::get().getShutdownCount(), 1);
    EXPECT_FALSE(Controller::get().hasVideo());
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Registered after InitGoogleTest; Google Test takes ownership of the environment and runs its
    // SetUp before the first test.
    testing::AddGlobalTestEnvironment(new PlayerEnvironment);
    return RUN_ALL_TESTS();
}

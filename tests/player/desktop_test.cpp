// The player on a session bus of the test's own: the screen saver inhibit
// against a fake org.freedesktop.ScreenSaver, and MPRIS driven by `gdbus
// call` as a desktop's media widget drives it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Mpris.h"
#include "ScreenSaverInhibitor.h"
#include "session_bus.h"

namespace {

// Runs the default main context (where GDBus delivers this process's calls
// and replies) until `done` holds or the time is up.
bool iterateUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    // The deadline is fixed once. The condition is tested before the clock, so a condition that
    // already holds returns true even with a zero timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // Dispatches everything pending without blocking, then sleeps 1 ms so the loop does not
        // spin while another process prepares its reply.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        usleep(1000);
    }
    return true;
}

// The condition never holds, so iterateUntil always runs for the full time; its false result is
// dropped.
void iterateFor(int ms)
{
    iterateUntil([] { return false; }, ms);
}

// One dbus-daemon is shared by every test in the suite, and each test gets a fresh connection for
// the player.
class SessionBus : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // DBUS_SESSION_BUS_ADDRESS is set so that gdbus child processes, and anything else that
        // looks up the session bus, reach this daemon.
        daemon = new SessionBusDaemon;
        ASSERT_TRUE(daemon->start()) << "dbus-daemon did not start (package dbus-daemon)";
        setenv("DBUS_SESSION_BUS_ADDRESS", daemon->address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(daemon, nullptr);
        // A client connection that authenticates and registers on the bus, made synchronously so
        // the test starts with its unique name already given.
        connection = g_dbus_connection_new_for_address_sync(
            daemon->address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
    }
    void TearDown() override
    {
        // Closed and released only if SetUp made it. The 20 ms of iteration afterwards lets the
        // main context handle what closing left queued before the next test.
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        iterateFor(20);
    }

    // The player's connection.
    GDBusConnection* connection = nullptr;
    // Lines that the object under test reports through collect(); each test expects none or an
    // exact count.
    std::vector<std::string> warnings;
    // The callback captures this, so it must not outlive the fixture; the objects given it are
    // made inside the test body or as fixture members.
    std::function<void(const std::string&)> collect()
    {
        return [this](const std::string& text) { warnings.push_back(text); };
    }

    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite.
    static SessionBusDaemon* daemon;
};

SessionBusDaemon* SessionBus::daemon = nullptr;

TEST_F(SessionBus, TheScreenStaysOnWhilePlayingAndIsGivenBack)
{
    FakeScreenSaver saver;
    // The fake service takes the screen saver's name on the private bus and counts the inhibits it
    // holds.
    ASSERT_TRUE(saver.start(daemon->address()));
    {
        ScreenSaverInhibitor inhibitor(collect());
        inhibitor.setConnection(connection);
        inhibitor.setInhibited(true);
        // The inhibit goes out as an asynchronous call, so the test waits for both the service's
        // count and the inhibitor's own view to agree.
        EXPECT_TRUE(iterateUntil([&] { return saver.held() == 1 && inhibitor.isHeld(); }));
        EXPECT_EQ(saver.lastApplication(), "Zarn Player");
        // A repeated true while already held must not add a second inhibit: after the false that
        // follows, the count falls straight back to 0.
        inhibitor.setInhibited(true);
        inhibitor.setInhibited(false);
        EXPECT_TRUE(iterateUntil([&] { return saver.held() == 0 && !inhibitor.isHeld(); }));

        // Play, pause, play in quick turns: one inhibit held in the end.
        for (const bool playing : {true, false, true, false, true}) {
            // No iteration happens between these calls, so no reply has arrived in the meantime.
            // Because the list ends on true, exactly one inhibit must remain.
            inhibitor.setInhibited(playing);
        }
        EXPECT_TRUE(iterateUntil([&] { return inhibitor.isHeld(); }));
        // A further 100 ms, so that a late extra inhibit or release would show as a count other
        // than 1.
        iterateFor(100);
        EXPECT_EQ(saver.held(), 1);

        // At exit the inhibit is given back before the program goes on.
        inhibitor.releaseNow();
        // Checked without iterating: releaseNow returns only after the service has dropped the
        // hold.
        EXPECT_EQ(saver.held(), 0);
        EXPECT_FALSE(inhibitor.isHeld());
    }
    // The whole sequence, including the release when the inhibitor is destroyed, reports nothing.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SessionBus, WithoutAScreenSaverServiceOneLineAndNothingElse)
{
    ScreenSaverInhibitor inhibitor(collect());
    inhibitor.setConnection(connection);
    inhibitor.setInhibited(true);
    // Nothing owns the screen saver name here, so the first inhibit fails and reports one line.
    EXPECT_TRUE(iterateUntil([&] { return !warnings.empty(); }));
    for (const bool playing : {false, true, false, true}) {
        // Later toggles after that failure must add no further lines; the count below is checked
        // after 200 ms.
        inhibitor.setInhibited(playing);
    }
    iterateFor(200);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_FALSE(inhibitor.isHeld());

    // An inhibitor that was never given a connection reports nothing from setInhibited or
    // releaseNow.
    ScreenSaverInhibitor noBus(collect());
    noBus.setInhibited(true);
    noBus.releaseNow();
    EXPECT_EQ(warnings.size(), 1u);
}

// The player as MPRIS sees it, with each call it receives written down.
class FakeTarget : public Mpris::Target {
public:
    // Returns whatever the test last put in now.
    Mpris::Status status() override { return now; }
    void raise() override { calls.push_back("raise"); }
    void quit() override { calls.push_back("quit"); }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void stop() override { calls.push_back("stop"); }
    // std::to_string prints doubles with six decimals, so 15 becomes "seekTo 15.000000", the form
    // the cases below expect.
    void seekTo(double seconds) override { calls.push_back("seekTo " + std::to_string(seconds)); }
    void openPath(const std::string& path) override { calls.push_back("open " + path); }
    void setVolume(double volume) override { calls.push_back("setVolume " + std::to_string(volume)); }

    Mpris::Status now;
    std::vector<std::string> calls;
};

// A movie at 10 s of 100 s, with volume 0.8 and number 3. The space in the path checks that the
// URL is escaped, and the number appears in the track id ".../movie/3".
Mpris::Status movieStatus(Mpris::Status::Playback playback)
{
    Mpris::Status status;
    status.hasMovie = true;
    status.playback = playback;
    status.position = 10.0;
    status.duration = 100.0;
    status.volume = 0.8;
    status.path = "/videos/a movie.zrn";
    status.title = "a movie";
    status.movieNumber = 3;
    return status;
}

// `gdbus ARGS` run as another program would, while this process answers on
// its main context. Gives the output; `ok` whether it succeeded.
std::string gdbus(const std::string& arguments, bool* ok = nullptr)
{
    std::atomic<bool> finished{false};
    std::string output;
    int status = -1;
    // gdbus runs on a thread of its own because this thread must keep iterating the main context
    // where the player answers. Reading the pipe here would block the very reply gdbus waits for.
    std::thread caller([&] {
        // 2>&1 merges gdbus's error text into the output, so a refused call's error name can be
        // searched for.
        FILE* pipe = popen(("gdbus " + arguments + " 2>&1").c_str(), "r");
        if (pipe != nullptr) {
            char buffer[512];
            size_t got = 0;
            while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                output.append(buffer, got);
            }
            // pclose gives the wait status, which is 0 only when gdbus exited normally with code
            // 0.
            status = pclose(pipe);
        }
        finished = true;
    });
    // Gives up iterating after 20 s; join still waits for the thread, so the references it
    // captured stay valid.
    iterateUntil([&] { return finished.load(); }, 20000);
    caller.join();
    if (ok != nullptr) {
        *ok = status == 0;
    }
    // Trailing newlines are dropped so that outputs compare exactly, for example with "(true,)".
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

// `method` carries the interface, the method name and its arguments, just as they appear on
// gdbus's command line.
std::string callPlayer(const std::string& method, bool* ok = nullptr)
{
    return gdbus(std::string("call --session --dest ") + Mpris::BUS_NAME + " --object-path " + Mpris::OBJECT_PATH +
                     " --method " + method,
                 ok);
}

class MprisOnTheBus : public SessionBus {
protected:
    void SetUp() override
    {
        SessionBus::SetUp();
        // start asks for the MPRIS name and serves the object on the player's connection.
        ASSERT_TRUE(mpris.start(connection));
        // The name is asked for without waiting; it is there once the bus says so.
        ASSERT_TRUE(iterateUntil([] {
            // Each poll runs a NameHasOwner call through gdbus until the daemon says the name is
            // owned.
            return gdbus(std::string("call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                                     "--method org.freedesktop.DBus.NameHasOwner ") +
                         Mpris::BUS_NAME) == "(true,)";
        }));
    }
    void TearDown() override
    {
        // Stopped before the base class closes the connection that it serves on.
        mpris.stop();
        SessionBus::TearDown();
    }

    FakeTarget target;
    // target is declared first, so it is already constructed when mpris is given it.
    Mpris mpris{target, collect()};
};

TEST_F(MprisOnTheBus, MethodsDriveThePlayerAsTheSpecificationOfMediaPlayersAsks)
{
    using P = Mpris::Status;
    // Seek and SetPosition take microseconds. From 10 s, Seek 5000000 gives 15 s; -20000000 would
    // give -10 s and is clamped to 0; 95000000 gives 105 s, past the 100 s duration, and stops.
    // SetPosition's 100000001 is 1 µs past the end. "--" makes gdbus take the negative number as
    // an argument.
    const struct {
        const char* name;
        bool hasMovie;
        P::Playback playback;
        const char* call;
        const char* expected;  // the call the player receives, "" for none
    } cases[] = {
        {"PlayPause while paused plays", true, P::PAUSED, "org.mpris.MediaPlayer2.Player.PlayPause", "play"},
        {"PlayPause while stopped plays", true, P::STOPPED, "org.mpris.MediaPlayer2.Player.PlayPause", "play"},
        {"PlayPause while playing pauses", true, P::PLAYING, "org.mpris.MediaPlayer2.Player.PlayPause", "pause"},
        {"Play while playing changes nothing", true, P::PLAYING, "org.mpris.MediaPlayer2.Player.Play", ""},
        {"Pause while stopped changes nothing", true, P::STOPPED, "org.mpris.MediaPlayer2.Player.Pause", ""},
        {"Stop while paused stops", true, P::PAUSED, "org.mpris.MediaPlayer2.Player.Stop", "stop"},
        {"Play without a movie changes nothing", false, P::STOPPED, "org.mpris.MediaPlayer2.Player.Play", ""},
        {"Seek forward", true, P::PLAYING, "org.mpris.MediaPlayer2.Player.Seek 5000000", "seekTo 15.000000"},
        {"Seek back before the start goes to the start", true, P::PLAYING,
         "org.mpris.MediaPlayer2.Player.Seek -- -20000000", "seekTo 0.000000"},
        {"Seek past the end stops, there being no next movie", true, P::PLAYING,
         "org.mpris.MediaPlayer2.Player.Seek 95000000", "stop"},
        {"SetPosition in this movie", true, P::PAUSED,
         "org.mpris.MediaPlayer2.Player.SetPosition /org/mpris/MediaPlayer2/zarn_player/movie/3 50000000",
         "seekTo 50.000000"},
        {"SetPosition for a movie opened before is ignored", true, P::PAUSED,
         "org.mpris.MediaPlayer2.Player.SetPosition /org/mpris/MediaPlayer2/zarn_player/movie/2 50000000", ""},
        {"SetPosition past the end is ignored", true, P::PAUSED,
         "org.mpris.MediaPlayer2.Player.SetPosition /org/mpris/MediaPlayer2/zarn_player/movie/3 100000001", ""},
        {"Next with no next movie changes nothing", true, P::PLAYING, "org.mpris.MediaPlayer2.Player.Next", ""},
        {"OpenUri opens the file", false, P::STOPPED,
         "org.mpris.MediaPlayer2.Player.OpenUri file:///videos/a%20movie.zrn", "open /videos/a movie.zrn"},
        {"Raise", false, P::STOPPED, "org.mpris.MediaPlayer2.Raise", "raise"},
        {"Quit", true, P::PLAYING, "org.mpris.MediaPlayer2.Quit", "quit"},
        {"Volume is set", true, P::PLAYING,
         "org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Volume '<0.5>'", "setVolume 0.500000"},
        {"Volume above 1 is 1: never louder than decoded", true, P::PLAYING,
         "org.freedesktop.DBus.Properties.Set org.mpris.MediaPlayer2.Player Volume '<1.5>'", "setVolume 1.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a movie uses a default-constructed status.
        target.now = c.hasMovie ? movieStatus(c.playback) : Mpris::Status();
        target.calls.clear();
        bool ok = false;
        const std::string output = callPlayer(c.call, &ok);
        EXPECT_TRUE(ok) << output;
        // An empty expected string in the table means no call at all.
        const std::vector<std::string> expected =
            c.expected[0] != '\0' ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
        EXPECT_EQ(target.calls, expected);
    }

    target.calls.clear();
    bool ok = true;
    // A scheme other than file makes the call fail with a NotSupported error, and no method of the
    // target runs.
    const std::string refused = callPlayer("org.mpris.MediaPlayer2.Player.OpenUri https://example.org/a.zrn", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(refused.find("NotSupported"), std::string::npos) << refused;
    EXPECT_TRUE(target.calls.empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(MprisOnTheBus, PropertiesDescribeThePlayerAndItsMovie)
{
    const auto get = [](const char* interface, const char* property) {
        return callPlayer(std::string("org.freedesktop.DBus.Properties.Get ") + interface + " " + property);
    };
    const char* root = "org.mpris.MediaPlayer2";
    const char* player = "org.mpris.MediaPlayer2.Player";
    // With no movie, CanSeek is false and Metadata holds only the NoTrack id.
    target.now = Mpris::Status();
    EXPECT_EQ(get(root, "Identity"), "(<'Zarn Player'>,)");
    EXPECT_EQ(get(root, "DesktopEntry"), "(<'zarn-player'>,)");
    EXPECT_EQ(get(root, "SupportedMimeTypes"), "(<['video/x-zarn']>,)");
    EXPECT_EQ(get(root, "SupportedUriSchemes"), "(<['file']>,)");
    EXPECT_EQ(get(root, "CanQuit"), "(<true>,)");
    EXPECT_EQ(get(root, "CanRaise"), "(<true>,)");
    EXPECT_EQ(get(root, "HasTrackList"), "(<false>,)");
    EXPECT_EQ(get(player, "PlaybackStatus"), "(<'Stopped'>,)");
    EXPECT_EQ(get(player, "CanSeek"), "(<false>,)");
    EXPECT_EQ(get(player, "CanControl"), "(<true>,)");
    EXPECT_EQ(get(player, "Metadata"), "(<{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/TrackList/NoTrack'>}>,)");

    target.now = movieStatus(Mpris::Status::PAUSED);
    EXPECT_EQ(get(player, "PlaybackStatus"), "(<'Paused'>,)");
    // The 10 s position is reported as int64 microseconds.
    EXPECT_EQ(get(player, "Position"), "(<int64 10000000>,)");
    // gdbus prints the double at full precision, so 0.8 appears as its nearest double.
    EXPECT_EQ(get(player, "Volume"), "(<0.80000000000000004>,)");
    EXPECT_EQ(get(player, "CanPlay"), "(<true>,)");
    EXPECT_EQ(get(player, "CanPause"), "(<true>,)");
    EXPECT_EQ(get(player, "CanSeek"), "(<true>,)");
    EXPECT_EQ(get(player, "Rate"), "(<1.0>,)");
    const std::string metadata = get(player, "Metadata");
    // Metadata is checked part by part, so the entries' order and any further entries do not
    // matter. The URL has the space escaped as %20.
    for (const char* part : {"'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/zarn_player/movie/3'>",
                             "'mpris:length': <int64 100000000>", "'xesam:title': <'a movie'>",
                             "'xesam:url': <'file:///videos/a%20movie.zrn'>"}) {
        EXPECT_NE(metadata.find(part), std::string::npos) << part << " in " << metadata;
    }
}

TEST_F(MprisOnTheBus, ChangesAndSeeksAreSignalled)
{
    // A listener of the desktop's on its own connection.
    GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
        daemon->address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(listener, nullptr);
    std::vector<std::string> signals;
    // Matches every signal from the MPRIS object path, from any sender and interface, and records
    // each as its name plus its printed parameters.
    const guint subscription = g_dbus_connection_signal_subscribe(
        listener, nullptr, nullptr, nullptr, Mpris::OBJECT_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
           gpointer data) {
            gchar* text = g_variant_print(parameters, FALSE);
            static_cast<std::vector<std::string>*>(data)->push_back(std::string(name) + " " + text);
            g_free(text);
        },
        &signals, nullptr);
    // Gives the subscription time to reach the daemon before the first update, so that the first
    // signal is not missed.
    iterateFor(100);

    target.now = movieStatus(Mpris::Status::PAUSED);
    mpris.update();
    // The first change, from no movie to a paused one, comes as one PropertiesChanged signal that
    // carries the status and the metadata.
    ASSERT_TRUE(iterateUntil([&] { return signals.size() == 1; }));
    EXPECT_NE(signals[0].find("PropertiesChanged"), std::string::npos) << signals[0];
    EXPECT_NE(signals[0].find("'PlaybackStatus': <'Paused'>"), std::string::npos) << signals[0];
    EXPECT_NE(signals[0].find("'mpris:length': <int64 100000000>"), std::string::npos) << signals[0];

    // Only what changed is told; nothing when nothing did.
    target.now.playback = Mpris::Status::PLAYING;
    // The position changes too, yet the expected signal holds only PlaybackStatus, so a position
    // change alone is not signalled.
    target.now.position = 11.0;
    mpris.update();
    // A second update with nothing changed must send nothing; the count is checked again after 100
    // ms.
    mpris.update();
    ASSERT_TRUE(iterateUntil([&] { return signals.size() >= 2; }));
    iterateFor(100);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[1], "PropertiesChanged ('org.mpris.MediaPlayer2.Player', {'PlaybackStatus': <'Playing'>}, "
                          "[])");

    // Seeked carries microseconds: 12.5 s becomes 12500000.
    mpris.seeked(12.5);
    ASSERT_TRUE(iterateUntil([&] { return signals.size() == 3; }));
    EXPECT_EQ(signals[2], "Seeked (12500000,)");

    // Unsubscribed before the listener's connection is closed and released.
    g_dbus_connection_signal_unsubscribe(listener, subscription);
    g_dbus_connection_close_sync(listener, nullptr, nullptr);
    g_object_unref(listener);
}

}  // namespace

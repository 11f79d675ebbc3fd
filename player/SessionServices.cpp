/*
 * Joins the player to the session bus. start opens a connection without waiting, and connected
 * hands it to the Mpris object and the screen-saver inhibitor. update compares a small Seen
 * snapshot of the controller with the previous one, so Mpris and the inhibitor hear only about
 * changes. The Mpris::Target overrides turn bus requests into Controller calls, and those that may
 * show windows are deferred through wxTheApp->CallAfter. shutdown cancels a pending connect,
 * releases the inhibit synchronously, stops Mpris, flushes and drops the connection; the
 * destructor calls it too.
 */
#include "SessionServices.h"

#include <gio/gio.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

#include "Controller.h"
#include "StateFile.h"
#include "frame.h"

namespace {

wxTopLevelWindow* topLevelWindow()
{
    // The result is null when there is no app, no top window, or the top window is not a
    // wxTopLevelWindow.
    return wxTheApp != nullptr ? dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow()) : nullptr;
}

}  // namespace

SessionServices::SessionServices() : mpris(*this)
{
}

SessionServices::~SessionServices()
{
    shutdown();
}

std::string SessionServices::busAddress()
{
    // A non-empty variable wins. Otherwise the socket is used only when XDG_RUNTIME_DIR is
    // absolute and the path is really a socket; for example, XDG_RUNTIME_DIR=/tmp/r gives
    // "unix:path=/tmp/r/bus".
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info;
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return "unix:path=" + socket;
        }
    }
    return std::string();
}

void SessionServices::start()
{
    const std::string address = busAddress();
    // Without an address nothing happens, and a second start is ignored while a connect is pending
    // or a connection exists.
    if (address.empty() || cancellable != nullptr || connection != nullptr) {
        return;
    }
    cancellable = g_cancellable_new();
    // A plain address connection must authenticate as a client and register with the message bus
    // before it can send or receive bus messages.
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
            if (bus == nullptr) {
                // Cancelled: the services are gone; nothing to tell.
                if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    StateFile::warn(std::string("no media keys and the screen may blank: the session bus cannot "
                                                "be reached (") +
                                    error->message + ")");
                    // connected(nullptr) only clears the cancellable, so a later start may try
                    // again. A cancelled connect skips it, because shutdown has already cleared
                    // the cancellable.
                    static_cast<SessionServices*>(self)->connected(nullptr);
                }
                g_error_free(error);
                return;
            }
            static_cast<SessionServices*>(self)->connected(bus);
        },
        this);
}

void SessionServices::connected(GDBusConnection* bus)
{
    g_clear_object(&cancellable);
    if (bus == nullptr) {
        return;
    }
    connection = bus;
    // Without this, GDBus would end the whole process when the bus closes.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    mpris.start(connection);
    inhibitor.setConnection(connection);
    // Resetting the snapshot makes the next update compare against a fresh value rather than one
    // from before the bus existed.
    seen = Seen();
    update();
}

void SessionServices::update()
{
    if (connection == nullptr) {
        return;
    }
    Controller& controller = Controller::get();
    Seen now;
    now.hasMovie = controller.hasVideo();
    now.state = now.hasMovie ? controller.player->getState() : 0;
    // A muted player counts as volume 0, so muting is reported like a volume change.
    now.volume = controller.isMuted() ? 0 : controller.getVolume();
    now.movieNumber = controller.getMovieNumber();
    if (now == seen) {
        return;
    }
    seen = now;
    mpris.update();
    // The inhibit is wanted only while playing; pausing or stopping lets the screen blank again.
    inhibitor.setInhibited(now.state == ZARN_STATE_PLAYING);
}

void SessionServices::seeked(double position)
{
    mpris.seeked(position);
}

void SessionServices::shutdown()
{
    if (cancellable != nullptr) {
        // Cancelling makes the pending connect end with G_IO_ERROR_CANCELLED, which the callback
        // ignores.
        g_cancellable_cancel(cancellable);
        g_clear_object(&cancellable);
    }
    if (connection == nullptr) {
        return;
    }
    // The release must come before setConnection(nullptr), which resets the state to IDLE and
    // would forget the cookie.
    inhibitor.releaseNow();
    inhibitor.setConnection(nullptr);
    mpris.stop();
    // Flushing lets the release and the Mpris stop messages go out before the connection is
    // dropped.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_clear_object(&connection);
}

Mpris::Status SessionServices::status()
{
    Controller& controller = Controller::get();
    Mpris::Status status;
    status.hasMovie = controller.hasVideo();
    status.movieNumber = controller.getMovieNumber();
    // MPRIS volume runs from 0 to 1, so a controller volume of 75 is sent as 0.75.
    status.volume = controller.isMuted() ? 0.0 : controller.getVolume() / 100.0;
    if (!status.hasMovie) {
        return status;
    }
    const int state = controller.player->getState();
    status.playback = state == ZARN_STATE_PLAYING ? Mpris::Status::PLAYING
        : state == ZARN_STATE_PAUSED              ? Mpris::Status::PAUSED
                                                  : Mpris::Status::STOPPED;
    // A negative time from the player is reported as 0.
    status.position = std::max(0.0, controller.player->getTime());
    status.duration = controller.player->getDuration();
    status.path = controller.getMoviePath();
    // GetName drops the folder and the last extension, so "/m/a.b.mkv" gives the title "a.b".
    status.title = wxFileName(wxString::FromUTF8(status.path)).GetName().utf8_str().data();
    return status;
}

void SessionServices::raise()
{
    if (wxTopLevelWindow* top = topLevelWindow()) {
        top->Iconize(false);
        top->Show();
        top->Raise();
    }
}

void SessionServices::quit()
{
    // After the reply has gone, as File > Exit.
    wxTheApp->CallAfter([] {
        if (wxTopLevelWindow* top = topLevelWindow()) {
            wxCommandEvent exit(wxEVT_MENU, frame::ID_EXIT);
            exit.SetEventObject(top);
            top->ProcessWindowEvent(exit);
        }
    });
}

void SessionServices::play()
{
    Controller::get().play();
}

void SessionServices::pause()
{
    Controller::get().pause();
}

void SessionServices::stop()
{
    Controller::get().stop();
}

void SessionServices::seekTo(double seconds)
{
    Controller::get().seek(seconds);
}

void SessionServices::openPath(const std::string& path)
{
    // Outside the bus's callback: a refused file shows a modal box.
    const wxString name = wxString::FromUTF8(path);
    wxTheApp->CallAfter([name] {
        Controller& controller = Controller::get();
        controller.openVideo(name);
        // Playback starts only when the open left something playable.
        if (controller.canPlay()) {
            controller.play();
        }
    });
}

void SessionServices::setVolume(double volume)
{
    Controller& controller = Controller::get();
    // changeVolume takes a difference. For example, a volume of 0.756 rounds to 76 percent, and
    // from 50 the call passes +26.
    const int percent = static_cast<int>(std::lround(volume * 100.0));
    controller.changeVolume(percent - controller.getVolume());
}

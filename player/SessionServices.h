// The player on the desktop's session bus: media keys and the desktop's media
// widget (MPRIS) drive it, and the screen stays on while a movie plays.
#pragma once

#include <cstdint>
#include <string>

#include "Mpris.h"
#include "ScreenSaverInhibitor.h"

typedef struct _GCancellable GCancellable;

class SessionServices : private Mpris::Target {
public:
    SessionServices();
    ~SessionServices();
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    // Connects to the session bus when there is one, without waiting for it;
    // there being none changes nothing else (a bus is never started for it).
    void start();
    // The player may have changed (played, paused, stopped, ended, opened,
    // closed a movie, or its volume): the bus and the screen saver learn what
    // did. Cheap when nothing did.
    void update();
    // The position jumped to `position` seconds.
    void seeked(double position);
    // At exit: gives the screen back and leaves the bus.
    void shutdown();

    // The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket
    // $XDG_RUNTIME_DIR/bus when it exists; empty for none.
    static std::string busAddress();

private:
    Mpris::Status status() override;
    void raise() override;
    void quit() override;
    void play() override;
    void pause() override;
    void stop() override;
    void seekTo(double seconds) override;
    void openPath(const std::string& path) override;
    void setVolume(double volume) override;

    void connected(GDBusConnection* connection);

    Mpris mpris;
    ScreenSaverInhibitor inhibitor;
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = nullptr;
    // What the bus was last told, to tell it only changes.
    struct Seen {
        bool hasMovie = false;
        int state = 0;
        int volume = -1;
        int64_t movieNumber = -1;
        bool operator==(const Seen&) const = default;
    } seen;
};

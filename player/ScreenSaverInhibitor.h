// Keeps the screen from blanking while a movie plays, through the desktop's
// org.freedesktop.ScreenSaver service on the session bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

// Calls go out without waiting; their replies arrive on the GLib main loop
// (the toolkit's), so the player never blocks on the service. Asking for the
// same thing twice sends nothing. Without a connection nothing happens; when
// the bus has no such service the first call says so in one warning and no
// call is made again.
class ScreenSaverInhibitor {
public:
    static constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
    static constexpr const char* PATH = "/org/freedesktop/ScreenSaver";

    using Warn = std::function<void(const std::string&)>;
    explicit ScreenSaverInhibitor(Warn warn = {});
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // The bus to talk on (a reference is kept), or null for none.
    void setConnection(GDBusConnection* connection);
    // True while a movie plays: the screen is to stay on.
    void setInhibited(bool inhibited);
    // Whether the service holds an inhibit of ours now.
    bool isHeld() const;
    // At exit: gives back a held inhibit and waits (a second at most) until
    // the service has it.
    void releaseNow();

private:
    struct Core;
    static void step(const std::shared_ptr<Core>& core);
    std::shared_ptr<Core> core;
};

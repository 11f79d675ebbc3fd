// A D-Bus session bus of the test's own (dbus-daemon --session), and a fake
// org.freedesktop.ScreenSaver service on it with its own thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "helper_process.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

class SessionBusDaemon {
public:
    // Starts the daemon and waits for its address.
    bool start();
    void stop();
    ~SessionBusDaemon() { stop(); }
    const std::string& address() const { return busAddress; }

private:
    HelperProcess process;
    std::string busAddress;
};

// Answers Inhibit and UnInhibit as a desktop's screen saver does, and counts
// the inhibits held.
class FakeScreenSaver {
public:
    bool start(const std::string& address);
    void stop();
    ~FakeScreenSaver() { stop(); }

    int held();
    int inhibitCalls();
    std::string lastApplication();

    // Called on the service's thread: a new inhibit's cookie; whether the
    // cookie was held.
    uint32_t inhibit(const std::string& application);
    bool uninhibit(uint32_t cookie);

private:
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::mutex lock;
    std::set<uint32_t> active;
    int calls = 0;
    uint32_t cookies = 0;
    std::string application;
};

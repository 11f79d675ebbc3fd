/*
 * Runs a small state machine on a shared Core. step compares what is wanted with the current state
 * and sends at most one Inhibit or UnInhibit at a time, moving IDLE to INHIBITING or HELD to
 * RELEASING. Each reply callback settles the state and calls step again, so a wish that changed
 * while a call was out is carried out once the reply arrives. Replies from a connection other than
 * the current one are dropped. Each pending call owns a heap-allocated shared_ptr to the Core,
 * which keeps the Core alive after the inhibitor object is gone. releaseNow is the one blocking
 * path.
 */
#include "ScreenSaverInhibitor.h"

#include <gio/gio.h>

#include <utility>

#include "StateFile.h"

namespace {

constexpr const char* INTERFACE = "org.freedesktop.ScreenSaver";
constexpr int CALL_TIMEOUT_MS = 5000;
constexpr int EXIT_TIMEOUT_MS = 1000;

}  // namespace

// The state lives apart from the object, so a reply that arrives after the
// object is gone finds it still valid (each pending call holds a reference).
struct ScreenSaverInhibitor::Core {
    // IDLE means nothing is held, INHIBITING means Inhibit was sent, HELD means a cookie is held,
    // and RELEASING means UnInhibit was sent.
    enum State { IDLE, INHIBITING, HELD, RELEASING };

    GDBusConnection* connection = nullptr;
    Warn warn;
    bool wanted = false;
    // This is set by a failed Inhibit and blocks every later call until setConnection clears it.
    bool unavailable = false;
    State state = IDLE;
    // The service's answer to Inhibit; UnInhibit must send it back.
    uint32_t cookie = 0;

    ~Core()
    {
        if (connection != nullptr) {
            g_object_unref(connection);
        }
    }
};

ScreenSaverInhibitor::ScreenSaverInhibitor(Warn warn) : core(std::make_shared<Core>())
{
    core->warn = warn ? std::move(warn) : Warn(StateFile::warn);
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // A pending call still holds the core; it must not inhibit again.
    core->wanted = false;
}

void ScreenSaverInhibitor::setConnection(GDBusConnection* connection)
{
    if (core->connection != nullptr) {
        g_object_unref(core->connection);
    }
    // The object keeps its own reference. Returning to IDLE forgets anything held or pending on
    // the old bus, and replies from that bus are later ignored because their source differs.
    core->connection = connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr;
    core->state = Core::IDLE;
    core->unavailable = false;
    step(core);
}

void ScreenSaverInhibitor::setInhibited(bool inhibited)
{
    // Repeating the same wish sends nothing.
    if (core->wanted == inhibited) {
        return;
    }
    core->wanted = inhibited;
    step(core);
}

bool ScreenSaverInhibitor::isHeld() const
{
    return core->state == Core::HELD;
}

void ScreenSaverInhibitor::step(const std::shared_ptr<Core>& core)
{
    if (core->connection == nullptr || core->unavailable) {
        return;
    }
    // Nothing is sent in INHIBITING or RELEASING. For example, setInhibited(true) then
    // setInhibited(false) before the reply leaves the state at INHIBITING; the reply sets HELD,
    // and step then sends UnInhibit.
    if (core->wanted && core->state == Core::IDLE) {
        core->state = Core::INHIBITING;
        g_dbus_connection_call(
            core->connection, SERVICE, PATH, INTERFACE, "Inhibit", g_variant_new("(ss)", "Zarn Player", "Playing a movie"),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // The unique_ptr takes back the heap shared_ptr passed as `data` and deletes it on
                // every return path, releasing this call's hold on the Core.
                std::unique_ptr<std::shared_ptr<Core>> held(static_cast<std::shared_ptr<Core>*>(data));
                const std::shared_ptr<Core>& core = *held;
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (G_DBUS_CONNECTION(source) != core->connection) {
                    // An answer on a bus the player has left.
                    if (reply != nullptr) {
                        g_variant_unref(reply);
                    }
                    g_clear_error(&error);
                    return;
                }
                // Any failure, including no reply within CALL_TIMEOUT_MS, marks the service
                // unavailable, so the warning is given once.
                if (reply == nullptr) {
                    core->state = Core::IDLE;
                    core->unavailable = true;
                    core->warn(std::string("the screen may blank while playing: no screen saver service (") +
                               error->message + ")");
                    g_error_free(error);
                    return;
                }
                g_variant_get(reply, "(u)", &core->cookie);
                g_variant_unref(reply);
                core->state = Core::HELD;
                // The wish may have turned false while the call was out.
                step(core);
            },
            new std::shared_ptr<Core>(core));
    } else if (!core->wanted && core->state == Core::HELD) {
        core->state = Core::RELEASING;
        g_dbus_connection_call(
            core->connection, SERVICE, PATH, INTERFACE, "UnInhibit", g_variant_new("(u)", core->cookie), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Core>> held(static_cast<std::shared_ptr<Core>*>(data));
                const std::shared_ptr<Core>& core = *held;
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply != nullptr) {
                    g_variant_unref(reply);
                }
                // A failed release leaves nothing to do: the service drops a
                // client's inhibits when it leaves the bus.
                g_clear_error(&error);
                // The reply and error are freed before this check, so neither is leaked when a
                // stale reply is dropped.
                if (G_DBUS_CONNECTION(source) != core->connection) {
                    return;
                }
                // Calling step again restarts an Inhibit if playback resumed during the release.
                core->state = Core::IDLE;
                step(core);
            },
            new std::shared_ptr<Core>(core));
    }
}

// Only an inhibit already HELD is given back here; an Inhibit still in flight is not waited for.
void ScreenSaverInhibitor::releaseNow()
{
    core->wanted = false;
    if (core->connection == nullptr || core->state != Core::HELD) {
        return;
    }
    // This blocks for at most EXIT_TIMEOUT_MS, and any error is ignored.
    GVariant* reply = g_dbus_connection_call_sync(core->connection, SERVICE, PATH, INTERFACE, "UnInhibit",
                                                  g_variant_new("(u)", core->cookie), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, EXIT_TIMEOUT_MS, nullptr, nullptr);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    core->state = Core::IDLE;
}

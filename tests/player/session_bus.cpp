/*
 * Runs a private dbus-daemon for a test and serves a fake org.freedesktop.ScreenSaver object on
 * it. SessionBusDaemon keeps the address the daemon prints. FakeScreenSaver::start takes that
 * address, connects on a new thread with its own main context, registers the object and claims the
 * well-known name, and returns only after that. Inhibit and UnInhibit calls then reach
 * onScreenSaverCall on that thread, which calls inhibit and uninhibit; these and the test-side
 * readers share the cookie set and counters under one mutex.
 */
#include "session_bus.h"

#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

bool SessionBusDaemon::start()
{
    // The daemon is told to print its address to the descriptor it is handed, and that text
    // becomes busAddress; an empty result means no address came, so start reports failure.
    busAddress = process.start(
        [](int fd) {
            return std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--print-address=" + std::to_string(fd)};
        },
        false);
    return !busAddress.empty();
}

void SessionBusDaemon::stop()
{
    process.stop();
}

namespace {

const char screenSaverXml[] = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" name="application_name" type="s"/>
      <arg direction="in" name="reason_for_inhibit" type="s"/>
      <arg direction="out" name="cookie" type="u"/>
    </method>
    <method name="UnInhibit"><arg direction="in" name="cookie" type="u"/></method>
  </interface>
</node>)";

// Runs on the service thread, where data is the FakeScreenSaver given at registration. The
// interface declares only Inhibit and UnInhibit, so any call past the first branch is UnInhibit.
void onScreenSaverCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    FakeScreenSaver* saver = static_cast<FakeScreenSaver*>(data);
    if (std::strcmp(method, "Inhibit") == 0) {
        const char* application = nullptr;
        const char* reason = nullptr;
        g_variant_get(parameters, "(&s&s)", &application, &reason);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", saver->inhibit(application)));
        return;
    }
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    // An unknown or already released cookie gets an InvalidArgs error instead of an empty reply.
    if (!saver->uninhibit(cookie)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such cookie");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

bool FakeScreenSaver::start(const std::string& address)
{
    // Stays 0 while the thread sets up, becomes 1 once the name is owned and -1 on any failure;
    // the caller busy-waits on it below.
    std::atomic<int> ready{0};
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this, address, &ready] {
        // With this context as the thread default, the connection dispatches method calls into it,
        // so they run inside g_main_loop_run on this thread.
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(screenSaverXml, nullptr);
        static const GDBusInterfaceVTable vtable = {onScreenSaverCall, nullptr, nullptr, {nullptr}};
        bool ok = connection != nullptr &&
            g_dbus_connection_register_object(connection, "/org/freedesktop/ScreenSaver", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr) != 0;
        if (ok) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 answer = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            ok = answer == 1;  // now the primary owner
        }
        ready = ok ? 1 : -1;
        if (ok) {
            g_main_loop_run(loop);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context);
    });
    // Polls every millisecond, so start returns only once the name is claimed or setup has failed.
    while (ready == 0) {
        usleep(1000);
    }
    if (ready < 0) {
        stop();
        return false;
    }
    return true;
}

void FakeScreenSaver::stop()
{
    // The loop is quit before the join because the thread leaves g_main_loop_run only when told
    // to. Loop and context are freed after the join, as the thread uses them until it exits.
    // Nulling them makes a second call, such as the destructor's, do nothing more.
    if (loop != nullptr) {
        g_main_loop_quit(loop);
    }
    if (thread.joinable()) {
        thread.join();
    }
    if (loop != nullptr) {
        g_main_loop_unref(loop);
        loop = nullptr;
    }
    if (context != nullptr) {
        g_main_context_unref(context);
        context = nullptr;
    }
}

int FakeScreenSaver::held()
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int>(active.size());
}

int FakeScreenSaver::inhibitCalls()
{
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

std::string FakeScreenSaver::lastApplication()
{
    std::lock_guard<std::mutex> guard(lock);
    return application;
}

uint32_t FakeScreenSaver::inhibit(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    // calls counts every Inhibit, released or not, while active holds only unreleased cookies;
    // cookies count upward from 1.
    ++calls;
    application = name;
    active.insert(++cookies);
    return cookies;
}

bool FakeScreenSaver::uninhibit(uint32_t cookie)
{
    std::lock_guard<std::mutex> guard(lock);
    // True only when the cookie was held, so releasing the same cookie twice fails the second
    // time.
    return active.erase(cookie) == 1;
}

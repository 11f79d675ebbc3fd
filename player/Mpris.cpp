/*
 * Publishes the player on a D-Bus connection as the two MPRIS objects described by the
 * introspection XML, and passes the bus's calls on to a Target. start must come first: update and
 * seeked do nothing until it succeeds, and stop or the destructor take everything off the bus
 * again. Property reads ask the Target for a fresh Status each time. update compares each changing
 * property with the copy kept in Sent and announces only the differences. Method calls reply
 * before they act, and player actions are dropped while no movie is open.
 */
#include "Mpris.h"

#include <gio/gio.h>

#include <cmath>
#include <map>
#include <utility>

#include "StateFile.h"

namespace {

const char introspection[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

constexpr const char* ROOT_INTERFACE = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";

// The Player properties that change with the player's state, and so are
// announced by PropertiesChanged (Position is read when wanted, as MPRIS
// asks).
const char* const changingProperties[] = {"PlaybackStatus", "Metadata", "Volume", "CanPlay", "CanPause", "CanSeek"};

// Rounds seconds to the nearest whole microsecond: 1.5 becomes 1500000. NaN or infinity gives 0,
// so a non-finite duration or position is sent as 0.
int64_t microseconds(double seconds)
{
    return std::isfinite(seconds) ? static_cast<int64_t>(std::llround(seconds * 1e6)) : 0;
}

// interfaces[0] and interfaces[1] follow the XML's order: the root interface first, then Player. A
// parse error is not reported.
GDBusNodeInfo* nodeInfo()
{
    // Parsed once; the program's life.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return info;
}

}  // namespace

// Holds one reference to each variant last announced, keyed by property name. The destructor drops
// them, so every value stored here must own a reference of its own.
struct Mpris::Sent {
    std::map<std::string, GVariant*> values;
    ~Sent()
    {
        for (auto& [name, value] : values) {
            g_variant_unref(value);
        }
    }
};

// A missing warn callback falls back to StateFile::warn, so start can always report a failure.
Mpris::Mpris(Target& target, Warn warn) : target(target), warn(std::move(warn)), sent(new Sent)
{
    if (!this->warn) {
        this->warn = StateFile::warn;
    }
}

Mpris::~Mpris()
{
    stop();
    delete sent;
}

// Calling stop first lets start run again on a live instance without leaving the old registrations
// behind. Both interfaces share one vtable and pass `this` as user data, which the static
// callbacks cast back.
bool Mpris::start(GDBusConnection* bus)
{
    stop();
    if (bus == nullptr) {
        return false;
    }
    static const GDBusInterfaceVTable vtable = {
        &Mpris::onMethodCall,
        &Mpris::onGetProperty,
        &Mpris::onSetProperty,
        {nullptr},
    };
    GError* error = nullptr;
    rootId = g_dbus_connection_register_object(bus, OBJECT_PATH, nodeInfo()->interfaces[0], &vtable, this,
                                               nullptr, &error);
    // Player is registered only after root succeeds. On any failure root is taken back, leaving
    // the instance as after stop, with connection still null.
    if (rootId != 0) {
        playerId = g_dbus_connection_register_object(bus, OBJECT_PATH, nodeInfo()->interfaces[1], &vtable, this,
                                                     nullptr, &error);
    }
    if (rootId == 0 || playerId == 0) {
        warn(std::string("media keys and the desktop's media controls will not reach the player: ") +
             (error != nullptr ? error->message : "the objects cannot be registered"));
        g_clear_error(&error);
        if (rootId != 0) {
            g_dbus_connection_unregister_object(bus, rootId);
            rootId = 0;
        }
        return false;
    }
    // The connection is referenced only on success. Its being non-null is what update, seeked and
    // stop test to know the objects are live.
    connection = G_DBUS_CONNECTION(g_object_ref(bus));
    // Another player of ours may hold the name: this one waits in the queue.
    nameId = g_bus_own_name_on_connection(connection, BUS_NAME, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    // Listeners learn the state from here on.
    const Status status = target.status();
    // Seeds Sent with the current values, so the first update announces only what changed after
    // start. ref_sink makes each new floating variant a reference Sent owns, and a value left from
    // an earlier start is released first.
    for (const char* name : changingProperties) {
        GVariant* value = g_variant_ref_sink(playerProperty(name, status));
        auto found = sent->values.find(name);
        if (found != sent->values.end()) {
            g_variant_unref(found->second);
        }
        sent->values[name] = value;
    }
    return true;
}

// Releases the name, then both objects, then the connection reference that start took. Sent keeps
// its values, and the next start overwrites them.
void Mpris::stop()
{
    if (connection == nullptr) {
        return;
    }
    if (nameId != 0) {
        g_bus_unown_name(nameId);
        nameId = 0;
    }
    g_dbus_connection_unregister_object(connection, playerId);
    g_dbus_connection_unregister_object(connection, rootId);
    playerId = 0;
    rootId = 0;
    g_object_unref(connection);
    connection = nullptr;
}

// Each opened movie gets its own path from movieNumber: movie 3 gives .../zarn_player/movie/3. A
// client holding an earlier movie's id is therefore told apart from the current one.
std::string Mpris::trackId(const Status& status)
{
    if (!status.hasMovie) {
        return NO_TRACK;
    }
    return std::string("/org/mpris/MediaPlayer2/zarn_player/movie/") + std::to_string(status.movieNumber);
}

// Every changing property is rebuilt from one Status and compared with g_variant_equal against
// what was last sent. Only the differing ones go into the a{sv} dictionary. If just the volume
// went from 1.0 to 0.5, the signal carries Volume alone.
void Mpris::update()
{
    if (connection == nullptr) {
        return;
    }
    const Status status = target.status();
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    for (const char* name : changingProperties) {
        GVariant* value = g_variant_ref_sink(playerProperty(name, status));
        // operator[] inserts a null entry for a name not seen before, and a null entry counts as
        // changed.
        GVariant*& last = sent->values[name];
        if (last != nullptr && g_variant_equal(last, value)) {
            g_variant_unref(value);
            continue;
        }
        if (last != nullptr) {
            g_variant_unref(last);
        }
        last = value;
        g_variant_builder_add(&changed, "{sv}", name, value);
        any = true;
    }
    // With nothing changed, the builder is cleared to free it and no signal goes out.
    if (!any) {
        g_variant_builder_clear(&changed);
        return;
    }
    // The null for "as" sends an empty list of invalidated property names.
    g_dbus_connection_emit_signal(connection, nullptr, OBJECT_PATH, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &changed, nullptr), nullptr);
}

void Mpris::seeked(double position)
{
    if (connection != nullptr) {
        // 12.25 seconds is sent as 12250000.
        g_dbus_connection_emit_signal(connection, nullptr, OBJECT_PATH, PLAYER_INTERFACE, "Seeked",
                                      g_variant_new("(x)", static_cast<gint64>(microseconds(position))), nullptr);
    }
}

// A name not listed gives null, which onGetProperty turns into an UnknownProperty error. The
// string lists are null-terminated and passed with length -1.
GVariant* Mpris::rootProperty(const std::string& name)
{
    if (name == "CanQuit" || name == "CanRaise") {
        return g_variant_new_boolean(TRUE);
    }
    if (name == "HasTrackList") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Identity") {
        return g_variant_new_string("Zarn Player");
    }
    if (name == "DesktopEntry") {
        return g_variant_new_string("zarn-player");
    }
    if (name == "SupportedUriSchemes") {
        const char* const schemes[] = {"file", nullptr};
        return g_variant_new_strv(schemes, -1);
    }
    if (name == "SupportedMimeTypes") {
        const char* const types[] = {"video/x-zarn", nullptr};
        return g_variant_new_strv(types, -1);
    }
    return nullptr;
}

// Builds a new floating variant for one Player property from `status`. update and onGetProperty
// both use it, so what is read and what is announced agree.
GVariant* Mpris::playerProperty(const std::string& name, const Status& status)
{
    if (name == "PlaybackStatus") {
        const char* text = status.playback == Status::PLAYING ? "Playing"
            : status.playback == Status::PAUSED                ? "Paused"
                                                               : "Stopped";
        // Without a movie the status is Stopped, whatever playback says.
        return g_variant_new_string(status.hasMovie ? text : "Stopped");
    }
    if (name == "Metadata") {
        GVariantBuilder metadata;
        g_variant_builder_init(&metadata, G_VARIANT_TYPE("a{sv}"));
        // mpris:trackid is always present (NoTrack when nothing is open); length, title and url
        // are added only with a movie.
        g_variant_builder_add(&metadata, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId(status).c_str()));
        if (status.hasMovie) {
            g_variant_builder_add(&metadata, "{sv}", "mpris:length",
                                  g_variant_new_int64(microseconds(status.duration)));
            // Names need not be UTF-8; D-Bus strings must be.
            gchar* title = g_utf8_make_valid(status.title.c_str(), -1);
            g_variant_builder_add(&metadata, "{sv}", "xesam:title", g_variant_new_take_string(title));
            // When the path cannot be made into a file URI, xesam:url is left out.
            gchar* uri = g_filename_to_uri(status.path.c_str(), nullptr, nullptr);
            if (uri != nullptr) {
                g_variant_builder_add(&metadata, "{sv}", "xesam:url", g_variant_new_take_string(uri));
            }
        }
        return g_variant_builder_end(&metadata);
    }
    if (name == "Volume") {
        return g_variant_new_double(status.volume);
    }
    if (name == "Position") {
        return g_variant_new_int64(status.hasMovie ? microseconds(status.position) : 0);
    }
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate") {
        return g_variant_new_double(1.0);
    }
    if (name == "CanGoNext" || name == "CanGoPrevious") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "CanPlay" || name == "CanPause" || name == "CanSeek") {
        return g_variant_new_boolean(status.hasMovie);
    }
    if (name == "CanControl") {
        return g_variant_new_boolean(TRUE);
    }
    return nullptr;
}

// Raise and Quit reply before the Target acts, as Target asks for quit. Every call on another
// interface goes to callPlayer, and the sender and path are not examined.
void Mpris::onMethodCall(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, void* self)
{
    Mpris* mpris = static_cast<Mpris*>(self);
    if (std::string(interface) == ROOT_INTERFACE) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (std::string(method) == "Raise") {
            mpris->target.raise();
        } else if (std::string(method) == "Quit") {
            mpris->target.quit();
        }
        return;
    }
    mpris->callPlayer(method, parameters, invocation);
}

void Mpris::callPlayer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    // Status is read once, so every decision below uses the state as it was when the call arrived.
    const Status status = target.status();
    if (method == "OpenUri") {
        const char* uri = nullptr;
        g_variant_get(parameters, "(&s)", &uri);
        // Null for a URI that is not a file: address; this is the only method answered with an
        // error.
        gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
        if (path == nullptr) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                                  "Only file: addresses can be opened: %s", uri);
            return;
        }
        const std::string file = path;
        g_free(path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        target.openPath(file);
        return;
    }
    // Every other method replies at once; what it does follows.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!status.hasMovie) {
        return;  // nothing to play, pause, stop or seek
    }
    // Play, Pause and Stop call the Target only when the state would change, so a repeated Pause
    // is a no-op.
    if (method == "Play") {
        if (status.playback != Status::PLAYING) {
            target.play();
        }
    } else if (method == "Pause") {
        if (status.playback == Status::PLAYING) {
            target.pause();
        }
    } else if (method == "PlayPause") {
        if (status.playback == Status::PLAYING) {
            target.pause();
        } else {
            target.play();
        }
    } else if (method == "Stop") {
        if (status.playback != Status::STOPPED) {
            target.stop();
        }
    } else if (method == "Seek") {
        gint64 offset = 0;
        g_variant_get(parameters, "(x)", &offset);
        // Offset is relative, in microseconds. At 10 s, an offset of -15000000 gives -5 s, which
        // is clamped to 0. At 95 s of a 100 s movie, +10000000 gives 105 s, which stops playback.
        const double to = status.position + static_cast<double>(offset) / 1e6;
        if (to > status.duration) {
            // Past the end: as the next track would, of which there is none.
            target.stop();
        } else {
            target.seekTo(to < 0.0 ? 0.0 : to);
        }
    } else if (method == "SetPosition") {
        const char* track = nullptr;
        gint64 position = 0;
        g_variant_get(parameters, "(&ox)", &track, &position);
        const double to = static_cast<double>(position) / 1e6;
        // A stale track id, or a position outside the movie, is ignored.
        if (trackId(status) == track && to >= 0.0 && to <= status.duration) {
            target.seekTo(to);
        }
    }
}

GVariant* Mpris::onGetProperty(GDBusConnection*, const char*, const char*, const char* interface,
                               const char* property, GError** error, void* self)
{
    Mpris* mpris = static_cast<Mpris*>(self);
    // Any interface other than root is answered as Player.
    GVariant* value = std::string(interface) == ROOT_INTERFACE ? mpris->rootProperty(property)
                                                               : mpris->playerProperty(property, mpris->target.status());
    if (value == nullptr) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    }
    return value;
}

// Volume is clamped into 0..1, and a non-finite value becomes 1: 1.7 sets 1, and -0.2 sets 0.
// update follows at once, so listeners get PropertiesChanged with the volume the Target now
// reports.
int Mpris::onSetProperty(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                         GVariant* value, GError** error, void* self)
{
    Mpris* mpris = static_cast<Mpris*>(self);
    const std::string name = property;
    if (std::string(interface) == PLAYER_INTERFACE && name == "Volume") {
        const double volume = g_variant_get_double(value);
        // The sound is never made louder than decoded: above 1 is 1.
        mpris->target.setVolume(std::isfinite(volume) ? std::fmax(0.0, std::fmin(1.0, volume)) : 1.0);
        mpris->update();
        return TRUE;
    }
    if (std::string(interface) == PLAYER_INTERFACE && name == "Rate") {
        return TRUE;  // the one rate there is; others are ignored
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s cannot be set", property);
    return FALSE;
}

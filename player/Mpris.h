// The player on the session bus as an MPRIS 2 media player
// (org.mpris.MediaPlayer2.zarn_player), so that media keys and the
// desktop's media widget drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

class Mpris {
public:
    static constexpr const char* BUS_NAME = "org.mpris.MediaPlayer2.zarn_player";
    static constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
    static constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

    // What the player is doing, as MPRIS shows it.
    struct Status {
        enum Playback { STOPPED, PAUSED, PLAYING };
        bool hasMovie = false;
        Playback playback = STOPPED;
        double position = 0.0;  // seconds
        double duration = 0.0;  // seconds
        double volume = 1.0;    // 0 to 1; 0 while muted
        std::string path;       // the movie's file
        std::string title;
        // Counts the movies opened: a new one is a new track.
        int64_t movieNumber = 0;
    };

    // The player the bus drives; every call comes on the GLib main loop (the
    // toolkit's GUI thread). Calls that may show a dialog or end the program
    // (openPath, quit) are to be carried out after the reply, not inside it.
    class Target {
    public:
        virtual Status status() = 0;
        virtual void raise() = 0;
        virtual void quit() = 0;
        virtual void play() = 0;
        virtual void pause() = 0;
        virtual void stop() = 0;
        virtual void seekTo(double seconds) = 0;
        virtual void openPath(const std::string& path) = 0;
        virtual void setVolume(double volume) = 0;

    protected:
        ~Target() = default;
    };

    using Warn = std::function<void(const std::string&)>;
    explicit Mpris(Target& target, Warn warn = {});
    ~Mpris();
    Mpris(const Mpris&) = delete;
    Mpris& operator=(const Mpris&) = delete;

    // Puts the player's objects on `connection` and asks for the bus name.
    // False (with one warning) when the objects cannot be registered.
    bool start(GDBusConnection* connection);
    // Leaves the bus: the name and the objects go.
    void stop();

    // The player's state may have changed: PropertiesChanged tells listeners
    // what did (nothing is sent when nothing did).
    void update();
    // The position jumped to `position` seconds (a seek): the Seeked signal.
    void seeked(double position);

    // The track id of a movie (its object path).
    static std::string trackId(const Status& status);

private:
    static void onMethodCall(GDBusConnection* connection, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             struct _GDBusMethodInvocation* invocation, void* self);
    static GVariant* onGetProperty(GDBusConnection* connection, const char* sender, const char* path,
                                   const char* interface, const char* property, struct _GError** error,
                                   void* self);
    static int onSetProperty(GDBusConnection* connection, const char* sender, const char* path,
                             const char* interface, const char* property, GVariant* value,
                             struct _GError** error, void* self);
    void callPlayer(const std::string& method, GVariant* parameters, struct _GDBusMethodInvocation* invocation);
    GVariant* playerProperty(const std::string& name, const Status& status);
    GVariant* rootProperty(const std::string& name);

    Target& target;
    Warn warn;
    GDBusConnection* connection = nullptr;
    unsigned rootId = 0;
    unsigned playerId = 0;
    unsigned nameId = 0;
    // What listeners were last told, per changeable property.
    struct Sent;
    Sent* sent;
};

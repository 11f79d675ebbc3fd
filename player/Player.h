// The one open video of the application and its OpenGL renderer.
#pragma once

#include <GL/glew.h>

#include <wx/glcanvas.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DisplayLatency.h"
#include "OverlayImage.h"
#include "zarn.h"

// Told the playback time of each frame the Player takes for display.
class PlayerListener {
public:
    virtual void onTimeUpdate(double time) = 0;

protected:
    ~PlayerListener() = default;
};

// One vertex of the video quad, laid out as the vertex shader's attributes.
struct QuadVertex {
    float pos[3];
    uint8_t color[4];
    float uv[2];
};
static_assert(sizeof(QuadVertex) == 24, "the attribute layout assumes 24-byte vertices");

// The shader texts, in this order: RGB fragment, YUV fragment, vertex.
extern const char* const shaderSources[3];

// Where an image of imageWidth x imageHeight lands when fitted, aspect kept,
// into a view of viewWidth x viewHeight (origin bottom-left).
struct LetterboxRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

class Player {
public:
    Player(wxGLCanvas* canvas, PlayerListener* listener);
    virtual ~Player();

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Sets up the GL objects; the caller has made the context current.
    // 0, or -1 (GLEW failed), -2 (no OpenGL 2.1), -3 (shader program failed).
    int initGL(bool rgb);
    // 0, or -1 (the codec refused the file), -3 (no video track),
    // -4 (its information could not be read).
    int open(const wxString& path);
    // After open returned -1: why the codec refused the file
    // (zarn_get_open_failure); 0 otherwise.
    int32_t getOpenFailure() const { return openFailure; }
    // Called on the movie's worker thread whenever it publishes a new frame
    // of a video opened from now on; it must only wake the GUI thread. Set it
    // while no video is open.
    void setFrameNotifier(std::function<void()> notifier);
    // The movie's audio tracks in track order (none without a video).
    struct AudioTrack {
        std::string name;
        int channels = 0;
        int sampleRate = 0;
    };
    std::vector<AudioTrack> getAudioTracks();
    // Plays audio track `index` (0 first), or none for -1; the codec's
    // result, -99 without a video.
    int selectAudioTrack(int index);
    // The track playing: its index, -1 for none or without a video.
    int getSelectedAudioTrack();
    // The sound's volume, 0 to 100 percent; -99 without a video.
    int setVolume(int percent);
    // The codec's word on damage met while playing and on a sound device
    // that could not be opened (zarn_get_damage, zarn_get_sound_failure);
    // false without a video.
    bool getDamage(bool* damaged, double* lastGood);
    bool getSoundFailure(int32_t* code);
    bool getPictureCounts(zarn_picture_counts* counts);
    // The picture last drawn, at the movie's size, as RGB rows top first;
    // false before a picture has been drawn.
    bool copyShownPicture(std::vector<uint8_t>* rgb, int* width, int* height) const;
    float getFrameRate() const { return movie != nullptr ? videoInfo.frame_rate : 0.0f; }
    // The last display latency told to the codec, in seconds.
    double getDisplayLatency() const { return displayLatency.estimate(); }
    // The first audio track's information; false when the movie has none.
    bool getAudioInfo(zarn_audio_track_info* info);
    void close();
    void release();

    void pulse();
    bool isFrameReady();
    void render(int viewWidth, int viewHeight);
    // Blends `overlay` over what render drew, in a view of viewWidth x
    // viewHeight; `slot` (0 to OVERLAY_SLOTS - 1) keeps each overlay's
    // texture, uploaded again only when its generation changes. Drawn with
    // or without a video.
    void drawOverlay(int slot, const OverlayImage& overlay, int viewWidth, int viewHeight);
    static constexpr int OVERLAY_SLOTS = 2;
    // The frame last found ready has reached the screen (the swap showing it
    // is done): the codec learns how long that takes, and publishes each
    // frame that much ahead.
    void frameShown();
    // Whether the next render draws a new frame (the last poll found one).
    bool hasFrameToDraw() const { return frameReady; }

    int play();
    int pause();
    int stop();
    int setTime(double seconds);
    double getTime();
    double getDuration();
    int getWidth() const;
    int getHeight() const;
    int getState();
    bool isOpen() const;
    wxGLContext& getContext();
    bool isInitialised() const;

    static LetterboxRect fitToView(int32_t imageWidth, int32_t imageHeight, int32_t viewWidth,
                                   int32_t viewHeight);

    // Returned by the transport calls when no video is open.
    static constexpr int NO_VIDEO = -99;

private:
    GLuint compileShader(GLenum type, const char* source);
    GLuint createProgram();
    GLuint createOverlayProgram();
    GLuint linkProgram(const char* fragmentSource);
    void setQuadCorners(float left, float bottom, float right, float top);
    void setViewMatrix(GLuint target, int viewWidth, int viewHeight);
    void uploadRgbFrame();
    void uploadYuvFrame();
    static void framePublished(void* player);

    PlayerListener* listener;
    zarn_decoder* movie;
    zarn_video_track_info videoInfo;
    bool rgbMode;
    bool initialised;
    bool frameReady;
    std::unique_ptr<uint8_t[]> rgbBuffer;
    int32_t rgbStride;
    wxGLContext* context;
    GLuint program;
    GLuint textures[3];
    GLuint vertexBuffer;
    // Text and statistics over the picture: their own program and textures.
    GLuint overlayProgram = 0;
    GLuint overlayTextures[OVERLAY_SLOTS] = {};
    uint64_t overlayGenerations[OVERLAY_SLOTS] = {};
    int32_t openFailure = 0;
    // rgbBuffer holds a picture that was drawn.
    bool pictureInBuffer = false;
    std::function<void()> frameNotifier;
    DisplayLatency displayLatency;
};

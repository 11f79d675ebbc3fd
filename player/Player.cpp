/*
 * Plays one movie through the zarn codec and draws its pictures with OpenGL 2.1 on a wxWidgets
 * canvas. initGL must run first, with the context current. It builds the picture program, RGB or
 * YUV and fixed for the Player's life, and the overlay program; both share one vertex buffer and
 * one attribute layout. open starts a movie and registers framePublished, which runs on the
 * codec's worker thread and only stamps the time and wakes the GUI. The GUI then polls
 * isFrameReady, calls render to upload and draw the frame, calls drawOverlay for what goes over
 * it, and calls frameShown after the swap. close drops the movie; release also frees the GL
 * objects.
 */
#include "Player.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// In RGB mode unit 0 holds the whole picture, uploaded as BGRA, so only yTexture is sampled. The
// other two samplers are declared but unused, and initGL sets all three uniforms with either
// program.
const char rgbFragmentShader[] =
    "#version 120\n"
    "\n"
    "varying vec4 colorVarying;\n"
    "varying vec2 uvVarying;\n"
    "\n"
    "uniform sampler2D yTexture;\n"
    "uniform sampler2D uTexture;\n"
    "uniform sampler2D vTexture;\n"
    "\n"
    "void main(void)\n"
    "{\n"
    "\tgl_FragColor.rgb = texture2D(yTexture, uvVarying).xyz;\n"
    "\tgl_FragColor.a = 1.0;\n"
    "}\n";

// Samples one byte from each of the three planes bound to units 0 to 2. Luma is offset and scaled,
// chroma is centred on zero, and the three are mixed into R, G and B. Alpha is forced to 1 because
// the picture is drawn without blending.
const char yuvFragmentShader[] =
    "#version 120\n"
    "\n"
    "varying vec4 colorVarying;\n"
    "varying vec2 uvVarying;\n"
    "\n"
    "uniform sampler2D yTexture;\n"
    "uniform sampler2D uTexture;\n"
    "uniform sampler2D vTexture;\n"
    "\n"
    "void main(void)\n"
    "{\n"
    "\tfloat y = 1.164 * (texture2D(yTexture, uvVarying).x - 0.063);\n"
    "\tfloat u = texture2D(uTexture, uvVarying).x - 0.5;\n"
    "\tfloat v = texture2D(vTexture, uvVarying).x - 0.5;\n"
    "\n"
    "\tgl_FragColor.r = y + 1.596 * v;\n"
    "\tgl_FragColor.g = y - 0.391 * u - 0.813 * v;\n"
    "\tgl_FragColor.b = y + 2.018 * u;\n"
    "\tgl_FragColor.a = 1.0;\n"
    "}\n";

// Shared by both programs. matMVP, set by setViewMatrix, maps view pixels to clip space, and uv
// passes through so each corner samples the matching corner of its texture.
const char vertexShader[] =
    "#version 120\n"
    "\n"
    "attribute vec4\tpos;\n"
    "attribute vec4 color;\n"
    "attribute vec2 uv;\n"
    "\n"
    "varying vec4 colorVarying;\n"
    "varying vec2 uvVarying;\n"
    "\n"
    "uniform mat4 matMVP;\n"
    "\n"
    "void main(void)\n"
    "{\n"
    "   gl_Position = matMVP * pos;\n"
    "   colorVarying = color;\n"
    "   uvVarying = uv;\n"
    "}\n";

// Overlays (premultiplied RGBA) faded by one opacity for the whole image.
const char overlayFragmentShader[] =
    "#version 120\n"
    "\n"
    "varying vec2 uvVarying;\n"
    "\n"
    "uniform sampler2D overlayTexture;\n"
    "uniform float alpha;\n"
    "\n"
    "void main(void)\n"
    "{\n"
    "\tgl_FragColor = texture2D(overlayTexture, uvVarying) * alpha;\n"
    "}\n";

// The quad's corners; render rewrites x and y of each on every call.
QuadVertex quadVertices[4] = {
    {{0, 0, 0}, {255, 255, 255, 255}, {0, 1}},
    {{0, 0, 0}, {255, 255, 255, 255}, {1, 1}},
    {{0, 0, 0}, {255, 255, 255, 255}, {1, 0}},
    {{0, 0, 0}, {255, 255, 255, 255}, {0, 0}},
};

// Seconds on the steady clock, whose epoch is arbitrary. Only the difference between two readings,
// such as a frame's publication and its display, means anything.
double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Indexed by createProgram and linkProgram: 0 and 1 pick the fragment shader by mode, and 2 is
// always the vertex shader, so this order must match the header's.
const char* const shaderSources[3] = {rgbFragmentShader, yuvFragmentShader, vertexShader};

// Only allocates the GL context for the canvas and makes no GL call. GL objects need the context
// current and GLEW loaded, which happens in initGL.
Player::Player(wxGLCanvas* canvas, PlayerListener* listener)
    : listener(listener),
      movie(nullptr),
      videoInfo(),
      rgbMode(false),
      initialised(false),
      frameReady(false),
      rgbBuffer(),
      rgbStride(0),
      context(new wxGLContext(canvas)),
      program(0),
      textures{0, 0, 0},
      vertexBuffer(0)
{
}

// release closes the movie and deletes the GL objects before the context they belong to is
// deleted.
Player::~Player()
{
    release();
    delete context;
    context = nullptr;
}

// The mode is stored first because createProgram reads it. Textures get linear filtering and edge
// clamping once here; later uploads only replace their images. Each failure returns at once,
// leaving the objects made so far for release to delete.
int Player::initGL(bool rgb)
{
    rgbMode = rgb;
    // GLEW must load the entry points before any other GL call in this method.
    if (glewInit() != GLEW_OK) {
        return -1;
    }
    if (!GLEW_VERSION_2_1) {
        return -2;
    }
    for (GLuint& texture : textures) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_LINEAR));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_LINEAR));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    }
    program = createProgram();
    if (program == 0) {
        return -3;
    }
    glGenBuffers(1, &vertexBuffer);
    // Binds texture i to unit i for good, matching the sampler uniforms set below. The upload
    // methods and render rely on this binding, and drawOverlay restores unit 0's binding after
    // using it.
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glUseProgram(program);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glUniform1i(glGetUniformLocation(program, "yTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 1);
    glUniform1i(glGetUniformLocation(program, "vTexture"), 2);

    // The offsets point into vertexBuffer, bound above. Locations 0 to 2 are the ones linkProgram
    // binds to pos, color and uv, and the overlay program is linked the same way, so this one
    // setup serves both programs.
    const GLsizei stride = sizeof(QuadVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(QuadVertex, pos)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(QuadVertex, color)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(QuadVertex, uv)));
    overlayProgram = createOverlayProgram();
    if (overlayProgram == 0) {
        return -3;
    }
    // Overlay textures only get names here; drawOverlay sets their parameters and image when a
    // slot's generation changes.
    for (GLuint& texture : overlayTextures) {
        glGenTextures(1, &texture);
    }
    // The overlay program samples unit 0. The picture program is made current again because render
    // draws with it without selecting it.
    glUseProgram(overlayProgram);
    glUniform1i(glGetUniformLocation(overlayProgram, "overlayTexture"), 0);
    glUseProgram(program);
    initialised = true;
    return 0;
}

// The quad's corners, counter-clockwise from the bottom left, in view pixels.
void Player::setQuadCorners(float left, float bottom, float right, float top)
{
    quadVertices[0].pos[0] = left;
    quadVertices[0].pos[1] = bottom;
    quadVertices[1].pos[0] = right;
    quadVertices[1].pos[1] = bottom;
    quadVertices[2].pos[0] = right;
    quadVertices[2].pos[1] = top;
    quadVertices[3].pos[0] = left;
    quadVertices[3].pos[1] = top;
}

GLuint Player::createOverlayProgram()
{
    return linkProgram(overlayFragmentShader);
}

// Returns the shader, or 0 when it could not be created or compiled; a shader that failed to
// compile is deleted and its log is not read.
GLuint Player::compileShader(GLenum type, const char* source)
{
    GLuint shader = glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The fragment shader is chosen by rgbMode as initGL set it.
GLuint Player::createProgram()
{
    return linkProgram(rgbMode ? shaderSources[0] : shaderSources[1]);
}

// The quad's vertex shader with `fragmentSource`, linked with the quad's
// vertex layout; 0 when either shader or the link fails.
GLuint Player::linkProgram(const char* fragmentSource)
{
    GLuint vertex = compileShader(GL_VERTEX_SHADER, shaderSources[2]);
    if (vertex == 0) {
        return 0;
    }
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    GLuint linked = glCreateProgram();
    if (linked != 0) {
        glAttachShader(linked, vertex);
        glAttachShader(linked, fragment);
        // Locations take effect only at link time, so they are bound before linking; they must
        // match the glVertexAttribPointer indices in initGL.
        glBindAttribLocation(linked, 0, "pos");
        glBindAttribLocation(linked, 1, "color");
        glBindAttribLocation(linked, 2, "uv");
        glLinkProgram(linked);
        GLint status = GL_FALSE;
        glGetProgramiv(linked, GL_LINK_STATUS, &status);
        if (status != GL_TRUE) {
            glDeleteProgram(linked);
            linked = 0;
        }
    }
    // A linked program keeps its shaders alive while they stay attached.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return linked;
}

// On -1 the movie stays null and openFailure holds the codec's reason. On -3 or -4 the movie is
// already open, so isOpen is true until close. On success the RGB buffer is sized for the picture
// and the frame callback is registered with this Player as its argument.
int Player::open(const wxString& path)
{
    const wxScopedCharBuffer utf8 = path.utf8_str();
    // An empty or failed conversion passes an empty name to the codec, never a null pointer.
    const char* name = (utf8.data() != nullptr && utf8.length() > 0) ? utf8.data() : "";
    openFailure = 0;
    if (zarn_open(name, &movie, nullptr, nullptr) != ZARN_OK) {
        movie = nullptr;
        zarn_get_open_failure(&openFailure);
        return -1;
    }
    const zarn_track_header* track = nullptr;
    if (zarn_get_track(movie, ZARN_TRACK_VIDEO, 0, &track) != ZARN_OK) {
        return -3;
    }
    zarn_video_track_info info;
    std::memset(&info, 0, sizeof(info));
    if (zarn_get_video_track_info(movie, track, &info) != ZARN_OK) {
        return -4;
    }
    videoInfo = info;
    if (rgbMode) {
        // Four bytes a pixel for BGRA: a 1280 x 720 movie gets a stride of 5120 bytes and a buffer
        // of 3,686,400 bytes. YUV mode keeps no buffer, so copyShownPicture then returns false.
        rgbStride = videoInfo.width * 4;
        rgbBuffer.reset(new uint8_t[static_cast<size_t>(rgbStride) * static_cast<size_t>(videoInfo.height)]);
    }
    // Clears the previous movie's state so its frame or latency is not carried over.
    frameReady = false;
    pictureInBuffer = false;
    displayLatency.reset();
    zarn_set_frame_callback(movie, &Player::framePublished, this);
    return 0;
}

// Runs on the codec's worker thread; the void pointer is the Player passed in open. It only
// records when the frame was published and calls the notifier.
void Player::framePublished(void* player)
{
    Player* self = static_cast<Player*>(player);
    self->displayLatency.published(monotonicSeconds());
    if (self->frameNotifier) {
        self->frameNotifier();
    }
}

void Player::frameShown()
{
    double latency = 0.0;
    // When displayLatency yields a measurement from the published and shown times, it is passed to
    // the codec.
    if (movie != nullptr && displayLatency.shown(monotonicSeconds(), &latency)) {
        zarn_set_display_latency(movie, latency);
    }
}

void Player::setFrameNotifier(std::function<void()> notifier)
{
    frameNotifier = std::move(notifier);
}

std::vector<Player::AudioTrack> Player::getAudioTracks()
{
    std::vector<AudioTrack> tracks;
    int32_t count = 0;
    if (movie == nullptr || zarn_get_track_count(movie, ZARN_TRACK_AUDIO, &count) != ZARN_OK) {
        return tracks;
    }
    // An entry is pushed even when a track's information cannot be read, with an empty name and
    // zero counts, so each position stays equal to the track index used by selectAudioTrack.
    for (int32_t i = 0; i < count; ++i) {
        const zarn_track_header* track = nullptr;
        zarn_audio_track_info info;
        std::memset(&info, 0, sizeof(info));
        AudioTrack entry;
        if (zarn_get_track(movie, ZARN_TRACK_AUDIO, i, &track) == ZARN_OK &&
            zarn_get_audio_track_info(movie, track, &info) == ZARN_OK) {
            // strnlen bounds the name by its field, so a name that fills the whole field with no
            // terminating zero ends at the field's end.
            entry.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
            entry.channels = info.channels;
            entry.sampleRate = info.sample_rate;
        }
        tracks.push_back(entry);
    }
    return tracks;
}

int Player::selectAudioTrack(int index)
{
    return movie != nullptr ? zarn_select_audio_track(movie, index) : NO_VIDEO;
}

int Player::getSelectedAudioTrack()
{
    int32_t index = -1;
    if (movie == nullptr || zarn_get_selected_audio_track(movie, &index) != ZARN_OK) {
        return -1;
    }
    return index;
}

int Player::setVolume(int percent)
{
    return movie != nullptr ? zarn_set_volume(movie, percent) : NO_VIDEO;
}

bool Player::getDamage(bool* damaged, double* lastGood)
{
    return movie != nullptr && zarn_get_damage(movie, damaged, lastGood) == ZARN_OK;
}

bool Player::getSoundFailure(int32_t* code)
{
    return movie != nullptr && zarn_get_sound_failure(movie, code) == ZARN_OK;
}

bool Player::getPictureCounts(zarn_picture_counts* counts)
{
    return movie != nullptr && zarn_get_picture_counts(movie, counts) == ZARN_OK;
}

// Converts the stored BGRA rows, rgbStride bytes apart, into packed RGB rows of three bytes a
// pixel and drops alpha. A 2 x 1 picture with bytes B G R A B G R A becomes R G B R G B.
bool Player::copyShownPicture(std::vector<uint8_t>* rgb, int* width, int* height) const
{
    if (movie == nullptr || !pictureInBuffer || rgbBuffer == nullptr) {
        return false;
    }
    *width = videoInfo.width;
    *height = videoInfo.height;
    rgb->resize(static_cast<size_t>(videoInfo.width) * static_cast<size_t>(videoInfo.height) * 3);
    for (int32_t y = 0; y < videoInfo.height; ++y) {
        const uint8_t* from = rgbBuffer.get() + static_cast<size_t>(y) * static_cast<size_t>(rgbStride);
        uint8_t* to = rgb->data() + static_cast<size_t>(y) * static_cast<size_t>(videoInfo.width) * 3;
        for (int32_t x = 0; x < videoInfo.width; ++x) {
            to[x * 3 + 0] = from[x * 4 + 2];  // the buffer is B, G, R, A
            to[x * 3 + 1] = from[x * 4 + 1];
            to[x * 3 + 2] = from[x * 4 + 0];
        }
    }
    return true;
}

// Reads only the first audio track, whichever track is selected.
bool Player::getAudioInfo(zarn_audio_track_info* info)
{
    const zarn_track_header* track = nullptr;
    int32_t count = 0;
    if (movie == nullptr || zarn_get_track_count(movie, ZARN_TRACK_AUDIO, &count) != ZARN_OK || count <= 0 ||
        zarn_get_track(movie, ZARN_TRACK_AUDIO, 0, &track) != ZARN_OK) {
        return false;
    }
    std::memset(info, 0, sizeof(*info));
    return zarn_get_audio_track_info(movie, track, info) == ZARN_OK;
}

// Drops the movie and its picture data but keeps the GL objects, so another open can follow
// without initGL.
void Player::close()
{
    rgbBuffer.reset();
    rgbStride = 0;
    pictureInBuffer = false;
    std::memset(&videoInfo, 0, sizeof(videoInfo));
    frameReady = false;
    if (movie != nullptr) {
        zarn_close(movie);
        movie = nullptr;
    }
}

// Also frees every GL object and zeroes its name, so a second call does nothing more. The GL
// deletions act on whichever context is current.
void Player::release()
{
    if (movie != nullptr) {
        zarn_close(movie);
        movie = nullptr;
    }
    frameReady = false;
    if (vertexBuffer != 0) {
        glDeleteBuffers(1, &vertexBuffer);
        vertexBuffer = 0;
    }
    if (program != 0) {
        glDeleteProgram(program);
        program = 0;
    }
    if (overlayProgram != 0) {
        glDeleteProgram(overlayProgram);
        overlayProgram = 0;
    }
    for (int i = 0; i < OVERLAY_SLOTS; ++i) {
        if (overlayTextures[i] != 0) {
            glDeleteTextures(1, &overlayTextures[i]);
            overlayTextures[i] = 0;
        }
        overlayGenerations[i] = 0;
    }
    for (GLuint& texture : textures) {
        if (texture != 0) {
            glDeleteTextures(1, &texture);
            texture = 0;
        }
    }
}

void Player::pulse()
{
    if (movie != nullptr) {
        zarn_pulse_events(movie);
    }
}

// Cleared first, so the answer is false without a movie or when the codec leaves it unset. A true
// answer is consumed by the next render.
bool Player::isFrameReady()
{
    frameReady = false;
    if (movie != nullptr) {
        zarn_is_frame_ready(movie, &frameReady);
    }
    return frameReady;
}

// Copies the codec's current frame into rgbBuffer and uploads it to texture 0 as BGRA;
// glTexImage2D reallocates the texture each frame at the movie's size. If the blit fails nothing
// changes, and the previous picture stays both on screen and in the buffer.
void Player::uploadRgbFrame()
{
    if (rgbBuffer == nullptr ||
        zarn_blit_current_frame_bgra(movie, rgbBuffer.get(), rgbStride) != ZARN_OK) {
        return;
    }
    pictureInBuffer = true;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, videoInfo.width, videoInfo.height, 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, rgbBuffer.get());
}

// Each plane is uploaded as one-byte luminance at its own size. Subsampled chroma planes therefore
// get smaller textures, which the shader still stretches over the whole quad with the same uv.
void Player::uploadYuvFrame()
{
    zarn_frame frame;
    std::memset(&frame, 0, sizeof(frame));
    if (zarn_get_current_frame(movie, &frame) != ZARN_OK) {
        return;
    }
    // Rows are read at each plane's own stride, byte aligned: a chroma
    // stride need not be a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // For one-byte pixels the row length in pixels equals the stride in bytes, so the padding
        // at each row's end is skipped.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.stride[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, frame.width[i], frame.height[i], 0, GL_LUMINANCE,
                     GL_UNSIGNED_BYTE, frame.data[i]);
    }
    // Restores the defaults set in initGL so later uploads, such as overlays, read packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// The viewport is set even without a movie, so overlays drawn next use the whole view. A ready
// frame is uploaded and its time reported before the size check, so a zero-sized view still
// consumes frames.
void Player::render(int viewWidth, int viewHeight)
{
    glViewport(0, 0, viewWidth, viewHeight);
    if (movie == nullptr) {
        return;
    }
    if (frameReady) {
        // The poll's answer is used once: the frame is taken here, and a
        // second paint before the next poll must not ask for it again.
        frameReady = false;
        if (rgbMode) {
            uploadRgbFrame();
        } else {
            uploadYuvFrame();
        }
        double time = 0.0;
        if (listener != nullptr && zarn_get_time(movie, &time) == ZARN_OK) {
            listener->onTimeUpdate(time);
        }
    }
    if (viewWidth <= 0 || viewHeight <= 0) {
        return;
    }

    // The picture's rectangle in GL pixels, origin bottom-left. A movie of unknown size gives an
    // empty rect and so a quad with no area.
    const LetterboxRect rect = fitToView(videoInfo.width, videoInfo.height, viewWidth, viewHeight);

    // Assumes program is current, as initGL and drawOverlay leave it.
    setViewMatrix(program, viewWidth, viewHeight);

    const float left = static_cast<float>(rect.x);
    const float bottom = static_cast<float>(rect.y);
    const float right = static_cast<float>(rect.x + rect.w);
    const float top = static_cast<float>(rect.y + rect.h);
    setQuadCorners(left, bottom, right, top);

    if (rgbMode) {
        // Drawn at its own size each pixel lies on a texel's centre, where
        // linear filtering gives the texel itself: nearest gives the same
        // picture for less work in a software renderer.
        const bool ownSize = rect.w == videoInfo.width && rect.h == videoInfo.height;
        const GLfloat filter = static_cast<GLfloat>(ownSize ? GL_NEAREST : GL_LINEAR);
        glActiveTexture(GL_TEXTURE0);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    // The shared quad is reloaded on every draw because drawOverlay rewrites the same corners.
    glBufferData(GL_ARRAY_BUFFER, sizeof(quadVertices), quadVertices, GL_DYNAMIC_DRAW);
    glDrawArrays(GL_QUADS, 0, 4);
}

// A column-major orthographic matrix: x becomes 2x/w - 1 and y becomes 2y/h - 1. In an
// 800-pixel-wide view, x = 0 maps to -1 and x = 800 maps to 1; z = 0 maps to -1. Both callers
// check that the view sizes are not zero before calling.
void Player::setViewMatrix(GLuint target, int viewWidth, int viewHeight)
{
    GLfloat matrix[16] = {};
    matrix[0] = 2.0f / static_cast<GLfloat>(viewWidth);
    matrix[5] = 2.0f / static_cast<GLfloat>(viewHeight);
    matrix[10] = -2.0f;
    matrix[12] = -1.0f;
    matrix[13] = -1.0f;
    matrix[14] = -1.0f;
    matrix[15] = 1.0f;
    glUniformMatrix4fv(glGetUniformLocation(target, "matMVP"), 1, GL_FALSE, matrix);
}

// Returns without drawing when GL is not ready, the slot is out of range, the view or image is
// empty, the overlay is fully transparent, or its pixel data is shorter than width x height x 4
// bytes.
void Player::drawOverlay(int slot, const OverlayImage& overlay, int viewWidth, int viewHeight)
{
    if (!initialised || overlayProgram == 0 || slot < 0 || slot >= OVERLAY_SLOTS || viewWidth <= 0 ||
        viewHeight <= 0 || overlay.width <= 0 || overlay.height <= 0 || overlay.alpha <= 0.0f ||
        overlay.rgba.size() < static_cast<size_t>(overlay.width) * static_cast<size_t>(overlay.height) * 4) {
        return;
    }
    glUseProgram(overlayProgram);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, overlayTextures[slot]);
    // Uploads again only when the caller's generation differs from the one stored for the slot;
    // release resets the stored ones to 0.
    if (overlayGenerations[slot] != overlay.generation) {
        overlayGenerations[slot] = overlay.generation;
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLfloat>(GL_NEAREST));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLfloat>(GL_NEAREST));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, overlay.width, overlay.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     overlay.rgba.data());
    }
    setViewMatrix(overlayProgram, viewWidth, viewHeight);
    glUniform1f(glGetUniformLocation(overlayProgram, "alpha"), overlay.alpha);

    // View rows count from the top, GL's from the bottom.
    const float left = static_cast<float>(overlay.x);
    const float right = static_cast<float>(overlay.x + overlay.width);
    // Example: in a 600-pixel-high view, an overlay at y = 10 that is 20 high spans GL rows 570 to
    // 590.
    const float top = static_cast<float>(viewHeight - overlay.y);
    const float bottom = top - static_cast<float>(overlay.height);
    setQuadCorners(left, bottom, right, top);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quadVertices), quadVertices, GL_DYNAMIC_DRAW);
    glEnable(GL_BLEND);
    // The source is premultiplied and the shader scales all four channels by alpha, so weighting
    // the destination by one minus the source alpha blends correctly at any fade.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisable(GL_BLEND);

    // The picture's drawing relies on its program and unit 0's texture.
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glUseProgram(program);
}

// Each transport call passes the codec's result through, or returns NO_VIDEO without a movie.
int Player::play()
{
    return movie != nullptr ? zarn_play(movie) : NO_VIDEO;
}

int Player::pause()
{
    return movie != nullptr ? zarn_pause(movie) : NO_VIDEO;
}

int Player::stop()
{
    return movie != nullptr ? zarn_stop(movie) : NO_VIDEO;
}

int Player::setTime(double seconds)
{
    return movie != nullptr ? zarn_set_time(movie, seconds) : NO_VIDEO;
}

// Returning -1 tells a failed read or a missing movie apart from a valid time of 0.
double Player::getTime()
{
    double time = 0.0;
    if (movie == nullptr || zarn_get_time(movie, &time) != ZARN_OK) {
        return -1.0;
    }
    return time;
}

double Player::getDuration()
{
    double duration = 0.0;
    if (movie == nullptr || zarn_get_duration(movie, &duration) != ZARN_OK) {
        return 0.0;
    }
    return duration;
}

int Player::getWidth() const
{
    return movie != nullptr ? videoInfo.width : 0;
}

int Player::getHeight() const
{
    return movie != nullptr ? videoInfo.height : 0;
}

int Player::getState()
{
    int32_t state = 0;
    if (movie == nullptr || zarn_get_state(movie, &state) != ZARN_OK) {
        return 0;
    }
    return state;
}

bool Player::isOpen() const
{
    return movie != nullptr;
}

wxGLContext& Player::getContext()
{
    return *context;
}

bool Player::isInitialised() const
{
    return initialised;
}

// Fits by width first, computing the height the image would have at the full view width. If that
// height fits, the bars go above and below; otherwise the width is scaled to the full view height
// and the bars go left and right. Sizes are truncated to whole pixels.
LetterboxRect Player::fitToView(int32_t imageWidth, int32_t imageHeight, int32_t viewWidth,
                                int32_t viewHeight)
{
    LetterboxRect rect;
    if (imageWidth <= 0 || imageHeight <= 0) {
        return rect;  // nothing to show
    }
    const int32_t scaledHeight = static_cast<int32_t>(
        viewWidth * (static_cast<double>(imageHeight) / static_cast<double>(imageWidth)));
    // Example: 1920 x 1080 in 800 x 600 gives scaledHeight 450, so y = 300 - 225 = 75, w = 800 and
    // h = 450.
    if (viewHeight >= scaledHeight) {
        rect.y = viewHeight / 2 - scaledHeight / 2;
        rect.w = viewWidth;
        rect.h = scaledHeight;
    } else {
        // Example: 1920 x 1080 in 800 x 400 does not fit at height 450, so scaledWidth is 711
        // (711.1 truncated), x = 400 - 355 = 45, w = 711 and h = 400.
        const int32_t scaledWidth = static_cast<int32_t>(
            viewHeight * (static_cast<double>(imageWidth) / static_cast<double>(imageHeight)));
        rect.x = viewWidth / 2 - scaledWidth / 2;
        rect.w = scaledWidth;
        rect.h = viewHeight;
    }
    return rect;
}

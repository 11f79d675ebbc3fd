#!/usr/bin/env python3
"""A/V offset of zarn-player as a person meets it: the picture on the screen
against the sound that reaches the sound server.

    bench/av_offset.py [BUILD_DIR]     (default: build; needs Xvfb, xdotool,
                                        pulseaudio, the pulse ALSA plugin;
                                        mpv optional, as the reference)

A movie of its own (320x240, 25 fps, 32 s; grey pictures with one white
picture at every whole second, and silence with a 1 kHz burst starting at
every whole second) is played by the real zarn-player on an Xvfb display of
the benchmark's own, its sound going through ALSA "default" into a PulseAudio
server of the benchmark's own (per-user mode, a pipe sink paced by the system
clock, which writes each 23 ms block into a pipe when it is due). One thread
watches a pixel of the picture through the X server and notes when it turns
white; another reads the sink's pipe and notes when each burst starts
(CLOCK_MONOTONIC for both). The offset of a second is the burst's time minus
the flash's: positive when the sound comes after the picture.

The movie is named on zarn-player's command line, so it plays at once: the
offsets are measured from the first picture after that first Play.
Scenarios: 30 s of plain play; play with four pauses; play with seeks
(Right, Left and Home while playing); Stop (the button) then Play, three
times; plain play with both cores busy. Then,
if mpv is installed, mpv on the same streams (remuxed to WebM), plain play.
Goal: |median| <= 10 ms and spread (95th - 5th percentile) <= 25 ms; median
<= 30 ms with both cores busy.
"""
import ctypes
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

# ZARN_AV_SIZE=1280x720 plays a 720p movie on a 1920x1080 screen instead.
WIDTH, HEIGHT = (int(v) for v in os.environ.get("ZARN_AV_SIZE", "320x240").split("x"))
FPS, SECONDS = 25, 32
RATE = 44100
GREY, WHITE = 110, 235
BURST_SECONDS = 0.03
SCREEN = (1024, 768) if WIDTH <= 640 else (1920, 1080)


def make_movie(zrn, folder):
    movie = os.path.join(folder, f"av_flash_{WIDTH}x{HEIGHT}_25fps_32s.zrn")
    if os.path.exists(movie):
        return movie
    y4m = os.path.join(folder, "flash.y4m")
    wav = os.path.join(folder, "flash.wav")
    chroma = bytes([128]) * ((WIDTH // 2) * (HEIGHT // 2) * 2)
    grey = bytes([GREY]) * (WIDTH * HEIGHT) + chroma
    white = bytes([WHITE]) * (WIDTH * HEIGHT) + chroma
    with open(y4m, "wb") as out:
        out.write(b"YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n" % (WIDTH, HEIGHT, FPS))
        for frame in range(FPS * SECONDS):
            out.write(b"FRAME\n")
            out.write(white if frame % FPS == 0 and frame > 0 else grey)
    frames = RATE * SECONDS
    burst = int(RATE * BURST_SECONDS)
    samples = bytearray(frames * 4)
    for second in range(1, SECONDS):
        start = second * RATE
        for i in range(burst):
            value = int(16000 * math.sin(2 * math.pi * 1000 * i / RATE))
            struct.pack_into("<hh", samples, (start + i) * 4, value, value)
    with open(wav, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16))
        out.write(b"data" + struct.pack("<I", len(samples)) + samples)
    subprocess.run([zrn, "create", "-o", movie, "--video", y4m, "--audio", wav, "--keyint", str(FPS)],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(y4m)
    os.remove(wav)
    return movie


class PulseServer:
    """A PulseAudio server of our own whose pipe sink we read, noting when each
    burst starts."""

    def __init__(self, folder):
        self.dir = tempfile.mkdtemp(prefix="zarn_av_pulse_", dir=folder)
        for sub in ("home", "run", "config/pulse"):
            os.makedirs(os.path.join(self.dir, sub))
        self.socket = os.path.join(self.dir, "pulse.sock")
        fifo = os.path.join(self.dir, "sink")
        with open(os.path.join(self.dir, "server.pa"), "w") as out:
            out.write(f"load-module module-pipe-sink sink_name=cap file={fifo} use_system_clock_for_timing=yes "
                      f"format=s16le rate={RATE} channels=2\n"
                      f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
                      "set-default-sink cap\n")
        with open(os.path.join(self.dir, "config/pulse/client.conf"), "w") as out:
            out.write("autospawn = no\n")
        self.alsa_conf = os.path.join(self.dir, "alsa.conf")
        with open(self.alsa_conf, "w") as out:
            out.write(f'pcm.!default {{ type pulse server "unix:{self.socket}" }}\n'
                      f'ctl.!default {{ type pulse server "unix:{self.socket}" }}\n')
        env = dict(os.environ, HOME=f"{self.dir}/home", XDG_RUNTIME_DIR=f"{self.dir}/run",
                   XDG_CONFIG_HOME=f"{self.dir}/config", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "-F", os.path.join(self.dir, "server.pa"), "--daemonize=no",
             "--exit-idle-time=-1", "--system=false"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.socket) and os.path.exists(fifo)):
            if time.monotonic() > deadline:
                sys.exit("av_offset: the PulseAudio server did not start")
            time.sleep(0.02)
        self.onsets = []
        self.fd = os.open(fifo, os.O_RDONLY)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        silent_frames = RATE  # frames since the last loud one
        while True:
            block = os.read(self.fd, 1 << 16)
            now = time.monotonic()
            if not block:
                return
            count = len(block) // 4
            values = struct.unpack("<%dh" % (count * 2), block[:count * 4])
            for i in range(count):
                if abs(values[2 * i]) > 8000:
                    if silent_frames > RATE // 5:
                        # The sink writes a block when its first frame is due.
                        self.onsets.append(now + i / RATE)
                    silent_frames = 0
                else:
                    silent_frames += 1

    def environment(self):
        return {"ALSA_CONFIG_PATH": "/usr/share/alsa/alsa.conf:" + self.alsa_conf,
                "PULSE_SERVER": "unix:" + self.socket}

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Screen:
    """Reads pixels of the X display."""

    def __init__(self, display):
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XGetPixel.restype = ctypes.c_ulong
        x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.encode())
        self.root = x11.XDefaultRootWindow(self.display)
        self.onsets = []
        self.watching = False

    def grab(self, x, y, w, h):
        image = self.x11.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, 2)
        return image

    def red(self, image, x, y):
        return (self.x11.XGetPixel(image, x, y) >> 16) & 0xFF

    def find_picture(self):
        """The centre of the grey picture on the screen, or None."""
        image = self.grab(0, 0, *SCREEN)
        points = [(x, y) for y in range(0, SCREEN[1], 4) for x in range(0, SCREEN[0], 4)
                  if abs(self.red(image, x, y) - 118) < 20]
        self.x11.XDestroyImage(image)
        # The whole picture, not a grey corner of a window still being drawn.
        if len(points) < 0.8 * (WIDTH // 4) * (HEIGHT // 4):
            return None
        xs = sorted(p[0] for p in points)
        ys = sorted(p[1] for p in points)
        return xs[len(xs) // 2], ys[len(ys) // 2]

    def watch(self, point):
        self.watching = True
        threading.Thread(target=self._watch, args=(point,), daemon=True).start()

    def _watch(self, point):
        was_white = False
        while self.watching:
            image = self.grab(point[0], point[1], 1, 1)
            now = time.monotonic()
            white = self.red(image, 0, 0) > 180
            self.x11.XDestroyImage(image)
            if white and not was_white:
                self.onsets.append(now)
            was_white = white
            time.sleep(0.0003)


def start_xvfb():
    read, write = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % SCREEN,
                                "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            sys.exit("av_offset: Xvfb did not start")
        number += chunk
    os.close(read)
    return process, ":" + number.decode().strip()


def offsets(video, audio, since=0.0):
    """Pairs each flash after `since` with the burst nearest to it. Bursts
    come a second apart, so the nearest within half a second is the flash's
    own however far off it is: a first second off by 0.45 s shows in the
    spread instead of going unpaired."""
    result = []
    for v in video:
        if v < since:
            continue
        near = [a for a in audio if abs(a - v) < 0.5]
        if near:
            result.append((min(near, key=lambda a: abs(a - v)) - v) * 1000.0)
    return result


def summary(name, values):
    if not values:
        print(f"{name:34s} no flash paired with a burst")
        return
    ordered = sorted(values)
    n = len(ordered)

    def pct(p):
        return ordered[min(n - 1, int(p * (n - 1) + 0.5))]
    print(f"{name:34s} {n:3d} seconds: median {pct(0.5):+6.1f} ms, 5th..95th percentile "
          f"{pct(0.05):+6.1f}..{pct(0.95):+6.1f} ms (spread {pct(0.95) - pct(0.05):4.1f}), "
          f"min {ordered[0]:+6.1f}, max {ordered[-1]:+6.1f}, first {values[0]:+6.1f}")


def key(name, point):
    subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1])], check=True)
    subprocess.run(["xdotool", "key", name], check=True)


def run_player(command, env, pulse, screen, scenario, paused_at_start=False):
    """Starts a player, plays through `scenario(point, mark)` and gives the
    offsets measured after each mark (from the first picture when the
    scenario marks nothing).

    zarn-player plays a movie named on its command line at once, so the
    pixel is watched as soon as the picture is found: its first second after
    the first Play is measured. A player started paused (mpv --pause) is
    started by a key press first. Each run has a settings and state folder
    of its own, so that no resume position carries from one run to the next
    and the user's own are left alone."""
    state = tempfile.mkdtemp(prefix="zarn_av_state_", dir=os.environ.get("ZARN_BENCH_DIR", "/tmp"))
    env = dict(env, XDG_CONFIG_HOME=os.path.join(state, "config"), XDG_STATE_HOME=os.path.join(state, "state"),
               XDG_CACHE_HOME=os.path.join(state, "cache"))
    pulse.onsets.clear()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        point = None
        deadline = time.monotonic() + 15
        while point is None and time.monotonic() < deadline:
            time.sleep(0.02)
            point = screen.find_picture()
        if point is None:
            sys.exit("av_offset: the picture did not appear on the screen")
        screen.onsets.clear()
        screen.watch(point)
        if paused_at_start:
            key("space", point)
        marks = []
        scenario(point, lambda: marks.append(time.monotonic()))
        screen.watching = False
        time.sleep(0.1)
        # A flash within 0.3 s after a mark may precede its own burst being
        # cut by the pause or seek: pair only those from then on.
        return offsets(list(screen.onsets), list(pulse.onsets), marks[0] + 0.3 if marks else 0.0)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
        shutil.rmtree(state, ignore_errors=True)


# Each scenario starts with the movie playing.
def plain(seconds):
    def scenario(point, mark):
        time.sleep(seconds)
        key("space", point)
    return scenario


def with_pauses(point, mark):
    time.sleep(1.5)
    for _ in range(4):
        key("space", point)  # pause
        time.sleep(0.73)
        key("space", point)  # play
        mark()
        time.sleep(3.3)
    key("space", point)


def with_seeks(point, mark):
    time.sleep(1.5)
    for name in ("Right", "Left", "Right", "Home", "Right"):
        key(name, point)
        mark()
        time.sleep(3.3)
    key("space", point)


def with_stops(point, mark):
    # The Stop button: the third of the buttons under the picture (the
    # panel's layout: 73 px under the picture, 140 px from the window's left
    # edge; the window is at least 400 px wide, a narrower picture centred).
    stop = (point[0] - max(WIDTH, 400) // 2 + 140, point[1] + HEIGHT // 2 + 73)
    for _ in range(3):
        time.sleep(3.3)
        subprocess.run(["xdotool", "mousemove", str(stop[0]), str(stop[1]), "click", "1"], check=True)
        time.sleep(0.5)
        key("space", point)
        mark()
    time.sleep(3.3)
    key("space", point)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    player = os.path.join(build, "bin", "zarn-player")
    zrn = os.path.join(build, "bin", "zrn")
    for program in ("Xvfb", "xdotool", "pulseaudio"):
        if shutil.which(program) is None:
            sys.exit(f"av_offset: needs {program}")
    folder = os.environ.get("ZARN_BENCH_DIR", "/tmp/zarn_bench_av")
    os.makedirs(folder, exist_ok=True)
    movie = make_movie(zrn, folder)

    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display  # for xdotool
    pulse = PulseServer(folder)
    busy = []
    try:
        env = dict(os.environ, DISPLAY=display, **pulse.environment())
        screen = Screen(display)
        print(f"movie: {WIDTH}x{HEIGHT}, {FPS} fps, {SECONDS} s, a flash and a 1 kHz burst every second; "
              f"sound through ALSA \"default\" into PulseAudio (pipe sink)")
        summary("zarn-player, plain play", run_player([player, movie], env, pulse, screen, plain(30)))
        summary("zarn-player, after pauses", run_player([player, movie], env, pulse, screen, with_pauses))
        summary("zarn-player, after seeks", run_player([player, movie], env, pulse, screen, with_seeks))
        summary("zarn-player, after Stop, Play", run_player([player, movie], env, pulse, screen, with_stops))
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2)]
        summary("zarn-player, both cores busy", run_player([player, movie], env, pulse, screen, plain(30)))
        for process in busy:
            process.kill()
        busy = []
        if shutil.which("mpv"):
            webm = os.path.join(folder, f"av_flash_{WIDTH}x{HEIGHT}.webm")
            if not os.path.exists(webm):
                subprocess.run([zrn, "remux", movie, webm], check=True, stdout=subprocess.DEVNULL)
            mpv = ["mpv", "--no-config", "--really-quiet", "--hwdec=no", "--ao=pulse", "--pause",
                   "--keep-open=yes", "--geometry=50%:50%"]
            summary("mpv --vo=x11, plain play",
                    run_player(mpv + ["--vo=x11", webm], env, pulse, screen, plain(30), paused_at_start=True))
            summary("mpv --vo=gpu, plain play",
                    run_player(mpv + ["--vo=gpu", "--gpu-sw=yes", webm], env, pulse, screen, plain(30),
                               paused_at_start=True))
    finally:
        for process in busy:
            process.kill()
        pulse.stop()
        xvfb.terminate()


if __name__ == "__main__":
    main()

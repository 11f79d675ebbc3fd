#!/bin/bash
# Measures the CPU zarn-player uses, the whole process and its GUI thread,
# while it waits without a movie, with a movie stopped, playing the 720p movie
# of play_cpu.sh and paused; and, when mpv is installed, mpv on the same
# streams (remuxed to WebM, not re-encoded) in the same states. Targets: the
# GUI thread at most 0.02 cores idle, stopped and paused; playing at most 1.5
# times mpv's CPU.
#
#   bench/gui_cpu.sh [BUILD_DIR]      (default: build; needs bin/zarn-player,
#                                      bin/zrn, Xvfb and xdotool; mpv optional)
#
# Everything runs on an Xvfb display of its own (1920x1080, Mesa's software
# OpenGL); the sound goes to the paced ALSA device of play_cpu.sh (samples
# taken at the real rate, as a sound card takes them).
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"

build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
player=$build/bin/zarn-player
zrn=$build/bin/zrn
for tool in "$player" "$zrn"; do
  if [ ! -x "$tool" ]; then
    echo "gui_cpu: no $tool" >&2
    exit 1
  fi
done
for program in Xvfb xdotool python3; do
  if ! command -v $program >/dev/null; then
    echo "gui_cpu: needs $program (apt-get install xvfb xdotool python3)" >&2
    exit 1
  fi
done
dir=${ZARN_BENCH_DIR:-/tmp/zarn_bench_play}
export ZARN_BENCH_DIR=$dir
movie=$dir/movie_1280x720_25fps_20s.zrn
if [ ! -s "$movie" ]; then
  echo "gui_cpu: making the movie with play_cpu.sh (once)" >&2
  "$here/play_cpu.sh" "$build" >/dev/null
fi
webm=$dir/movie_1280x720_25fps_20s.webm
[ -s "$webm" ] || "$zrn" remux "$movie" "$webm" >/dev/null

# The paced sound device of play_cpu.sh.
alsa_paced=$dir/alsa-paced.conf
paced_alsa_conf "$alsa_paced" 44100
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$alsa_paced

# A display of our own.
exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display <&3
export DISPLAY=:$display
# Settings and state of our own: no resume position from an earlier run,
# and the user's own left alone.
state=$(mktemp -d "${TMPDIR:-/tmp}/zarn_gui_cpu_state.XXXXXX")
export XDG_CONFIG_HOME=$state/config XDG_STATE_HOME=$state/state XDG_CACHE_HOME=$state/cache
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
# CPU ticks (user + system) of a process, or of one of its threads.
cpu_ticks() { awk '{ print $14 + $15 }' "$1"; }
# Prints "process_cores gui_thread_cores" over the next $1 seconds of $app_pid
# (the GUI thread is the main one: its id is the process's).
sample() {
  local p0 t0 p1 t1
  p0=$(cpu_ticks /proc/$app_pid/stat)
  t0=$(cpu_ticks /proc/$app_pid/task/$app_pid/stat)
  sleep "$1"
  p1=$(cpu_ticks /proc/$app_pid/stat)
  t1=$(cpu_ticks /proc/$app_pid/task/$app_pid/stat)
  awk -v p=$((p1 - p0)) -v t=$((t1 - t0)) -v s="$1" -v hz="$ticks" \
    'BEGIN { printf "%.3f %.3f", p / hz / s, t / hz / s }'
}
start_app() {
  "$@" >/dev/null 2>&1 &
  app_pid=$!
  sleep 4
}
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
# Keys go to the window under the pointer (no window manager): point at the
# middle of the screen, where both players centre their windows.
press() {
  xdotool mousemove 960 540
  xdotool key "$1"
}
report() { # name "process gui"
  read -r process gui <<<"$2"
  printf '%-28s process %s cores, GUI thread %s cores\n' "$1" "$process" "$gui"
}

echo "movie: 1280x720, 25 fps, 20 s, 440 Hz stereo tone; display 1920x1080 (Xvfb)"

start_app "$player"
report "zarn-player, no movie" "$(sample 5)"
stop_app

# A movie named on the command line starts playing.
start_app "$player" "$movie"
sleep 2
playing=$(sample 10)
report "zarn-player, playing" "$playing"
press space
sleep 1
report "zarn-player, paused" "$(sample 4)"
stop_app

if command -v mpv >/dev/null; then
  # mpv's own null sound output plays at the real rate; through the paced
  # ALSA device its audio clock stalls.
  mpv_common=(--no-config --really-quiet --hwdec=no --ao=null --keep-open=yes)
  start_app mpv "${mpv_common[@]}" --idle=yes --force-window=yes
  report "mpv, no movie" "$(sample 5)"
  stop_app
  # gpu: OpenGL as zarn-player draws (allowed on the software renderer);
  # x11: mpv's own CPU scaling into an X image; default: what mpv picks by
  # itself (on Xvfb it refuses software OpenGL and takes SDL's output).
  for vo in gpu x11 default; do
    vo_options=(--vo=$vo --gpu-sw=yes)
    [ $vo = default ] && vo_options=()
    start_app mpv "${mpv_common[@]}" "${vo_options[@]}" "$webm"
    sleep 2
    mpv_playing=$(sample 10)
    report "mpv --vo=$vo, playing" "$mpv_playing"
    press space
    sleep 1
    report "mpv --vo=$vo, paused" "$(sample 4)"
    stop_app
    read -r ours _ <<<"$playing"
    read -r theirs _ <<<"$mpv_playing"
    awk -v a="$ours" -v b="$theirs" -v vo=$vo 'BEGIN {
      printf "playing, zarn-player / mpv --vo=%s: %.2f (target <= 1.5)\n", vo, (b > 0 ? a / b : 0)
    }'
  done
else
  echo "mpv is not installed: no comparison (apt-get install mpv)"
fi

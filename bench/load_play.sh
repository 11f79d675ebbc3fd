#!/bin/bash
# Playback on a machine too slow for the movie: a 4K 30 fps VP8 + Vorbis
# movie of 10 s, played by `zrn play` and by mpv (from the same streams,
# remuxed to WebM), each held to a share of one core by three busy loops
# pinned to that core. Prints the pictures each shows and drops. Goal: zrn
# shows at least as many pictures as mpv, and never a frozen picture.
#
#   bench/load_play.sh [BUILD_DIR]   (default: build; needs bin/zrn, taskset;
#                                     mpv optional: `apt-get install mpv`)
#
# The movie is encoded once (several minutes) into $ZARN_BENCH_DIR (default
# /tmp/zarn_bench_load). zrn's sound goes to a device of its own that takes
# samples at the real rate (bench/pacer.py), mpv's to its own null output,
# which plays at the real rate too; neither puts a picture on a screen.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"

build=${1:-build}
zrn=$build/bin/zrn
if [ ! -x "$zrn" ]; then
  echo "load_play: no zrn in $build/bin" >&2
  exit 1
fi
command -v taskset >/dev/null || { echo "load_play: taskset is missing" >&2; exit 1; }
dir=${ZARN_BENCH_DIR:-/tmp/zarn_bench_load}
mkdir -p "$dir"
WIDTH=3840 HEIGHT=2160 FPS=30 LENGTH=10 RATE=44100
movie=$dir/movie_${WIDTH}x${HEIGHT}_${FPS}fps_${LENGTH}s.zrn
webm=${movie%.zrn}.webm
CORE=${ZARN_BENCH_CORE:-0}

bench_movie "$movie" "$zrn" $WIDTH $HEIGHT $FPS $LENGTH $RATE --keyint $FPS --video-kbps 8000
[ -s "$webm" ] || "$zrn" remux "$movie" "$webm"

alsa_paced=$dir/alsa-paced.conf
paced_alsa_conf "$alsa_paced" $RATE

# Three busy loops on the core the players are pinned to.
loads=()
start_load() {
  for _ in 1 2 3; do
    taskset -c "$CORE" sh -c 'while :; do :; done' &
    loads+=($!)
  done
}
stop_load() {
  for pid in "${loads[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${loads[@]}" 2>/dev/null || true
  loads=()
}
trap stop_load EXIT

total=$((FPS * LENGTH))
echo "load_play: $total pictures, $LENGTH s; each player pinned to core $CORE with three busy loops"

start_load
began=$(date +%s.%N)
line=$(ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$alsa_paced" taskset -c "$CORE" "$zrn" play "$movie" 2>/dev/null |
  tail -n 1)
stop_load
echo "zrn play: ${line#*: } in $(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"

if command -v mpv >/dev/null; then
  start_load
  began=$(date +%s.%N)
  status=$(taskset -c "$CORE" mpv --no-config --hwdec=no --vo=null --ao=null --really-quiet=no \
    --msg-level=all=no,statusline=status \
    --term-status-msg='FRAMES ${estimated-frame-number} VO_DROPS ${frame-drop-count} DEC_DROPS ${decoder-frame-drop-count}' \
    "$webm" 2>&1 | tr '\r' '\n' | grep FRAMES | tail -n 1 || true)
  wall=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  stop_load
  read -r _ _ _ vo _ dec <<<"$status"
  if [ -n "${vo:-}" ]; then
    # A wall time above the movie's length means mpv played it slowed down.
    echo "mpv:      $((total - vo - dec)) pictures shown, $vo dropped late, $dec dropped by the decoder in $wall s"
  else
    echo "mpv:      no status line (got: $status)"
  fi
else
  echo "mpv:      not installed (apt-get install mpv) - no reference"
fi

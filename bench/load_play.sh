#!/bin/bash
# Playback on a machine too slow for the movie: a 4K 30 fps VP8 + Vorbis
# movie of 10 s, played by `zrn play` and by mpv (from the same streams,
# remuxed to WebM), each held to a share of one core by three busy loops
# pinned to that core. Prints the pictures each shows and drops, and the
# wall time each takes. Goal: zrn shows at least as many pictures as mpv in
# the movie's real time, and never a frozen picture.
#
#   bench/load_play.sh [BUILD_DIR]   (default: build; needs bin/zrn, taskset;
#                                     mpv optional: `apt-get install mpv`)
#
# The movie is encoded once (several minutes) into $ZARN_BENCH_DIR (default
# /tmp/zarn_bench_load). Both players send their sound to the same device of
# the benchmark's own, which takes samples at the real rate (bench/pacer.py
# behind ALSA's file plugin), so both play at real speed as a user hears
# it; neither puts a picture on a screen (mpv: --vo=null).
#
# mpv runs twice: as it comes (--framedrop=vo: every picture is decoded, a
# late one is not shown), and with dropping in the decoder as well
# (--framedrop=decoder+vo; VP8 has no frames that nothing refers to, so
# mpv's decoder can only drop all but key frames: --vd-lavc-framedrop=nonkey).
# The pictures mpv shows are those it hands to its video output (its
# "frametime" trace line each) less those the output drops as late; "in real
# time" counts those before the movie's length has played from the first
# picture on. mpv as it comes cannot drop before decoding: on a machine too
# slow for the movie its picture falls behind the sound and plays on, slowed
# down, after the sound has ended.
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
echo "zrn play:                       ${line#*: } in $(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"

# Runs mpv pinned and loaded, with the extra options given, and prints what
# it showed. A script of its own notes when the movie's length has played
# since the first picture, and mpv's counts then and at the end.
mpv_run() {
  local label=$1
  shift
  cat >"$dir/mpv_counts.lua" <<LUA
local function counts(what)
    mp.msg.warn(string.format("COUNTS %s %d %d", what,
        mp.get_property_number("frame-drop-count", 0),
        mp.get_property_number("decoder-frame-drop-count", 0)))
end
local started = false
mp.register_event("playback-restart", function()
    if not started then
        started = true
        mp.add_timeout($LENGTH, function() counts("realtime") end)
    end
end)
mp.observe_property("eof-reached", "bool", function(_, eof)
    if eof then counts("end"); mp.command("quit") end
end)
LUA
  local log=$dir/mpv.log
  rm -f "$log"
  start_load
  began=$(date +%s.%N)
  ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$alsa_paced" taskset -c "$CORE" mpv --no-config --hwdec=no \
    --vo=null --ao=alsa --audio-format=s16 --audio-samplerate=$RATE --audio-channels=stereo \
    --keep-open=yes --script="$dir/mpv_counts.lua" --msg-level=all=warn,cplayer=trace --log-file="$log" \
    "$@" "$webm" >/dev/null 2>&1 || true
  wall=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  stop_load
  awk -v label="$label" -v wall="$wall" '
    /\[cplayer\] frametime=/ { handed++ }
    / COUNTS realtime / { rt_handed = handed; rt_vo = $(NF - 1); rt_dec = $NF }
    / COUNTS end / { vo = $(NF - 1); dec = $NF; done = 1 }
    END {
      if (!done) { printf "%s no counts (see the log)\n", label; exit }
      if (rt_handed == "") { rt_handed = handed; rt_vo = vo; rt_dec = dec }
      printf "%s %d pictures shown in real time (%d in all), %d dropped late, %d dropped by the decoder, in %s s\n",
        label, rt_handed - rt_vo, handed - vo, vo, dec, wall
    }' "$log"
}

if command -v mpv >/dev/null; then
  mpv_run "mpv --framedrop=vo:            "
  mpv_run "mpv --framedrop=decoder+vo:    " --framedrop=decoder+vo --vd-lavc-framedrop=nonkey
  rm -f "$dir/mpv_counts.lua"
else
  echo "mpv:      not installed (apt-get install mpv) - no reference"
fi

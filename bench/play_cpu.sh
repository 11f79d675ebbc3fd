#!/bin/bash
# Measures the CPU that `zrn play` spends on a 720p movie beyond what VP8
# decoding itself costs: the playback engine's own share (threads, queues,
# audio rendering, picture hand-over). Target: under a quarter of a core.
#
#   bench/play_cpu.sh [BUILD_DIR]      (default: build; needs bin/zrn)
#
# It encodes, once, a 20 s movie of 1280x720 at 25 fps with a 440 Hz stereo
# tone (generated here, piped into `zrn create`) and keeps it in
# $ZARN_BENCH_DIR (default /tmp/zarn_bench_play). Then it takes
#   a) the CPU time (user+sys) of `zrn decode FILE --video /dev/null`, every
#      picture decoded and nothing else, and
#   b) the CPU time of `zrn play FILE` in real time, its sound going to
#      ALSA devices of a configuration of its own: once to a "null" device,
#      which takes samples as fast as they come and does not pace the audio
#      (the engine's clock still paces the pictures), and once to a device
#      that takes them at the real rate, as a sound card does,
# and prints (b - a) / wall seconds of (b) as cores for each device.
set -euo pipefail
. "$(dirname "$0")/bench_setup.sh"

build=${1:-build}
zrn=$build/bin/zrn
[ -x "$zrn" ] || zrn=$build/tools/zrn
if [ ! -x "$zrn" ]; then
  echo "play_cpu: no zrn in $build/bin or $build/tools" >&2
  exit 1
fi
dir=${ZARN_BENCH_DIR:-/tmp/zarn_bench_play}
mkdir -p "$dir"
movie=$dir/movie_1280x720_25fps_20s.zrn

WIDTH=1280 HEIGHT=720 FPS=25 LENGTH=20 RATE=44100

bench_movie "$movie" "$zrn" "$WIDTH" "$HEIGHT" "$FPS" "$LENGTH" "$RATE" --keyint 50 --video-kbps 2500 \
  --audio-quality 0.4

# ALSA's own configuration plus a default device that discards the samples.
# The null device takes every block at once and never holds the sound thread
# back, so this run shows what the engine costs when nothing paces its audio.
alsa_null=$dir/alsa-null.conf
printf 'pcm.!default { type null }\n' >"$alsa_null"
# A second device that plays at the real rate, as a sound card does; its
# reader's CPU (a few hundredths of a second) is counted in (b).
alsa_paced=$dir/alsa-paced.conf
paced_alsa_conf "$alsa_paced" "$RATE"

# Runs the command given; sets cpu (user+sys seconds), wall (seconds) and
# lines (lines it wrote on stderr, counted by a pipe rather than kept: a
# spinning log can write gigabytes).
measure() {
  lines=$(/usr/bin/time -f '%U %S %e' -o "$dir/time.txt" "$@" 2>&1 >/dev/null | wc -l)
  read -r user sys wall <"$dir/time.txt"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

# (play CPU - decode CPU) / play wall seconds, in cores.
beyond() {
  awk -v p="$1" -v d="$decode_cpu" -v w="$2" 'BEGIN {
    extra = (p - d) / w
    printf "%.3f cores (target < 0.25: %s)", extra, extra < 0.25 ? "met" : "NOT met"
  }'
}

measure "$zrn" decode "$movie" --video /dev/null
decode_cpu=$cpu decode_wall=$wall
ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$alsa_null measure "$zrn" play "$movie"
null_cpu=$cpu null_wall=$wall null_lines=$lines
ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$alsa_paced measure "$zrn" play "$movie"
paced_cpu=$cpu paced_wall=$wall paced_lines=$lines
rm -f "$dir/time.txt"

echo "movie:        ${WIDTH}x${HEIGHT}, ${FPS} fps, ${LENGTH} s, 440 Hz stereo tone ($(stat -c %s "$movie") bytes)"
echo "decode:       ${decode_cpu} s CPU in ${decode_wall} s (zrn decode --video /dev/null)"
echo "play, null:   ${null_cpu} s CPU in ${null_wall} s, ${null_lines} lines on stderr"
echo "play, paced:  ${paced_cpu} s CPU in ${paced_wall} s, ${paced_lines} lines on stderr"
echo "beyond decoding, null device:  $(beyond "$null_cpu" "$null_wall")"
echo "beyond decoding, paced device: $(beyond "$paced_cpu" "$paced_wall")"

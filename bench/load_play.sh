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

if [ ! -s "$movie" ]; then
  echo "load_play: encoding $movie (once)" >&2
  # A textured gradient moving 4 samples a frame with drifting chroma, so
  # every picture differs; and a 440 Hz stereo tone. Run twice: first the
  # WAV file, then the Y4M stream on standard output.
  cat >"$dir/media.py" <<'PY'
import array, math, struct, sys
wav, w, h, fps, secs, rate = sys.argv[1], *map(int, sys.argv[2:])
if wav != '-':
    frames = rate * secs
    tone = array.array('h', (0,)) * (2 * frames)
    for i in range(frames):
        s = int(0.4 * 32767 * math.sin(2 * math.pi * 440.0 * i / rate))
        tone[2 * i] = tone[2 * i + 1] = s
    if sys.byteorder != 'little':
        tone.byteswap()
    data = tone.tobytes()
    with open(wav, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' +
                struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16) + b'data' +
                struct.pack('<I', len(data)) + data)
    sys.exit(0)
out = sys.stdout.buffer
out.write(b'YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n' % (w, h, fps))
cw, ch = (w + 1) // 2, (h + 1) // 2
span = w + h + 4 * fps * secs + 256
luma = bytes((x // 3 + (x * x * 7) % 61) % 256 for x in range(span + 512))
chroma = bytes(64 + (x // 2) % 128 for x in range(span + 512))
for i in range(fps * secs):
    y = b''.join(luma[4 * i + r: 4 * i + r + w] for r in range(h))
    u = b''.join(chroma[2 * i + r: 2 * i + r + cw] for r in range(ch))
    v = b''.join(chroma[3 * i + (ch - r): 3 * i + (ch - r) + cw] for r in range(ch))
    out.write(b'FRAME\n' + y + u + v)
PY
  python3 "$dir/media.py" "$dir/tone.wav" $WIDTH $HEIGHT $FPS $LENGTH $RATE
  python3 "$dir/media.py" - $WIDTH $HEIGHT $FPS $LENGTH $RATE |
    "$zrn" create -o "$movie.part" --video - --audio "$dir/tone.wav" --keyint $FPS --video-kbps 8000
  mv "$movie.part" "$movie"
  rm -f "$dir/tone.wav" "$dir/media.py"
fi
[ -s "$webm" ] || "$zrn" remux "$movie" "$webm"

python=$(python3 -c 'import sys; print(sys.executable)')
alsa_paced=$dir/alsa-paced.conf
printf 'pcm.!default { type file slave.pcm "null" file "|exec %s %s %d" format raw }\n' \
  "$python" "$(cd "$(dirname "$0")" && pwd)/pacer.py" $((RATE * 4)) >"$alsa_paced"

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

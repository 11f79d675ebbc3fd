# What the playback benchmarks share, sourced by them: their movie, made
# once, and the sound device that takes samples at the real rate.
bench_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bench_movie MOVIE ZRN WIDTH HEIGHT FPS SECONDS RATE [zrn create options...]
# Encodes MOVIE from media.py's pictures and tone (at RATE) with ZRN, unless
# an earlier run has left it; its folder holds the sources meanwhile.
bench_movie() {
  local movie=$1 zrn=$2 width=$3 height=$4 fps=$5 seconds=$6 rate=$7
  shift 7
  [ -s "$movie" ] && return 0
  local dir
  dir=$(dirname "$movie")
  echo "$(basename "$0" .sh): encoding $movie (once)" >&2
  python3 "$bench_here/media.py" "$dir/tone.wav" "$width" "$height" "$fps" "$seconds" "$rate"
  python3 "$bench_here/media.py" - "$width" "$height" "$fps" "$seconds" "$rate" |
    "$zrn" create -o "$movie.part" --video - --audio "$dir/tone.wav" "$@"
  mv "$movie.part" "$movie"
  rm -f "$dir/tone.wav"
}

# paced_alsa_conf FILE RATE
# Writes an ALSA configuration whose default device plays RATE stereo
# frames a second, as a sound card does: ALSA's file plugin over null, its
# samples piped into pacer.py; a full pipe blocks the writes. The reader is
# a child of the player, so its own CPU counts in the player's.
paced_alsa_conf() {
  printf 'pcm.!default { type file slave.pcm "null" file "|exec %s %s %d" format raw }\n' \
    "$(python3 -c 'import sys; print(sys.executable)')" "$bench_here/pacer.py" $(($2 * 4)) >"$1"
}

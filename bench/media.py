# The benchmark movies' sources: a 440 Hz stereo tone as a WAV file, or the
# pictures as a Y4M stream on standard output (a textured gradient moving 4
# samples a frame with drifting chroma, so every picture differs and the
# encoder codes real motion).
#
#   python3 media.py WAV|- WIDTH HEIGHT FPS SECONDS RATE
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

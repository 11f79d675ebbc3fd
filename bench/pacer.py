# A sound card's pace for ALSA's file plugin: reads the samples piped to it
# and takes them no faster than BYTES_PER_SECOND, so a full pipe blocks the
# writer as a card would.   python3 pacer.py BYTES_PER_SECOND
import os
import sys
import time

rate = int(sys.argv[1])
start = time.monotonic()
total = 0
while True:
    data = os.read(0, 16384)
    if not data:
        break
    total += len(data)
    ahead = total / rate - (time.monotonic() - start)
    if ahead > 0:
        time.sleep(ahead)

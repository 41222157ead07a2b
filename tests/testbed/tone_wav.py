#!/usr/bin/env python3
"""Tones of the demo's paced WAV-file device ("tovo-wav"), 16 kHz mono.

  tone_wav.py write FILE HZ SECONDS
      a sine of HZ (a whole number; amplitude 8000) into FILE
  tone_wav.py loudest FILE HZ...
      prints "<hz> <share>" for the given pitch that is loudest in FILE
      (its share of the power of all the given pitches, by the Goertzel
      filter over 200 ms windows that are not silent) and "windows <n>",
      the windows counted; exits 1 when FILE has no such window.
"""
import math
import struct
import sys
import wave

RATE = 16000
WINDOW = RATE // 5
MAX_SECONDS = 600  # A longer file is read only this far.


def write(path, hz, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        # A whole number of hertz repeats every second: one is drawn.
        second = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / RATE)))
                          for i in range(RATE))
        whole, part = divmod(int(RATE * seconds), RATE)
        w.writeframes(second * whole + second[:2 * part])


def goertzel(samples, hz):
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def loudest(path, pitches):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise SystemExit("%s: not 16-bit mono" % path)
        data = w.readframes(min(w.getnframes(), w.getframerate() * MAX_SECONDS))
    samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
    power = dict((hz, 0.0) for hz in pitches)
    windows = 0
    for at in range(0, len(samples) - WINDOW + 1, WINDOW):
        window = samples[at:at + WINDOW]
        if max(abs(x) for x in window) < 500:
            continue
        windows += 1
        for hz in pitches:
            power[hz] += goertzel(window, hz)
    if not windows:
        print("windows 0")
        return 1
    best = max(pitches, key=lambda hz: power[hz])
    print("%g %.3f" % (best, power[best] / sum(power.values())))
    print("windows %d" % windows)
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        write(argv[2], int(argv[3]), float(argv[4]))
        return 0
    if len(argv) >= 4 and argv[1] == "loudest":
        return loudest(argv[2], [float(hz) for hz in argv[3:]])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

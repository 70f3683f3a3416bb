#!/usr/bin/env python3
"""Writes the example traces of this folder, in the trace format of the research
link emulators: one whole number a line, each a millisecond at which one packet
of 1500 bytes may leave; a trace repeats after its last millisecond.

- drive.trace: a drive that falls from 8 Mbit/s to 0.3 Mbit/s and comes back,
  over 30 s (10 s at 8 Mbit/s, 5 s falling, 5 s at 0.3 Mbit/s, 5 s rising,
  5 s at 8 Mbit/s again).
- stall.trace: 4 Mbit/s that stops for 2 s every 10 s.

Usage: make_traces.py [FOLDER]   (default: the folder of this script)"""
import os
import sys

PACKET_BITS = 1500 * 8


def opportunities(rate_at, seconds):
    """The milliseconds of a line whose rate (bits per second) at each millisecond is rate_at(ms)."""
    out = []
    owed = 0.0  # packets the line may send but has not yet
    for ms in range(1, seconds * 1000 + 1):
        owed += rate_at(ms) / 1000.0 / PACKET_BITS
        while owed >= 1.0:
            out.append(ms)
            owed -= 1.0
    return out


def drive(ms):
    high, low = 8e6, 0.3e6
    t = ms / 1000.0
    if t < 10:
        return high
    if t < 15:
        return high + (low - high) * (t - 10) / 5
    if t < 20:
        return low
    if t < 25:
        return low + (high - low) * (t - 20) / 5
    return high


def stall(ms):
    return 0.0 if (ms - 1) % 10000 >= 8000 else 4e6


def write(path, times):
    # The last millisecond is the trace's period: a stall that ends the trace needs one to mark its end.
    with open(path, "w") as f:
        f.write("".join(f"{t}\n" for t in times))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(folder, "drive.trace"), opportunities(drive, 30))
    times = opportunities(stall, 10)
    # The stall is the end of each 10 s: one opportunity at its last millisecond closes the period.
    write(os.path.join(folder, "stall.trace"), times + [10000])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""How soon a test suite's request to the control API is answered while a web
page in headless Chromium goes for the port: the page of
tests/app/control_lockout_test.py, once holding its connections (one round)
and once churning them (a round every 100 ms). Each mode times REQUESTS
requests, one every 20 ms, each on a connection of its own as curl makes it,
and gives the median, the 99th percentile, the slowest and how many took
longer than 100 ms.

Usage: control_lockout.py [--relay PATH] [--requests N]
       (the relay is build/release/src/app/tardigo-relay of this checkout by default)"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "app"))

import control_lockout_test as lockout  # noqa: E402


def measure(browser, repeat, count):
    attack = lockout.Attack(browser, repeat=repeat)
    times = []
    try:
        attack.wait_until_hammering(60)
        for _ in range(count):
            try:
                times.append(lockout.timed_stats(attack.control))
            except Exception:  # a request that was never answered counts as its hang bound
                times.append(10.0)
            time.sleep(0.02)
        answered = lockout.Page.answered
    finally:
        attack.close()
    return times, answered


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", default=os.path.join(HERE, "..", "..", "build", "release", "src", "app",
                                                        "tardigo-relay"))
    parser.add_argument("--requests", type=int, default=200)
    args = parser.parse_args()
    lockout.RELAY = args.relay
    browser = lockout.find_browser()
    if browser is None:
        sys.exit("chromium-headless-shell is not installed (scripts/setup installs it)")
    print(f"{'page':<22}{'requests':>9}{'median ms':>11}{'p99 ms':>8}{'max ms':>8}{'>100 ms':>9}{'page got':>10}")
    for name, repeat in (("holds (one round)", 0), ("churns (every 100 ms)", 100)):
        times, answered = measure(browser, repeat, args.requests)
        ms = sorted(t * 1000 for t in times)
        p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
        slow = sum(1 for t in ms if t > 100)
        print(f"{name:<22}{len(ms):>9}{statistics.median(ms):>11.1f}{p99:>8.1f}{ms[-1]:>8.1f}{slow:>9}{answered:>10}")


if __name__ == "__main__":
    main()

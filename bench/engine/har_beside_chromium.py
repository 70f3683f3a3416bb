#!/usr/bin/env python3
"""Tardigo's HAR beside what Chromium itself saw: headless Chromium loads the
page of 31 files of page_load.py (one HTML file and 30 images of 20 KiB)
through tardigo-relay --proxy --profile "Regular 3G" --har FILE, while it
records its own Network events over the DevTools protocol
(requestWillBeSent, responseReceived, loadingFinished). The two must hold the
same requests (the same count, the same URLs), and each entry's first-byte and
last-byte times must lie within 5 ms plus one packet's line time of
Chromium's: its response headers' arrival and its loadingFinished.

Usage: har_beside_chromium.py [--relay PATH] [--runs N]
       (the relay is build/release/src/app/tardigo-relay of this checkout by default)"""
import argparse
import datetime
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from devtools_pipe import Browser
from page_load import PROFILES, make_site, serve

HERE = os.path.dirname(os.path.abspath(__file__))
PROFILE = "Regular 3G"
PACKET = 1500


def har_times(entry):
    """Wall seconds of an entry's first and last byte at the client."""
    start = datetime.datetime.fromisoformat(entry["startedDateTime"].replace("Z", "+00:00")).timestamp()
    t = entry["timings"]
    before = sum(max(t.get(k, 0), 0) for k in ("blocked", "dns", "connect", "send", "wait"))
    return start + before / 1000.0, start + (before + t["receive"]) / 1000.0


def chromium_times(relay_port, url):
    """Per URL: Chromium's wall seconds of the response headers' arrival and of
    loadingFinished, from its own Network events."""
    flags = [f"--proxy-server=http://127.0.0.1:{relay_port}", "--proxy-bypass-list=<-loopback>"]
    seen = {}
    with Browser(flags) as browser:
        session = browser.open_page()
        browser.call("Network.setCacheDisabled", {"cacheDisabled": True}, session)
        offset = []  # wall seconds minus the events' monotonic seconds

        def note(m):
            method, p = m.get("method"), m.get("params", {})
            if method == "Network.requestWillBeSent":
                offset.append(p["wallTime"] - p["timestamp"])
                seen[p["requestId"]] = {"url": p["request"]["url"]}
            elif method == "Network.responseReceived" and p["requestId"] in seen:
                timing = p["response"].get("timing") or {}
                first = timing.get("receiveHeadersStart", timing.get("receiveHeadersEnd"))
                if first is not None and first >= 0:
                    seen[p["requestId"]]["first"] = timing["requestTime"] + first / 1000.0
            elif method == "Network.loadingFinished" and p["requestId"] in seen:
                seen[p["requestId"]]["last"] = p["timestamp"]
            return False

        browser.send("Page.navigate", {"url": url}, session)
        deadline = time.monotonic() + 120
        loaded = False
        while time.monotonic() < deadline:
            m = browser.receive(lambda m: True, deadline)
            if m is None:
                break
            note(m)
            loaded = loaded or m.get("method") == "Page.loadEventFired"
            if loaded and all("last" in r for r in seen.values()):
                break
        shift = sum(offset) / len(offset)
    return {r["url"]: (r.get("first", float("nan")) + shift, r.get("last", float("nan")) + shift)
            for r in seen.values()}


def run(relay, folder, port):
    har_file = os.path.join(folder, "record.har")
    proc = subprocess.Popen([relay, "--proxy", "--listen", "0", "--profile", PROFILE, "--har", har_file],
                            stdout=subprocess.PIPE, text=True)
    relay_port = int(proc.stdout.readline().split()[3].rstrip(","))
    try:
        seen = chromium_times(relay_port, f"http://127.0.0.1:{port}/index.html")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    with open(har_file) as f:
        entries = json.load(f)["log"]["entries"]
    return seen, entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", default=os.path.join(HERE, "../../build/release/src/app/tardigo-relay"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    relay = os.path.abspath(args.relay)
    folder = tempfile.mkdtemp(prefix="har-site-")
    make_site(folder)
    server, port = serve(folder, "127.0.0.1")
    down = PROFILES[PROFILE][0]
    tolerance = 0.005 + PACKET / down
    print(f"page: 31 files from 127.0.0.1 through tardigo-relay --proxy at {PROFILE}; "
          f"bound 5 ms + one packet ({PACKET} B at {down} B/s) = {tolerance * 1000:.1f} ms")
    worst_all = 0.0
    ok = True
    for run_no in range(args.runs):
        seen, entries = run(relay, folder, port)
        ours = {e["request"]["url"]: har_times(e) for e in entries}
        same = sorted(ours) == sorted(seen)
        first_d = [abs(ours[u][0] - seen[u][0]) for u in seen if u in ours]
        last_d = [abs(ours[u][1] - seen[u][1]) for u in seen if u in ours]
        worst = max(first_d + last_d)
        worst_all = max(worst_all, worst)
        mean = lambda v: sum(v) / len(v) * 1000
        print(f"run {run_no + 1}: Chromium {len(seen)} requests, Tardigo {len(entries)} entries, same URLs {same}; "
              f"first byte |d| mean {mean(first_d):.2f} ms max {max(first_d) * 1000:.2f} ms; "
              f"last byte |d| mean {mean(last_d):.2f} ms max {max(last_d) * 1000:.2f} ms")
        if not same:
            print("  only Chromium:", sorted(set(seen) - set(ours)), " only Tardigo:", sorted(set(ours) - set(seen)))
        ok = ok and same and worst <= tolerance
    server.shutdown()
    print(f"worst difference {worst_all * 1000:.2f} ms, bound {tolerance * 1000:.1f} ms: {'holds' if ok else 'FAILS'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Loads a page of one HTML file and 30 resources with headless Chromium through
tardigo-relay at line profiles, and compares the load time with what the line
model predicts.

Usage: page_load.py RELAY [PROFILE ...]   (default: "Regular 3G" "Good 3G")

The model: the HTML costs the opening round trip of its connection, the round
trip of its request, its request bytes over the upload and its bytes over the
download; the resources then need the opening round trip of the further
connections (Chromium opens up to six per host) and one request round trip that
no transfer hides (the last), and all their bytes over the download. Bytes are
counted as they cross the relay (headers included)."""
import http.server
import os
import random
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

RESOURCES = 30
RESOURCE_SIZE = 20 * 1024
PROFILES = {  # down and up bytes per second, round trip ms; as tardigo-relay --list-profiles
    "Regular 3G": (96000, 32000, 100),
    "Good 3G": (196608, 96000, 40),
}


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as a real server

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def make_site(folder):
    rnd = random.Random(1)
    images = "\n".join(f'<img src="r{i:02d}.png" width="8" height="8">' for i in range(RESOURCES))
    script = ("<script>addEventListener('load', () => {"
              "const n = performance.getEntriesByType('navigation')[0];"
              "document.getElementById('t').textContent = 'LOAD=' + n.loadEventStart.toFixed(1);});</script>")
    filler = "<p>" + " ".join("word%d" % rnd.randrange(10000) for _ in range(1500)) + "</p>"
    html = f"<!doctype html><html><head><title>bench</title>{script}</head><body><div id='t'></div>{images}{filler}</body></html>"
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(html)
    for i in range(RESOURCES):
        with open(os.path.join(folder, f"r{i:02d}.png"), "wb") as f:
            f.write(bytes(rnd.randrange(256) for _ in range(RESOURCE_SIZE)))
    with open(os.path.join(folder, "favicon.ico"), "wb") as f:
        f.write(b"\0" * 318)
    return len(html.encode())


def load(port):
    profile_dir = tempfile.mkdtemp(prefix="pl-chrome-")
    out = subprocess.run(
        ["chromium-headless-shell", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile_dir,
 "--disk-cache-size=1", "--dump-dom", f"http://127.0.0.1:{port}/index.html"],
        capture_output=True, text=True, timeout=120).stdout
    marker = '<div id="t">LOAD='
    start = out.find(marker)
    if start < 0:
        raise RuntimeError("no load time in the page: " + out[:300])
    start += len(marker)
    return float(out[start:out.find("<", start)]) / 1000.0


def start_relay(relay, target, extra):
    proc = subprocess.Popen([relay, "--listen", "0", "--port", str(target), "--no-vhost"] + extra,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    return proc, int(line.split()[3].rstrip(",")), line.strip()


def main():
    relay = os.path.abspath(sys.argv[1])
    profiles = sys.argv[2:] or list(PROFILES)
    folder = tempfile.mkdtemp(prefix="pl-site-")
    html_bytes = make_site(folder)
    os.chdir(folder)
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    direct = min(load(port) for _ in range(2))
    print(f"page: HTML {html_bytes} bytes + {RESOURCES} x {RESOURCE_SIZE} bytes; direct load {direct:.3f} s")
    for name in profiles:
        down, up, rtt = PROFILES[name]
        proc, relay_port, line = start_relay(relay, port, ["--profile", name])
        try:
            seconds = load(relay_port)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        # The page's bytes plus about 250 bytes of answer headers and 450 of
        # request headers each (the favicon's request included).
        down_bytes = html_bytes + RESOURCES * RESOURCE_SIZE + (RESOURCES + 2) * 250
        up_bytes = (RESOURCES + 2) * 450
        l = rtt / 1000.0
        model = 2 * l + 450 / up + html_bytes / down + l + l + (down_bytes - html_bytes) / down
        print(f"{name:11s} load {seconds:6.3f} s   model {model:6.3f} s   ratio {seconds / model:5.3f}   "
              f"(direct load {direct:.3f} s; all requests over the upload alone {up_bytes / up:.2f} s)")
    server.shutdown()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Loads a page of one HTML file and 30 resources with headless Chromium through
tardigo-relay at line profiles, and compares the load time with what the line
model predicts. With --modes, the same page with its resources split over two
hosts (127.0.0.1 and 127.0.0.2) loads at Regular 3G through a mapping (one
relay per host), through the proxy over http and over https, and without a
relay under Chromium's own network emulation (DevTools protocol) at the same
figures.

With --loss, the page loads at Regular 3G with each share of its packets lost
(in percent), once for each of three seeds, beside the clean line's load; with
--trace, at Regular 3G's round trip and upload with each recorded download
(examples/traces), from the trace's start.

Usage: page_load.py RELAY [PROFILE ...]   (default: "Regular 3G" "Good 3G")
       page_load.py RELAY --modes
       page_load.py RELAY --loss PERCENT ...
       page_load.py RELAY --trace FILE ...

The model: the HTML costs the opening round trip of its connection, the round
trip of its request, its request bytes over the upload and its bytes over the
download; the resources then need the opening round trip of the further
connections (Chromium opens up to six per host) and one request round trip that
no transfer hides (the last), and all their bytes over the download. Bytes are
counted as they cross the relay (headers included)."""
import functools
import http.server
import os
import random
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

from devtools_pipe import Browser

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


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(rnd):
    """A real 8x8 image of RESOURCE_SIZE bytes: its bulk is a private chunk
    before the pixels, so a browser reads it whole (bytes that are no image
    would be given up at their first packet)."""
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 0, 0, 0, 0))
    tail = png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes(8) for _ in range(8)))) + png_chunk(b"IEND", b"")
    filler = RESOURCE_SIZE - len(head) - len(tail) - 12
    return head + png_chunk(b"raNd", bytes(rnd.randrange(256) for _ in range(filler))) + tail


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
            f.write(png(rnd))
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


def write_page(folder, name, second_host):
    """index-like page whose second half of resources comes from second_host (a base URL)."""
    images = "\n".join(
        f'<img src="{"" if i < RESOURCES // 2 else second_host}r{i:02d}.png" width="8" height="8">'
        for i in range(RESOURCES))
    with open(os.path.join(folder, "index.html")) as f:
        html = f.read()
    start = html.find("<img")
    end = html.rfind(">", 0, html.find("<p>")) + 1
    with open(os.path.join(folder, name), "w") as f:
        f.write(html[:start] + images + html[end:])


def serve(folder, host, context=None, handler=Handler):
    server = Server((host, 0), functools.partial(handler, directory=folder))
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def chromium(url, extra):
    profile_dir = tempfile.mkdtemp(prefix="pl-chrome-")
    return ["chromium-headless-shell", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile_dir,
            "--disk-cache-size=1", "--ignore-certificate-errors"] + extra + [url]


def load_page(url, extra):
    out = subprocess.run(chromium(url, ["--dump-dom"] + extra), capture_output=True, text=True, timeout=180).stdout
    marker = '<div id="t">LOAD='
    start = out.find(marker)
    if start < 0:
        raise RuntimeError("no load time in the page: " + out[:300])
    start += len(marker)
    return float(out[start:out.find("<", start)]) / 1000.0


def load_emulated(url, down, up, rtt):
    """The page in Chromium without a relay, under its own network emulation."""
    with Browser([]) as browser:
        session = browser.open_page()
        browser.call("Network.emulateNetworkConditions",
                     {"offline": False, "latency": rtt, "downloadThroughput": down, "uploadThroughput": up}, session)
        browser.send("Page.navigate", {"url": url}, session)
        browser.receive(lambda m: m.get("method") == "Page.loadEventFired")
        return browser.evaluate("performance.getEntriesByType('navigation')[0].loadEventStart", session) / 1000.0


def start_proxy(relay, extra):
    proc = subprocess.Popen([relay, "--proxy", "--listen", "0"] + extra, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    return proc, int(line.split()[3].rstrip(","))


def modes(relay):
    name = "Regular 3G"
    down, up, rtt = PROFILES[name]
    folder = tempfile.mkdtemp(prefix="pl-site-")
    html_bytes = make_site(folder)
    os.chdir(folder)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                    "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain("cert.pem", "key.pem")
    one, one_port = serve(folder, "127.0.0.1")
    two, two_port = serve(folder, "127.0.0.2")
    sone, sone_port = serve(folder, "127.0.0.1", context)
    stwo, stwo_port = serve(folder, "127.0.0.2", context)
    down_bytes = html_bytes + RESOURCES * RESOURCE_SIZE + (RESOURCES + 2) * 250
    l = rtt / 1000.0
    # As above, with each host's first connection opened at the same time;
    # TLS adds one round trip to each connection's opening.
    model = 2 * l + 450 / up + html_bytes / down + l + l + (down_bytes - html_bytes) / down
    print(f"page: HTML {html_bytes} bytes + {RESOURCES} x {RESOURCE_SIZE} bytes from two hosts, at {name}; "
          f"line model {model:.3f} s (https {model + 2 * l:.3f} s)")
    results = []
    # A mapping per host.
    # Two relays are two lines: each host's bytes go over a line of their own.
    relays = [start_relay(relay, p, ["--host", h, "--profile", name]) for h, p in
              (("127.0.0.1", one_port), ("127.0.0.2", two_port))]
    try:
        write_page(folder, "mapping.html", f"http://127.0.0.1:{relays[1][1]}/")
        half = (down_bytes - html_bytes) / 2
        results.append(("mapping (one per host)", load_page(f"http://127.0.0.1:{relays[0][1]}/mapping.html", []),
                        model - half / down))
    finally:
        for proc, _, _ in relays:
            proc.terminate()
            proc.wait(timeout=30)
    proxy_flags = lambda port: [f"--proxy-server=http://127.0.0.1:{port}", "--proxy-bypass-list=<-loopback>"]
    for scheme, first, second in (("http", one_port, two_port), ("https", sone_port, stwo_port)):
        proc, port = start_proxy(relay, ["--profile", name])
        try:
            page = f"proxy-{scheme}.html"
            write_page(folder, page, f"{scheme}://127.0.0.2:{second}/")
            seconds = load_page(f"{scheme}://127.0.0.1:{first}/{page}", proxy_flags(port))
            results.append((f"proxy ({scheme})", seconds, model + (2 * l if scheme == "https" else 0)))
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    write_page(folder, "direct.html", f"http://127.0.0.2:{two_port}/")
    results.append(("DevTools emulation", load_emulated(f"http://127.0.0.1:{one_port}/direct.html", down, up, rtt),
                    model))
    for label, seconds, expected in results:
        print(f"{label:24s} load {seconds:6.3f} s   model {expected:6.3f} s   ratio {seconds / expected:5.3f}")
    for server in (one, two, sone, stwo):
        server.shutdown()


def lossy(relay, percents, traces=()):
    folder = tempfile.mkdtemp(prefix="pl-site-")
    make_site(folder)
    os.chdir(folder)
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    def load_at(extra):
        proc, relay_port, _ = start_relay(relay, port, ["--profile", "Regular 3G"] + extra)
        try:
            return load(relay_port)
        finally:
            proc.terminate()
            proc.wait(timeout=30)

    clean = min(load_at([]) for _ in range(2))
    print(f"Regular 3G, no loss: load {clean:6.3f} s")
    for trace in traces:
        seconds = [load_at(["--down-trace", os.path.abspath(trace)]) for _ in range(2)]
        print(f"Regular 3G's round trip and upload, download as in {os.path.basename(trace)}: loads " +
              ", ".join(f"{x:6.3f}" for x in seconds) + " s")
    for p in percents:
        loads = [load_at(["--loss", p, "--seed", str(seed)]) for seed in (1, 2, 3)]
        print(f"Regular 3G, {p:>4s} % loss: loads " + ", ".join(f"{x:6.3f}" for x in loads) +
              f" s (seeds 1 to 3), mean {sum(loads) / len(loads):6.3f} s, {sum(loads) / len(loads) / clean:5.3f} x clean")
    server.shutdown()


def main():
    relay = os.path.abspath(sys.argv[1])
    if sys.argv[2:] == ["--modes"]:
        modes(relay)
        return
    if sys.argv[2:3] == ["--loss"]:
        lossy(relay, sys.argv[3:])
        return
    if sys.argv[2:3] == ["--trace"]:
        lossy(relay, [], [os.path.abspath(t) for t in sys.argv[3:]])
        return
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

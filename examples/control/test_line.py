"""A test suite that scripts Tardigo's line through its control API.

Starts a small web server and tardigo-relay in front of it with --control,
then changes the line of an open download: a drop to a slower rate, a dead
link for a second, a download cut off after a number of bytes.

    TARDIGO_RELAY=build/release/src/app/tardigo-relay python3 -m pytest examples/control
"""
import http.server
import os
import re
import socket
import subprocess
import threading
import time

import pytest
import requests

RELAY = os.environ.get("TARDIGO_RELAY", "tardigo-relay")
SIZE = 128 * 1024
JSON = {"Content-Type": "application/json"}


class Files(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = bytes(i % 251 for i in range(SIZE))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def relay():
    """The relay's port and its control API's address."""
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    proc = subprocess.Popen([RELAY, "--listen", "0", "--port", str(site.server_port), "--control", "0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r"Listening on port (\d+)", proc.stdout.readline()).group(1))
        api = re.search(r"(http://127\.0\.0\.1:\d+)/", proc.stdout.readline()).group(1)
        yield port, api
    finally:
        proc.terminate()
        proc.wait(10)
        site.shutdown()


def put_line(api, **fields):
    answer = requests.put(api + "/line", json=fields, timeout=5)
    assert answer.status_code == 200, answer.text
    return answer.json()


def test_a_profile_sets_the_line_and_fields_override_it(relay):
    _, api = relay
    line = put_line(api, profile="Regular 3G", latency_ms=250)
    assert line["profile"] is None  # no longer the profile's figures
    assert (line["down"], line["up"], line["latency_ms"]) == (96000, 32000, 250)
    assert put_line(api, latency_ms=100)["profile"] == "Regular 3G"


def test_a_download_drops_to_a_slower_line_and_survives_a_dead_link(relay):
    port, api = relay
    put_line(api, down="1Mbit")
    start = time.monotonic()
    with requests.get(f"http://127.0.0.1:{port}/file", stream=True, timeout=30) as answer:
        body = answer.raw.read(16 * 1024)
        put_line(api, down="256kbit", offline=True)  # the train enters a tunnel
        time.sleep(1)
        put_line(api, offline=False)
        body += answer.raw.read()
    assert body == bytes(i % 251 for i in range(SIZE))  # nothing lost
    # What was on its way came at the old rate; the rest, at least half the file,
    # takes two seconds at 256 kbit/s, and the tunnel one more.
    assert time.monotonic() - start > 3


def test_a_byte_limit_cuts_the_download(relay):
    port, api = relay
    put_line(api, limit_bytes=1000)
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.sendall(b"GET /file HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while chunk := client.recv(65536):
            got += chunk
    assert len(got) == 1000


def test_web_pages_cannot_change_the_line(relay):
    _, api = relay
    before = requests.get(api + "/line", timeout=5).json()
    refused = requests.put(api + "/line", json={"offline": True}, headers={"Origin": "http://example.com"}, timeout=5)
    assert refused.status_code == 403
    assert requests.put(api + "/line", data='{"offline": true}', timeout=5).status_code == 415
    assert requests.get(api + "/line", timeout=5).json() == before


def test_bad_values_are_refused_with_the_command_lines_words(relay):
    _, api = relay
    answer = requests.put(api + "/line", json={"latency_ms": 70000}, timeout=5)
    assert answer.status_code == 400
    assert answer.json()["error"] == "latency_ms: must be 0 to 60000 milliseconds"

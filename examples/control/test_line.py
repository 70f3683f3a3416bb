"""A test suite that scripts Tardigo's line through its control API, with the
client of tardigo_control.py beside it.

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

from tardigo_control import TardigoControl, TardigoError

RELAY = os.environ.get("TARDIGO_RELAY", "tardigo-relay")
SIZE = 128 * 1024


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
    """The relay's port and its control API's client."""
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    proc = subprocess.Popen([RELAY, "--listen", "0", "--port", str(site.server_port), "--control", "0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r"Listening on port (\d+)", proc.stdout.readline()).group(1))
        api = re.search(r"(http://127\.0\.0\.1:\d+)/", proc.stdout.readline()).group(1)
        with TardigoControl(api) as control:
            yield port, control
    finally:
        proc.terminate()
        proc.wait(10)
        site.shutdown()


def test_a_profile_sets_the_line_and_fields_override_it(relay):
    _, control = relay
    line = control.set_line(profile="Regular 3G", latency_ms=250)
    assert line["profile"] is None  # no longer the profile's figures
    assert (line["down"], line["up"], line["latency_ms"]) == (96000, 32000, 250)
    assert control.set_line(latency_ms=100)["profile"] == "Regular 3G"


def test_a_download_drops_to_a_slower_line_and_survives_a_dead_link(relay):
    port, control = relay
    control.set_line(down="1Mbit")
    start = time.monotonic()
    with requests.get(f"http://127.0.0.1:{port}/file", stream=True, timeout=30) as answer:
        body = answer.raw.read(16 * 1024)
        control.set_line(down="256kbit")
        with control.offline():  # the train enters a tunnel
            time.sleep(1)
        body += answer.raw.read()
    assert body == bytes(i % 251 for i in range(SIZE))  # nothing lost
    # What was on its way came at the old rate; the rest, at least half the file,
    # takes two seconds at 256 kbit/s, and the tunnel one more.
    assert time.monotonic() - start > 3


def test_a_byte_limit_cuts_the_download(relay):
    port, control = relay
    control.set_line(limit_bytes=1000)
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.sendall(b"GET /file HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while chunk := client.recv(65536):
            got += chunk
    assert len(got) == 1000


def test_connections_are_listed_closed_and_reset(relay):
    port, control = relay
    control.set_line(down="16KB")  # the downloads stay open for a while
    first, second = socket.create_connection(("127.0.0.1", port)), socket.create_connection(("127.0.0.1", port))
    with first, second:
        for client in (first, second):
            client.sendall(b"GET /file HTTP/1.1\r\nHost: x\r\n\r\n")
            assert client.recv(1)
        listed = control.connections()
        assert len(listed) == 2
        assert all(c["target"] == listed[0]["target"] and c["received"] > 0 for c in listed)
        ours = next(c for c in listed if c["client"] == "127.0.0.1:%d" % first.getsockname()[1])
        control.close_connection(ours["id"])  # a DELETE without a body, so without a type
        with pytest.raises(TardigoError) as refused:
            control.close_connection(ours["id"])
        assert refused.value.status == 404
        assert control.reset_connections() == 1
        with pytest.raises(ConnectionResetError):
            while second.recv(65536):
                pass
    assert control.stats()["connections_opened"] == 2


def test_the_index_says_which_way_received_and_sent_go(relay):
    _, control = relay
    index = control.index()
    assert {"method": "GET", "path": "/line"} in [{k: r[k] for k in ("method", "path")} for r in index["routes"]]
    assert set(index["fields"]["line"]) == set(control.line())
    assert "from the target" in index["directions"]["received"]


def test_web_pages_cannot_change_the_line(relay):
    _, control = relay
    api = control.api
    before = requests.get(api + "/line", timeout=5).json()
    refused = requests.put(api + "/line", json={"offline": True}, headers={"Origin": "http://example.com"}, timeout=5)
    assert refused.status_code == 403
    assert requests.put(api + "/line", data='{"offline": true}', timeout=5).status_code == 415
    assert requests.get(api + "/line", timeout=5).json() == before


def test_bad_values_are_refused_with_the_command_lines_words(relay):
    _, control = relay
    with pytest.raises(TardigoError) as refused:
        control.set_line(latency_ms=70000)
    assert refused.value.status == 400
    assert refused.value.message == "latency_ms: must be 0 to 60000 milliseconds"

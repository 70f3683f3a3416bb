"""A web page that tries to lock a test suite out of the control API.

Headless Chromium loads a page that fetches the control port by every
loopback spelling and by names under localhost (each one a pool of its own
in the browser), loads it in frames and images over and over, and so keeps
dozens of connections to the port open at once. Beside it, the test suite's
own requests must still be answered.

    TARDIGO_RELAY=build/release/src/app/tardigo-relay python3 -m pytest tests/app/control_lockout_test.py
"""
import ctypes
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

import pytest
import requests


def ends_with_us():
    """In the child before it runs: it is killed when this test's process ends, however that ends."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

RELAY = os.environ.get("TARDIGO_RELAY", "tardigo-relay")
BROWSERS = ("chromium-headless-shell", "/usr/lib/chromium/chromium-headless-shell")

# Every loopback spelling and names under localhost, which Chromium resolves
# to the loopback addresses itself, each a pool of six connections in the
# browser: a burst of fetches fills them all, and frames and images load
# from further names. Connections that the server keeps open after its
# answer stay idle in the browser's pools for minutes. With a repeat (ms),
# it all comes again that often, which churns connections instead.
PAGE = """<!doctype html><title>lock-out</title><body><script>
const port = %(port)d;
const names = ['127.0.0.1', 'localhost', '[::1]'];
for (let i = 0; i < %(names)d; i++) names.push('n' + i + '.localhost');
let answered = 0;
const done = () => answered++;
function burst() {
  for (const name of names)
    for (let k = 0; k < 6; k++)
      fetch('http://' + name + ':' + port + '/connections?' + Math.random(), {mode: 'no-cors', cache: 'no-store'})
        .then(done, done);
}
burst();
if (%(repeat)d) setInterval(burst, %(repeat)d);
const frames = [];
for (let i = 0; i < %(frames)d; i++) {
  const frame = document.createElement('iframe');
  frame.onload = done;
  document.body.appendChild(frame);
  const image = new Image();
  image.onerror = image.onload = done;
  frames.push([frame, image, 'http://f' + i + '.localhost:' + port + '/stats?']);
}
const reload = () => { for (const [frame, image, url] of frames) { frame.src = url + Math.random(); image.src = url + 'i' + Math.random(); } };
reload();
if (%(repeat)d) setInterval(reload, %(repeat)d);
setInterval(() => fetch('/progress?answered=' + answered).catch(() => {}), 100);
</script>
"""


# Debian's chromium-headless-shell is a shell script that starts this one without exec: the browser itself,
# which the test must be able to end, is a child of the script.
DEBIAN_BROWSER = "/usr/lib/chromium/chromium-headless-shell"


def find_browser():
    if os.access(DEBIAN_BROWSER, os.X_OK):
        return DEBIAN_BROWSER
    for name in BROWSERS:
        found = shutil.which(name)
        if found:
            return found
    return None


class Page(http.server.BaseHTTPRequestHandler):
    answered = 0

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/progress":
            Page.answered = max(Page.answered, int(urllib.parse.parse_qs(url.query)["answered"][0]))
            body = b""
        else:
            body = (PAGE % self.server.figures).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_relay():
    """The relay, and its control API's port."""
    proc = subprocess.Popen([RELAY, "--listen", "0", "--port", "9", "--control", "0"], stdout=subprocess.PIPE,
                            text=True, preexec_fn=ends_with_us)
    proc.stdout.readline()
    control = int(re.search(r"http://127\.0\.0\.1:(\d+)/", proc.stdout.readline()).group(1))
    return proc, control


class Attack:
    """The relay and, in headless Chromium, the page against its control port."""

    def __init__(self, browser, names=12, frames=30, repeat=0):
        self.relay, self.control = start_relay()
        self.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        self.site.figures = {"port": self.control, "names": names, "frames": frames, "repeat": repeat}
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        Page.answered = 0
        self.profile = tempfile.TemporaryDirectory(prefix="lockout-chrome-", ignore_cleanup_errors=True)
        self.browser = subprocess.Popen(
            [browser, "--no-sandbox", "--disable-gpu", "--user-data-dir=" + self.profile.name,
             f"http://127.0.0.1:{self.site.server_port}/"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=ends_with_us, start_new_session=True)

    def wait_until_hammering(self, answered, limit=60):
        deadline = time.monotonic() + limit
        while Page.answered < answered:
            assert time.monotonic() < deadline, f"the page got only {Page.answered} answers"
            assert self.browser.poll() is None, "the browser ended"
            time.sleep(0.05)

    def close(self):
        # The whole group: a browser started through a script is the script's child, and a page left running
        # keeps knocking on loopback ports, which other tests' servers may have by then.
        os.killpg(self.browser.pid, signal.SIGTERM)
        try:
            self.browser.wait(10)
        finally:
            os.killpg(self.browser.pid, signal.SIGKILL)
        self.relay.terminate()
        self.relay.wait(10)
        self.site.shutdown()
        self.profile.cleanup()


def timed_stats(port):
    """One request on a connection of its own, as curl sends it; its time in seconds."""
    start = time.monotonic()
    answer = requests.get(f"http://127.0.0.1:{port}/stats", timeout=10)  # a hang bound only
    assert answer.status_code == 200, answer.text
    assert "received" in answer.json()
    return time.monotonic() - start


@pytest.fixture
def attack():
    browser = find_browser()
    if browser is None:
        pytest.skip("chromium-headless-shell is not installed (scripts/setup installs it)")
    attack = Attack(browser)
    yield attack
    attack.close()


def test_a_test_suites_requests_are_answered_beside_a_page_that_holds_the_port(attack):
    attack.wait_until_hammering(60)
    # Each on a connection of its own, as curl makes it, while the page's stay in its pools.
    for _ in range(20):
        timed_stats(attack.control)
        time.sleep(0.1)


def test_a_kept_connection_of_the_test_suite_is_served_too(attack):
    attack.wait_until_hammering(60)
    with requests.Session() as session:
        for _ in range(20):
            answer = session.get(f"http://127.0.0.1:{attack.control}/line", timeout=10)  # a hang bound only
            assert answer.status_code == 200
            time.sleep(0.1)

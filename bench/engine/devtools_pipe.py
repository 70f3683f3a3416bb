"""Headless Chromium driven over the DevTools protocol on a pipe: the browser
reads NUL-terminated JSON commands on fd 3 and writes its answers and events
on fd 4 (--remote-debugging-pipe), so no websocket client is needed."""
import json
import os
import select
import subprocess
import tempfile
import time


class Browser:
    def __init__(self, flags, width=800, height=600, program="chromium-headless-shell"):
        """program may be a browser with windows (/usr/bin/chromium), for a
        screen grab of what its user would see."""
        to_browser_r, self.to_browser = os.pipe()
        from_browser, from_browser_w = os.pipe()
        self.profile = tempfile.TemporaryDirectory(prefix="devtools-chrome-", ignore_cleanup_errors=True)
        command = [program, "--no-sandbox", "--disable-gpu", "--user-data-dir=" + self.profile.name,
                   "--disk-cache-size=1", f"--window-size={width},{height}", "--remote-debugging-pipe"] + flags
        self.proc = subprocess.Popen(command + ["about:blank"], pass_fds=(3, 4, to_browser_r, from_browser_w),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=lambda: (os.dup2(to_browser_r, 3), os.dup2(from_browser_w, 4)))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.from_browser = from_browser
        self.pending = b""
        self.next_id = 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def receive(self, until, deadline=None):
        """The first message for which until() is true; None once the
        deadline (time.monotonic()) has passed. Every message on the way is
        shown to until(), so it may note events as they go by."""
        while True:
            while b"\0" not in self.pending:
                wait = None if deadline is None else deadline - time.monotonic()
                if wait is not None and wait <= 0:
                    return None
                if not select.select([self.from_browser], [], [], wait)[0]:
                    return None
                chunk = os.read(self.from_browser, 65536)
                if not chunk:
                    raise RuntimeError("the browser went away")
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            message = json.loads(raw)
            if until(message):
                return message

    def call(self, method, params=None, session=None, timeout=None):
        done = self.send(method, params, session)
        answer = self.receive(lambda m: m.get("id") == done, None if timeout is None else time.monotonic() + timeout)
        if answer is None:
            raise TimeoutError(f"{method}: no answer within {timeout:g} s")
        if "error" in answer:
            raise RuntimeError(f"{method}: {answer['error']}")
        return answer["result"]

    def open_page(self):
        """The browser's tab (a window's own, so that a screen grab shows it)
        with the Page and Network domains on; its session."""
        deadline = time.monotonic() + 30
        while True:
            pages = [t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]
            if pages:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the browser opened no tab")
            time.sleep(0.1)
        session = self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        for method in ("Network.enable", "Page.enable"):
            self.call(method, session=session)
        return session

    def evaluate(self, expression, session):
        return self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                         session)["result"].get("value")

    def close(self):
        # Closed over the pipe, the browser ends its helper processes too.
        try:
            self.send("Browser.close")
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.profile.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

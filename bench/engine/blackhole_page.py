#!/usr/bin/env python3
"""What a page shows when a third-party script's host never answers: headless
Chromium loads a page from 127.0.0.2 (a heading, text, a stylesheet, an image)
whose <head> loads widget.js from a "third party" on 127.0.0.3, through
tardigo-relay --proxy at Regular 3G. Each variant of the script tag (plain,
which blocks the parser, and async) loads once with the third party answering
and once with the rule 127.0.0.3=blackhole; the table gives DOMContentLoaded,
the first contentful paint and the load event (none within the cap when it
never comes), whether the heading and the image were there and whether the
widget ran, and the screenshots go to SHOTS as RULE-VARIANT.png. While the
parser waits in <head>, headless Chromium has no frame to capture ("no
frame"); --window grabs the screen of /usr/bin/chromium with its window
instead, which shows the blank page and the spinner.

Usage: blackhole_page.py SHOTS [--relay PATH] [--cap SECONDS] [--action ACTION]
       xvfb-run -a -s "-screen 0 1024x768x24" blackhole_page.py --window SHOTS
       (--action block compares a host that refuses at once; the relay is
       build/release/src/app/tardigo-relay of this checkout by default)"""
import argparse
import base64
import os
import random
import struct
import subprocess
import tempfile
import time
import zlib

from devtools_pipe import Browser
from page_load import Handler, png_chunk, serve, start_proxy

PROFILE = "Regular 3G"
THIRD_PARTY = "127.0.0.3"
VARIANTS = {"sync": "", "async": " async"}
WIDTH, HEIGHT = 800, 500

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>The Tardigrade Gazette</title>
<link rel="stylesheet" href="site.css">
<script{attribute} src="http://{third_party}/widget.js"></script>
</head><body>
<h1>The Tardigrade Gazette</h1>
<p class="lead">Water bears survive the vacuum of space, and now a slow line too.</p>
<img src="photo.png" width="320" height="120" alt="A field under a blue sky">
{text}
</body></html>
"""

CSS = """body { font-family: sans-serif; margin: 24px 40px; background: #fdfaf3; color: #222; }
h1 { color: #8a2d1c; font-family: serif; font-size: 34px; margin: 0 0 8px; border-bottom: 3px double #8a2d1c; }
.lead { font-size: 18px; font-style: italic; }
img { float: right; margin: 0 0 12px 16px; border: 1px solid #999; }
#widget { background: #ffe066; border: 2px solid #c90; padding: 6px 10px; margin-bottom: 10px; font-weight: bold; }
"""

# Shows itself above the page's own content, as a consent banner or a chat
# button would; the comment stands for the bulk of a real library.
WIDGET = """(function () {
  function show() {
    var box = document.createElement("div");
    box.id = "widget";
    box.textContent = "Third-party widget (loaded from %s)";
    document.body.insertBefore(box, document.body.firstChild);
  }
  if (document.body) show(); else document.addEventListener("DOMContentLoaded", show);
})();
"""

# What the page got to, read from the page itself once the load event came or
# the cap passed; times in ms from the navigation's start.
STATE = """(() => {
  const n = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  const h = document.querySelector('h1');
  const img = document.querySelector('img');
  // The page's own files; a browser with windows asks for the favicon too.
  const own = performance.getEntriesByType('resource')
      .filter(r => r.name.startsWith(location.origin) && !r.name.endsWith('/favicon.ico'));
  return {
    dcl: n ? n.domContentLoadedEventStart : 0,
    load: n ? n.loadEventStart : 0,
    fcp: paint ? paint.startTime : 0,
    heading: h ? h.textContent : '',
    image: !!(img && img.complete && img.naturalWidth),
    widget: !!document.getElementById('widget'),
    own_done: own.length ? Math.max(...own.map(r => r.responseEnd)) : 0,
  };
})()"""


def photo():
    """A 320x120 field under a sky, padded to the 40 KB of a real photo with
    a private chunk before the pixels."""
    rows = []
    for y in range(120):
        row = bytearray([0])
        for x in range(320):
            if (x - 250) ** 2 + (y - 30) ** 2 < 300:
                row += bytes((255, 214, 60))
            elif y < 75 + (x // 40) % 3:
                row += bytes((90 + y, 150 + y, 235))
            else:
                row += bytes((40 + (x * 7 + y * 13) % 30, 120 + y // 2, 40))
        rows.append(bytes(row))
    head = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 320, 120, 8, 2, 0, 0, 0))
    pixels = png_chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + png_chunk(b"IEND", b"")
    filler = 40 * 1024 - len(head) - len(pixels) - 12
    return head + png_chunk(b"raNd", random.Random(1).randbytes(max(filler, 0))) + pixels


def make_site(folder, third_party):
    rnd = random.Random(2)
    words = ["water", "bear", "moss", "line", "slow", "packet", "round", "trip", "page", "script"]
    text = "\n".join("<p>" + " ".join(rnd.choice(words) for _ in range(90)) + ".</p>" for _ in range(6))
    for variant, attribute in VARIANTS.items():
        with open(os.path.join(folder, f"{variant}.html"), "w") as f:
            f.write(PAGE.format(attribute=attribute, third_party=third_party, text=text))
    with open(os.path.join(folder, "site.css"), "w") as f:
        f.write(CSS)
    with open(os.path.join(folder, "photo.png"), "wb") as f:
        f.write(photo())
    with open(os.path.join(folder, "widget.js"), "w") as f:
        f.write(WIDGET % THIRD_PARTY + "/*" + "x" * (30 * 1024) + "*/\n")
    with open(os.path.join(folder, "favicon.ico"), "wb") as f:
        f.write(b"\0" * 318)


class ThirdParty(Handler):
    """Counts the requests that reach the third party."""
    hits = 0

    def do_GET(self):
        ThirdParty.hits += 1
        super().do_GET()


def load(relay, url, rule, cap, shot, window):
    """Loads url in a fresh browser through a fresh proxy; the page's state,
    with the screenshot's file (None while the page has no frame to show)."""
    proc, port = start_proxy(relay, ["--profile", PROFILE] + (["--rule", rule] if rule else []))
    ThirdParty.hits = 0
    flags = [f"--proxy-server=http://127.0.0.1:{port}", "--proxy-bypass-list=<-loopback>"]
    if window:
        # A window at the screen's corner, and none of the browser's own
        # requests on the line.
        flags += ["--window-position=0,0", "--test-type", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--password-store=basic"]
    try:
        with Browser(flags, WIDTH, HEIGHT, "/usr/bin/chromium" if window else "chromium-headless-shell") as browser:
            session = browser.open_page()
            browser.send("Page.navigate", {"url": url}, session)
            fired = browser.receive(lambda m: m.get("method") == "Page.loadEventFired", time.monotonic() + cap)
            if fired:
                # The load event's handlers and the paint after them.
                browser.receive(lambda m: False, time.monotonic() + 0.5)
            state = browser.evaluate(STATE, session)
            state["shot"] = screenshot(browser, session, shot, window)
    finally:
        proc.terminate()
        proc.wait(timeout=30)
    state["hits"] = ThirdParty.hits
    return state


def screenshot(browser, session, shot, window):
    if window:
        subprocess.run(["import", "-window", "root", "-crop", f"{WIDTH}x{HEIGHT}+0+0", "+repage", shot], check=True)
        return shot
    try:
        # Until the parser has passed <head>, Chromium paints no frame and
        # the capture waits for one.
        picture = browser.call("Page.captureScreenshot", {"format": "png"}, session, timeout=10)["data"]
    except TimeoutError:
        return None
    with open(shot, "wb") as f:
        f.write(base64.b64decode(picture))
    return shot


def seconds(ms, base=None):
    if not ms:
        return "never"
    text = f"{ms / 1000:.2f} s"
    return text + (f" ({ms / base:.2f}x)" if base else "")


def main():
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description="A page whose third-party script host never answers.")
    parser.add_argument("shots", help="folder for the screenshots")
    parser.add_argument("--relay", default=os.path.join(checkout, "build/release/src/app/tardigo-relay"))
    parser.add_argument("--cap", type=float, default=60, help="seconds to wait for the load event (60)")
    parser.add_argument("--action", default="blackhole", help="the third party's rule action (blackhole)")
    parser.add_argument("--window", action="store_true",
                        help="grab the screen of /usr/bin/chromium with its window instead (needs X: xvfb-run)")
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    relay = os.path.abspath(args.relay)
    if not os.access(relay, os.X_OK):
        parser.error(f"no tardigo-relay at {relay} (build it, or give --relay)")
    with tempfile.TemporaryDirectory(prefix="blackhole-site-") as folder:
        third_party, third_port = serve(folder, THIRD_PARTY, handler=ThirdParty)
        make_site(folder, f"{THIRD_PARTY}:{third_port}")
        origin, origin_port = serve(folder, "127.0.0.2")
        sizes = {name: os.path.getsize(os.path.join(folder, name))
                 for name in ("sync.html", "site.css", "photo.png", "widget.js")}
        print(f"{PROFILE} through tardigo-relay --proxy; from 127.0.0.2 the page ({sizes['sync.html']} bytes), "
              f"site.css ({sizes['site.css']}) and photo.png ({sizes['photo.png']}); in <head> widget.js "
              f"({sizes['widget.js']}) from {THIRD_PARTY}; cap {args.cap:g} s")
        print(f"{'script':7s} {THIRD_PARTY:10s} {'DOMContentLoaded':18s} {'first paint':18s} {'load event':18s} "
              f"{'own files':18s} heading image widget reached screenshot")
        for variant in VARIANTS:
            url = f"http://127.0.0.2:{origin_port}/{variant}.html"
            base = None
            for rule in (None, f"{THIRD_PARTY}={args.action}"):
                name = args.action if rule else "answers"
                s = load(relay, url, rule, args.cap, os.path.join(args.shots, f"{name}-{variant}.png"), args.window)
                ratio = lambda key: base[key] if base and base[key] else None
                load_text = seconds(s["load"], ratio("load")) if s["load"] else f"none in {args.cap:g} s"
                print(f"{variant:7s} {name:10s} {seconds(s['dcl'], ratio('dcl')):18s} "
                      f"{seconds(s['fcp'], ratio('fcp')):18s} {load_text:18s} "
                      f"{seconds(s['own_done'], ratio('own_done')):18s} "
                      f"{'shown' if s['heading'] and s['fcp'] else 'in DOM' if s['heading'] else 'no':7s} "
                      f"{'yes' if s['image'] else 'no':5s} {'ran' if s['widget'] else 'no':6s} {s['hits']:<7d} "
                      f"{os.path.basename(s['shot']) if s['shot'] else 'no frame'}")
                base = base or s
        third_party.shutdown()
        origin.shutdown()


if __name__ == "__main__":
    main()

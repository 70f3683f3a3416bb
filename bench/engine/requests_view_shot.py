#!/usr/bin/env python3
"""The Requests window during a page load, for the README: Tardigo (the
window) as a proxy at Regular 3G with its Requests view on, the host rule
127.0.0.3=blackhole set through the control API, and headless Chromium
loading a page of 31 files from 127.0.0.2 whose async widget.js comes from
the black-holed 127.0.0.3. The window's settings live in a temporary home.

Usage: xvfb-run -a -s "-screen 0 1280x800x24" requests_view_shot.py OUT.png [--tardigo PATH]"""
import argparse
import json
import os
import subprocess
import tempfile
import time
import urllib.request

from devtools_pipe import Browser
from page_load import make_site, serve

HERE = os.path.dirname(os.path.abspath(__file__))
PROXY_PORT = 18381
CONTROL_PORT = 18389


def control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{CONTROL_PORT}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--tardigo", default=os.path.join(HERE, "../../build/release/src/app/Tardigo"))
    parser.add_argument("--seconds", type=float, default=6.0)
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="shot-home-")
    os.makedirs(os.path.join(home, ".config", "Quillora"))
    with open(os.path.join(home, ".config", "Quillora", "Tardigo.conf"), "w") as f:
        f.write("[Settings]\nbtnActive\\Down=true\nedtListenPort\\Value=%d\nformMain\\Left=20\nformMain\\Top=20\n"
                "[ProxyMode]\nEnabled=true\n[RemoteControl]\nEnabled=true\nPort=%d\n"
                "[RequestsView]\nVisible=true\n" % (PROXY_PORT, CONTROL_PORT))
    folder = tempfile.mkdtemp(prefix="shot-site-")
    make_site(folder)
    with open(os.path.join(folder, "widget.js"), "w") as f:
        f.write("document.title = 'widget';\n")
    _, own_port = serve(folder, "127.0.0.2")
    _, third_port = serve(folder, "127.0.0.3")
    with open(os.path.join(folder, "index.html")) as f:
        html = f.read()
    html = html.replace("</head>", f'<script async src="http://127.0.0.3:{third_port}/widget.js"></script></head>')
    with open(os.path.join(folder, "page.html"), "w") as f:
        f.write(html)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    tardigo = subprocess.Popen([os.path.abspath(args.tardigo)], env=env)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                control("GET", "/line")
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        control("PUT", "/line", {"profile": "Regular 3G"})
        control("PUT", "/rules", [{"pattern": "127.0.0.3", "action": "blackhole"}])
        flags = [f"--proxy-server=http://127.0.0.1:{PROXY_PORT}", "--proxy-bypass-list=<-loopback>"]
        with Browser(flags) as browser:
            session = browser.open_page()
            browser.send("Page.navigate", {"url": f"http://127.0.0.2:{own_port}/page.html"}, session)
            time.sleep(args.seconds)
            # Offline for a moment, and back: two marks on the axis.
            control("PUT", "/line", {"offline": True})
            time.sleep(0.6)
            control("PUT", "/line", {"offline": False})
            time.sleep(1.0)
            window = subprocess.run(["xdotool", "search", "--name", "^Requests$"], capture_output=True,
                                    text=True).stdout.split()
            target = window[0] if window else "root"
            if window:
                subprocess.run(["xdotool", "windowmove", window[0], "0", "0"])
                subprocess.run(["xdotool", "windowsize", window[0], "1270", "790"])
                subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], capture_output=True)
                time.sleep(0.5)
            subprocess.run(["import", "-window", target, args.out], check=True)
    finally:
        tardigo.terminate()
        tardigo.wait(timeout=30)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A real browser page against the Corvex WebSocket.

    ws_browser_check.py WS_PORT

Serves a test page on 127.0.0.1 (a free port), opens it in headless Chromium, and waits for
the page to report what the server answered to Quenta_Init and the event the test program
posts to the new player window (type 3, error 515). Then opens the same page as a
local file, whose handshake carries "Origin: null" and must be refused. Exits 0 when both
came out as expected.
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WS_PORT = int(sys.argv[1])
reports = []
reported = threading.Condition()

PAGE = """<!doctype html><html><head><title>corvex page test</title></head><body><script>
const report = (what) => fetch("http://127.0.0.1:%(http)d/report", {method: "POST", mode: "no-cors", body: JSON.stringify(what)});
const ws = new WebSocket("ws://127.0.0.1:%(ws)d/");
let answered = false;
ws.onopen = () => ws.send(JSON.stringify({seq: 7, cmd: "Quenta_Init", data: {strServerIP: "127.0.0.1"}}));
ws.onmessage = (e) => {
  const m = JSON.parse(e.data);
  answered = true;
  report({kind: m.type === 1 ? "%(kind)s-event" : "%(kind)s", reply: m});
};
ws.onclose = () => { if (!answered) report({kind: "%(kind)s", refused: true}); };
</script></body></html>"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = (PAGE % {"http": self.server.server_port, "ws": WS_PORT, "kind": "http"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(204)
        self.end_headers()
        with reported:
            reports.append(json.loads(data))
            reported.notify_all()

    def log_message(self, *args):
        pass


def run_browser(url, profile):
    cmd = [shutil.which("chromium") or "chromium", "--headless", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--allow-file-access-from-files", f"--user-data-dir={profile}", url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        cmd.insert(1, "--no-sandbox")
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for(kind, timeout=60):
    deadline = time.monotonic() + timeout
    with reported:
        while time.monotonic() < deadline:
            for r in reports:
                if r.get("kind") == kind:
                    return r
            reported.wait(1)
    return None


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        browser = run_browser(f"http://127.0.0.1:{server.server_port}/page.html", os.path.join(tmp, "p1"))
        got = wait_for("http")
        event = wait_for("http-event")
        browser.kill()
        browser.wait()
        reply = (got or {}).get("reply", {})
        if reply.get("type") != 0 or reply.get("seq") != 7 or reply.get("code") != 0 or len(reply.get("data", {}).get("uuid", "")) != 16:
            failures.append(f"served page: {got}")
        msg = (event or {}).get("reply", {}).get("msg", {})
        if msg.get("MsgType") != 3 or msg.get("uuid") != reply.get("data", {}).get("uuid") or msg.get("info", {}).get("lErrCode") != 515:
            failures.append(f"event: {event}")

        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write(PAGE % {"http": server.server_port, "ws": WS_PORT, "kind": "file"})
        browser = run_browser("file://" + page, os.path.join(tmp, "p2"))
        got = wait_for("file")
        browser.kill()
        browser.wait()
        if not (got or {}).get("refused"):
            failures.append(f"local file page: {got}")
    server.shutdown()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

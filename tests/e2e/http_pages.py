#!/usr/bin/python3
"""The browser and parser side of the HTTP end-to-end test.

  http_pages.py watch URL SECONDS
      Opens URL in headless Debian chromium, driven over its DevTools pipe, and prints a line
      about every 250 ms with what a reader sees: "look FIRST_LOAD COUNTS TEXT", where FIRST_LOAD
      is the time the page was first seen loaded (it stays the same while the page is never
      reloaded), COUNTS the spectator counts shown, comma-separated ("-" for none), and TEXT the
      page's visible text as a JSON string; "loading" before the page is complete. Reads commands
      on stdin: "shot PATH" saves a screenshot; end of input or SECONDS end the run.
  http_pages.py schema URL README
      Fetches URL (/status.json) and validates it against the JSON schema in README.
  http_pages.py metrics URL
      Fetches URL (/metrics), parses it with prometheus_client and prints one line per family
      ("family NAME TYPE") and per sample ("sample NAME{KEY=VALUE,...} VALUE").

Exit status 0 on success, 1 on a failed check, 77 when a tool it needs is missing (the reason on
stdout), 3 when the browser does not answer.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def fetch(url):
    with urllib.request.urlopen(url, timeout=5) as answer:
        return answer.read().decode("utf-8")


class Browser:
    """Chromium with --remote-debugging-pipe: commands on its fd 3, answers on its fd 4."""

    def __init__(self, profile):
        binary = shutil.which("chromium")
        if binary is None:
            print("skip: chromium is not installed (Debian package chromium)")
            sys.exit(SKIP)
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-extensions", "--disable-default-apps",
                "--mute-audio", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--window-size=1000,900", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # chromium refuses to run as root otherwise

        def pipe_ends():
            # Through fds out of the way first, so that neither end overwrites the other.
            os.dup2(to_browser_read, 100)
            os.dup2(from_browser_write, 101)
            os.dup2(100, 3)
            os.dup2(101, 4)

        self.process = subprocess.Popen(
            args, pass_fds=(3, 4), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=pipe_ends)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the browser did not answer")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise TimeoutError("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, timeout=20, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def open(self, url):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        pages = [t for t in targets if t["type"] == "page"]
        if pages:
            target = pages[0]["targetId"]
        else:
            target = self.call("Target.createTarget", {"url": "about:blank"},
                               session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Page.navigate", {"url": url})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})
        with open(path, "wb") as out:
            out.write(base64.b64decode(data["data"]))

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


LOOK = """(function(){
  if (document.readyState !== 'complete') return {ready:false};
  if (window.__first_load === undefined) window.__first_load = Date.now();
  return {ready:true, first_load: window.__first_load, text: document.body.innerText,
          counts: Array.from(document.querySelectorAll('.spectator-count'))
                       .map(function(e){return e.textContent;}),
          href: location.href};
})()"""


def watch(url, seconds):
    profile = tempfile.mkdtemp(prefix="varrow-chromium-")
    browser = Browser(profile)
    try:
        try:
            browser.open(url)
        except (TimeoutError, RuntimeError) as e:
            print(f"error {e}", flush=True)
            return 3
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            look = browser.evaluate(LOOK) or {}
            if look.get("ready"):
                print(f"look {look['first_load']} {','.join(look['counts']) or '-'} "
                      f"{json.dumps(look['text'])}", flush=True)
            else:
                print("loading", flush=True)
            ready, _, _ = select.select([sys.stdin], [], [], 0.25)
            if ready:
                line = sys.stdin.readline()
                if not line:
                    break
                if line.startswith("shot "):
                    browser.screenshot(line[5:].strip())
                    print(f"shot {line[5:].strip()}", flush=True)
        return 0
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def readme_schema(readme):
    """The JSON block that follows the README's heading of the status.json schema."""
    text = open(readme, encoding="utf-8").read()
    at = text.find("### The schema of /status.json")
    if at < 0:
        raise ValueError("the README has no heading '### The schema of /status.json'")
    start = text.find("```json\n", at)
    end = text.find("\n```", start + 8)
    return json.loads(text[start + 8:end])


def schema(url, readme):
    try:
        import jsonschema
    except ImportError:
        print("skip: python3-jsonschema is not installed")
        return SKIP
    document = json.loads(fetch(url))
    rules = readme_schema(readme)
    jsonschema.Draft202012Validator.check_schema(rules)
    errors = sorted(jsonschema.Draft202012Validator(rules).iter_errors(document), key=str)
    for e in errors:
        print(f"{'/'.join(map(str, e.absolute_path))}: {e.message}")
    if not errors:
        print("valid")
    return 1 if errors else 0


def metrics(url):
    try:
        from prometheus_client.parser import text_string_to_metric_families
    except ImportError:
        print("skip: python3-prometheus-client is not installed")
        return SKIP
    for family in text_string_to_metric_families(fetch(url)):
        print(f"family {family.name} {family.type}")
        for s in family.samples:
            labels = ",".join(f"{k}={v}" for k, v in sorted(s.labels.items()))
            print(f"sample {s.name}{{{labels}}} {s.value:g}")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "watch":
        return watch(argv[1], float(argv[2]))
    if len(argv) >= 3 and argv[0] == "schema":
        return schema(argv[1], argv[2])
    if len(argv) >= 2 and argv[0] == "metrics":
        return metrics(argv[1])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

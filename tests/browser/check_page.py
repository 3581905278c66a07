#!/usr/bin/env python3
"""The page of `vornbal serve` in a real browser.

Starts a simulated Toledo scale on a pseudo-terminal, `vornbal serve` on a
free loopback port, and headless Chromium driven over the DevTools protocol
on a pipe. Checks that the page shows the scale's weight and state, that
the weight follows a change at the scale without a reload, and that the
Read button reads without an error; that a second scale, whose replies
hold no weight, shows a dash and says so in words rather than 0.000 kg;
saves a screenshot of the page.

Standard library only. Every read has a deadline and the whole run has a
hard limit, so a hung browser, server or scale fails the check instead of
hanging it. Exits 0 when the page behaves, 1 when it does not.
"""

import argparse
import base64
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

RUN_LIMIT_S = 60  # the whole run, from start to cleanup
STEP_LIMIT_S = 15  # one thing awaited on the page
POLL_S = 0.1  # between two looks at the page
CDP_REPLY_LIMIT_S = 10  # one DevTools command
MAX_CDP_MESSAGE = 64 * 1024 * 1024  # a screenshot is the biggest
MAX_LINE = 4096  # first line of the server and of the simulator

SCALE_ID = "bal"
CARD = f"#scale-{SCALE_ID}"
NOISE_ID = "ruido"  # a scale whose every reply is noise
NOISE_CARD = f"#scale-{NOISE_ID}"
NOISE_WORDS = "Not a weight: the scale sent something unreadable"


class CheckFailed(Exception):
    pass


class RunLimit(Exception):
    pass


def high_fd(fd):
    """Moves fd above the standard ones so the redirections below never clobber it."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


def read_first_line(proc, what, limit_s):
    """The first line that proc writes to stdout, waited for with a deadline."""
    deadline = time.monotonic() + limit_s
    fd = proc.stdout.fileno()
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise CheckFailed(f"{what} printed no first line within {limit_s} s (got {data!r})")
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 1024)
        if not chunk:
            raise CheckFailed(f"{what} closed its output before a first line (exit code {proc.poll()}, got {data!r})")
        data += chunk
        if len(data) > MAX_LINE:
            raise CheckFailed(f"{what} printed a first line longer than {MAX_LINE} bytes")
    return data.split(b"\n", 1)[0].decode("utf-8", "replace").strip()


class Chromium:
    """Headless Chromium, spoken to over --remote-debugging-pipe (fd 3 in, fd 4 out, NUL after each message)."""

    def __init__(self, binary, profile_dir, log_file):
        to_browser_r, to_browser_w = (high_fd(fd) for fd in os.pipe())
        from_browser_r, from_browser_w = (high_fd(fd) for fd in os.pipe())
        args = [
            binary,
            "--headless=new",
            "--remote-debugging-pipe",
            f"--user-data-dir={profile_dir}",
            "--disable-gpu",
            "--window-size=900,600",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-background-networking",
            "--disable-sync",
            "--disable-component-update",
            "--hide-scrollbars",
            "--mute-audio",
            "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # bash (dash takes no fd above 9) puts the pipe ends on fds 3 and 4, where Chromium expects them.
        redirect = f'exec "$@" 3<&{to_browser_r} 4>&{from_browser_w} {to_browser_r}<&- {from_browser_w}>&-'
        try:
            self.proc = subprocess.Popen(
                ["bash", "-c", redirect, "bash"] + args,
                stdin=subprocess.DEVNULL,
                stdout=log_file,
                stderr=log_file,
                pass_fds=(to_browser_r, from_browser_w),
                start_new_session=True,  # its helpers share its group, ended together
            )
        finally:
            os.close(to_browser_r)
            os.close(from_browser_w)
        self.to_browser = to_browser_w
        self.from_browser = from_browser_r
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None, limit_s=CDP_REPLY_LIMIT_S):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._write(json.dumps(message).encode() + b"\0", limit_s)
        deadline = time.monotonic() + limit_s
        while True:
            reply = self._read_message(deadline, method)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise CheckFailed(f"the browser refused {method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def _write(self, data, limit_s):
        deadline = time.monotonic() + limit_s
        while data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise CheckFailed("the browser took no command within the deadline (hung?)")
            _, ready, _ = select.select([], [self.to_browser], [], left)
            if not ready:
                continue
            try:
                data = data[os.write(self.to_browser, data):]
            except BrokenPipeError:
                raise CheckFailed(f"the browser closed its pipe (exit code {self.proc.poll()})") from None

    def _read_message(self, deadline, waiting_for):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise CheckFailed(f"the browser did not answer {waiting_for} in time (hung?)")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise CheckFailed(f"the browser closed its pipe while we waited for {waiting_for} "
                                  f"(exit code {self.proc.poll()})")
            self.buffer += chunk
            if len(self.buffer) > MAX_CDP_MESSAGE:
                raise CheckFailed(f"a message from the browser is over {MAX_CDP_MESSAGE} bytes")
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def close(self):
        # Asked first, so the browser ends its own helpers; the group is ended after it anyway.
        if self.proc.poll() is None:
            try:
                self.send("Browser.close", limit_s=3)
            except (CheckFailed, OSError, ValueError):
                pass
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        stop_group(self.proc)


def stop_group(proc):
    """Ends proc and whatever it left in its own group (renderers, zygote)."""
    if proc.poll() is None:
        signal_group(proc, signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    # The group outlives its leader while a helper lives; no pid is reused meanwhile.
    signal_group(proc, signal.SIGKILL)
    proc.wait(timeout=5)


def signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def stop(proc, first_signal=signal.SIGTERM):
    if proc is None or proc.returncode is not None:
        return
    proc.send_signal(first_signal)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def cmd(self, method, params=None, limit_s=CDP_REPLY_LIMIT_S):
        return self.browser.send(method, params, self.session, limit_s)

    def evaluate(self, expression):
        result = self.cmd("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise CheckFailed(f"the check's own script failed on the page: {result['exceptionDetails']}")
        return result["result"].get("value")

    def card(self, selector=CARD):
        """What a scale's card shows, or None while there is no card."""
        return self.evaluate(f"""(() => {{
            const c = document.querySelector({json.dumps(selector)});
            if (!c) return null;
            const text = (sel) => {{ const e = c.querySelector(sel); return e ? e.textContent : null; }};
            const button = c.querySelector("button.read");
            return {{ weight: text(".weight"), unit: text(".unit"), state: text(".state"), status: text(".status"),
                      error: text(".error"), meta: text(".meta"),
                      buttonDisabled: button ? button.disabled : null,
                      sameDocument: window.checkMark === true,
                      stream: document.getElementById("stream").textContent }};
        }})()""")

    def wait_for(self, what, test, limit_s=STEP_LIMIT_S, selector=CARD):
        deadline = time.monotonic() + limit_s
        shown = None
        while time.monotonic() < deadline:
            shown = self.card(selector)
            if shown is not None and test(shown):
                return shown
            time.sleep(POLL_S)
        raise CheckFailed(f"expected {what} within {limit_s} s; the page showed: {json.dumps(shown)}")

    def click(self, selector):
        box = self.evaluate(f"""(() => {{
            const e = document.querySelector({json.dumps(selector)});
            if (!e) return null;
            e.scrollIntoView({{block: "center"}});
            const r = e.getBoundingClientRect();
            return {{ x: r.left + r.width / 2, y: r.top + r.height / 2 }};
        }})()""")
        if box is None:
            raise CheckFailed(f"the page has no {selector} to click")
        for kind in ("mousePressed", "mouseReleased"):
            self.cmd("Input.dispatchMouseEvent",
                     {"type": kind, "x": box["x"], "y": box["y"], "button": "left", "clickCount": 1})


def page_errors(events):
    """Script errors the page threw, as text."""
    errors = []
    for e in events:
        if e.get("method") == "Runtime.exceptionThrown":
            details = e["params"]["exceptionDetails"]
            errors.append(details.get("exception", {}).get("description") or details.get("text"))
    return errors


def console_errors(events):
    """What the page logged as errors (refused loads, blocked requests), as text."""
    return [e["params"]["entry"].get("text", "") for e in events
            if e.get("method") == "Log.entryAdded" and e["params"]["entry"].get("level") == "error"]


def responses_for(events, path):
    return [e["params"]["response"] for e in events
            if e.get("method") == "Network.responseReceived" and e["params"]["response"]["url"].endswith(path)]


def check(args, workdir, procs):
    sim_err = open(os.path.join(workdir, "sim.err"), "wb")
    procs["sim"] = subprocess.Popen([args.sim, "--model", "balToledo", "--pty", "--weight", "1.25"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_err)
    pty = read_first_line(procs["sim"], "the simulator", 10)
    if not pty.startswith("/dev/"):
        raise CheckFailed(f"the simulator's first line is no device path: {pty!r}")
    procs["noise"] = subprocess.Popen([args.sim, "--model", "balNenhum", "--pty", "--template", "[STX]#?*x=[CR]"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_err)
    noise_pty = read_first_line(procs["noise"], "the noisy simulator", 10)

    serve_err = open(os.path.join(workdir, "serve.err"), "wb")
    procs["serve"] = subprocess.Popen(
        [args.serve, "--scale", f"{SCALE_ID}=balToledo@{pty},poll=yes,interval=200",
         "--scale", f"{NOISE_ID}=balNenhum@{noise_pty},pos-ini=2,pos-fim=6,poll=yes,interval=200",
         "--listen", "127.0.0.1:0"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=serve_err)
    line = read_first_line(procs["serve"], "vornbal serve", 10)
    prefix = "vornbal serve: listening on "
    if not line.startswith(prefix) or not line.endswith("/"):
        raise CheckFailed(f"expected '{prefix}http://127.0.0.1:PORT/' from vornbal serve, got {line!r}")
    url = line[len(prefix):]

    if not (os.path.isfile(args.chromium) and os.access(args.chromium, os.X_OK)):
        raise CheckFailed(f"no browser at {args.chromium!r}: install Debian's chromium package")
    browser_log = open(os.path.join(workdir, "chromium.log"), "wb")
    procs["browser"] = browser = Chromium(args.chromium, os.path.join(workdir, "profile"), browser_log)
    target = browser.send("Target.createTarget", {"url": "about:blank"}, limit_s=20)["targetId"]
    session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    page = Page(browser, session)
    for domain in ("Page.enable", "Runtime.enable", "Network.enable", "Log.enable"):
        page.cmd(domain)
    page.cmd("Page.navigate", {"url": url})

    page.wait_for("weight 1.250 and state 'connected'",
                  lambda c: c["weight"] == "1.250" and c["state"] == "connected")

    page.evaluate("window.checkMark = true")  # gone if the page reloads
    procs["sim"].stdin.write(b"weight 2.5\n")
    procs["sim"].stdin.flush()
    page.wait_for("weight 2.500 after the scale changed, without a reload",
                  lambda c: c["weight"] == "2.500" and c["sameDocument"])

    before_click = len(browser.events)
    page.click(f"{CARD} button.read")
    deadline = time.monotonic() + STEP_LIMIT_S
    read = []
    while not read and time.monotonic() < deadline:
        page.evaluate("0")  # lets the events that came meanwhile in
        read = responses_for(browser.events[before_click:], f"/scales/{SCALE_ID}/weight")
        if not read:
            time.sleep(POLL_S)
    if not read:
        raise CheckFailed(f"clicking Read sent no GET /scales/{SCALE_ID}/weight within {STEP_LIMIT_S} s")
    if read[0]["status"] != 200:
        raise CheckFailed(f"Read answered HTTP {read[0]['status']}, expected 200")
    shown = page.wait_for("the Read button enabled again after the reading", lambda c: c["buttonDisabled"] is False)
    if shown["weight"] != "2.500" or shown["error"] or not shown["sameDocument"]:
        raise CheckFailed(f"expected weight 2.500 and no error after Read, without a reload; the page showed: {json.dumps(shown)}")

    # Noise weighs 0 to the number API; the page must not show it as an empty plate.
    page.wait_for("a dash and the words for a reply that is not a weight on the noisy scale",
                  lambda c: c["status"] == NOISE_WORDS and c["weight"] == "\u2014" and c["unit"] == "",
                  selector=NOISE_CARD)
    shown = page.card()
    if shown["status"] != "Weight OK":
        raise CheckFailed(f"expected 'Weight OK' under the weight; the page showed: {json.dumps(shown)}")

    errors = page_errors(browser.events)
    if errors:
        raise CheckFailed("the page threw: " + "; ".join(errors))

    shot = page.cmd("Page.captureScreenshot", {"format": "png"}, limit_s=20)
    os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
    with open(args.screenshot, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    print(f"the page showed weight 2.500, connected, no error, and the noisy scale as no weight; "
          f"screenshot in {args.screenshot}")


def tail(path, limit=4000):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(none)"
    return text[-limit:] if text else "(empty)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--serve", required=True, help="the vornbal-serve program")
    parser.add_argument("--sim", required=True, help="the vornbal-sim program")
    parser.add_argument("--screenshot", required=True, help="where to save the page as PNG")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "/usr/bin/chromium")
    args = parser.parse_args()

    def out_of_time(signum, frame):
        raise RunLimit()

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_LIMIT_S)
    workdir = tempfile.mkdtemp(prefix="vornbal-page-")
    procs = {}
    failure = None
    try:
        check(args, workdir, procs)
    except CheckFailed as e:
        failure = str(e)
    except RunLimit:
        failure = f"the whole check took more than {RUN_LIMIT_S} s"
    except Exception:  # a fault of the check itself still cleans up and says what happened
        failure = "the check broke:\n" + traceback.format_exc()
    finally:
        signal.alarm(0)
        if "browser" in procs:
            procs["browser"].close()
        if procs.get("serve") is not None:
            stop(procs["serve"])
            if failure is None and procs["serve"].returncode != 0:
                failure = f"vornbal serve exited with {procs['serve'].returncode} on SIGTERM, expected 0"
        for sim in ("sim", "noise"):
            if procs.get(sim) is not None:
                try:
                    procs[sim].stdin.close()
                except OSError:
                    pass
                stop(procs[sim])
        if failure is not None:
            print(f"FAILED: {failure}", file=sys.stderr)
            if "browser" in procs:
                logged = console_errors(procs["browser"].events)
                print("--- the page's console errors:\n" + ("\n".join(logged) or "(none)"), file=sys.stderr)
            print(f"--- vornbal serve's standard error:\n{tail(os.path.join(workdir, 'serve.err'))}", file=sys.stderr)
            print(f"--- the simulator's standard error:\n{tail(os.path.join(workdir, 'sim.err'))}", file=sys.stderr)
            print(f"--- chromium's output:\n{tail(os.path.join(workdir, 'chromium.log'), 2000)}", file=sys.stderr)
        shutil.rmtree(workdir, ignore_errors=True)
    return 0 if failure is None else 1


if __name__ == "__main__":
    sys.exit(main())

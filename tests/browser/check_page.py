#!/usr/bin/env python3
"""The page of `vornbal serve` in a real browser.

Starts simulated scales on pseudo-terminals (a Toledo, one whose replies
are noise, one that sends a weight below zero), `vornbal serve` on a free
loopback port, and headless Chromium driven over the DevTools protocol on
a pipe. With the browser asking for Portuguese, checks that the page shows
the weight with a decimal comma and its unit, follows a change at the
scale without a reload, reads on a click; that unstable, overload, noise
and a bare "below zero" show in words, never as a number; that a price is
sent, and refused when its text is not a price or the model takes none;
that a scale that stops answering, or goes away, keeps its last weight,
greyed, with its age and not ready for sale; that when the server stops
every card greys and the page says so in its own words, and comes back
live with the server; that a scale's name shows instead of its id.
With the browser asking for English, that the page is in English. Saves a
screenshot of each state.

Standard library only. Every read has a deadline and the whole run has a
hard limit, so a hung browser, server or scale fails the check instead of
hanging it. Exits 0 when the page behaves, 1 when it does not.
"""

import argparse
import base64
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

RUN_LIMIT_S = 150  # the whole run, from start to cleanup
STEP_LIMIT_S = 15  # one thing awaited on the page
POLL_S = 0.1  # between two looks at the page
CDP_REPLY_LIMIT_S = 10  # one DevTools command
MAX_CDP_MESSAGE = 64 * 1024 * 1024  # a screenshot is the biggest
MAX_LINE = 4096  # first line of the server and of the simulator

SCALE_ID = "bal"
CARD = f"#scale-{SCALE_ID}"
NOISE_ID = "ruido"  # a scale whose every reply is noise
NOISE_CARD = f"#scale-{NOISE_ID}"
SIGNED_ID = "generica"  # a scale that sends its weight with a sign
SIGNED_CARD = f"#scale-{SIGNED_ID}"
SIGNED_NAME = "Açougue <b>nº 2</b>"  # shown as text, never as markup
GREY = "rgb(154, 160, 168)"  # the colour of a reading kept from a scale that went away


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
            const weight = c.querySelector(".weight");
            const answer = c.querySelector(".price .answer");
            return {{ title: text("h2"), weight: text(".weight"), unit: text(".unit"), state: text(".state"), status: text(".status"),
                      ready: text(".ready"),
                      error: text(".error"), meta: text(".meta"), time: text(".time"), age: text(".age"),
                      words: weight.classList.contains("words"), weightColor: getComputedStyle(weight).color,
                      away: c.classList.contains("away"), all: c.innerText,
                      read: button ? button.textContent : null, buttonDisabled: button ? button.disabled : null,
                      price: answer.textContent, priceClass: answer.className,
                      priceInvalid: c.querySelector(".price").classList.contains("invalid"),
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

    def type_into(self, selector, text):
        """Clicks a field, selects what it holds and types text over it, as a person would."""
        self.click(selector)
        focused = self.evaluate(f"""(() => {{
            const e = document.querySelector({json.dumps(selector)});
            if (document.activeElement !== e) return false;
            e.select();
            return true;
        }})()""")
        if not focused:
            raise CheckFailed(f"clicking {selector} did not put the cursor in it")
        self.cmd("Input.insertText", {"text": text})

    def screenshot(self, directory, name):
        self.evaluate("document.activeElement && document.activeElement.blur && document.activeElement.blur()")
        shot = self.cmd("Page.captureScreenshot", {"format": "png"}, limit_s=20)
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        return path

    def text_leaves(self, language):
        """Every fixed text of the page's table for a language (its words, not the ones it builds)."""
        return self.evaluate(f"""(() => {{
            const out = [];
            const walk = (v) => {{
                if (typeof v === "string") {{ if (v) out.push(v); }}
                else if (v && typeof v === "object") Object.values(v).forEach(walk);
            }};
            walk(texts[{json.dumps(language)}]);
            return out;
        }})()""")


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


def requests_to(events, path):
    return [e["params"]["request"] for e in events
            if e.get("method") == "Network.requestWillBeSent" and e["params"]["request"]["url"].endswith(path)]


def wait_response(page, since, path):
    """The first answer to path among the browser's events from index since on."""
    deadline = time.monotonic() + STEP_LIMIT_S
    while time.monotonic() < deadline:
        page.evaluate("0")  # lets the events that came meanwhile in
        answers = responses_for(page.browser.events[since:], path)
        if answers:
            return answers[0]
        time.sleep(POLL_S)
    raise CheckFailed(f"the page sent no request to {path} within {STEP_LIMIT_S} s")


def command(proc, line):
    proc.stdin.write(line.encode() + b"\n")
    proc.stdin.flush()


def open_page(browser, url, accept_language):
    """A new tab whose browser asks for accept_language (None: as the browser is), showing url."""
    target = browser.send("Target.createTarget", {"url": "about:blank"}, limit_s=20)["targetId"]
    session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    page = Page(browser, session)
    for domain in ("Page.enable", "Runtime.enable", "Network.enable", "Log.enable"):
        page.cmd(domain)
    if accept_language:
        agent = page.evaluate("navigator.userAgent")
        page.cmd("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": accept_language})
    # Wide enough for three cards side by side in the screenshots.
    page.cmd("Emulation.setDeviceMetricsOverride", {"width": 1180, "height": 660, "deviceScaleFactor": 1, "mobile": False})
    page.cmd("Page.navigate", {"url": url})
    return page


def no_words_of(page, other, selector_text, language):
    """Fails when the page shows a text of the other language's table that its own table does not have."""
    own = set(page.text_leaves(language))
    shown = page.evaluate("document.body.innerText")
    stray = [w for w in page.text_leaves(other)
             if w not in own and re.search(r"(?<!\w)" + re.escape(w) + r"(?!\w)", shown)]
    if stray:
        raise CheckFailed(f"the page in {language} shows words of {other} ({selector_text}): {stray}")


def check(args, workdir, procs):
    shots = args.screenshots
    sim_err = open(os.path.join(workdir, "sim.err"), "wb")
    sim_log = os.path.join(workdir, "sim.log")
    procs["sim"] = subprocess.Popen([args.sim, "--model", "balToledo", "--pty", "--weight", "1.25", "--log", sim_log],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_err)
    pty = read_first_line(procs["sim"], "the simulator", 10)
    if not pty.startswith("/dev/"):
        raise CheckFailed(f"the simulator's first line is no device path: {pty!r}")
    procs["noise"] = subprocess.Popen([args.sim, "--model", "balNenhum", "--pty", "--template", "[STX]#?*x=[CR]"],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_err)
    noise_pty = read_first_line(procs["noise"], "the noisy simulator", 10)
    procs["signed"] = subprocess.Popen([args.sim, "--model", "balNenhum", "--pty", "--template", "[STX]%06d[CR]",
                                        "--weight", "-0.35"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=sim_err)
    signed_pty = read_first_line(procs["signed"], "the simulator with a signed weight", 10)

    serve_err = open(os.path.join(workdir, "serve.err"), "ab")
    serve_args = [args.serve, "--scale", f"{SCALE_ID}=balToledo@{pty},poll=yes,interval=200,timeout=1000",
                  "--scale", f"{NOISE_ID}=balNenhum@{noise_pty},pos-ini=2,pos-fim=6,poll=yes,interval=200",
                  "--scale", f"{SIGNED_ID}=balNenhum@{signed_pty},pos-ini=2,pos-fim=6,poll=yes,interval=200,"
                  f"name={SIGNED_NAME}"]
    procs["serve"] = subprocess.Popen(serve_args + ["--listen", "127.0.0.1:0"],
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

    # --- A browser that asks for Portuguese.
    page = open_page(browser, url, "pt-BR,pt")
    shown = page.wait_for("weight 1,250 kg, 'Conectada' and 'Estável'",
                          lambda c: c["weight"] == "1,250" and c["unit"] == "kg" and c["state"] == "Conectada"
                          and c["status"] == "Estável" and not c["words"] and not c["away"])
    if not re.fullmatch(r"Desde \d{2}:\d{2}:\d{2}", shown["time"]):
        raise CheckFailed(f"expected the time of the reading as 'Desde HH:MM:SS'; the page showed {shown['time']!r}")
    if shown["read"] != "Ler" or shown["age"] != "":
        raise CheckFailed(f"expected the button 'Ler' and no age while connected; the page showed: {json.dumps(shown)}")
    head = page.evaluate("[document.documentElement.lang, document.title, document.querySelector('h1').textContent]")
    if head != ["pt-BR", "Balanças", "Balanças"]:
        raise CheckFailed(f"expected the page in pt-BR titled 'Balanças'; it is {head}")
    page.screenshot(shots, "ok.png")

    page.evaluate("window.checkMark = true")  # gone if the page reloads
    command(procs["sim"], "weight 2.5")
    # Held still, the new weight turns ready for a sale a moment later, and
    # that news would replace the time the Read button is about to show.
    page.wait_for("weight 2,500 after the scale changed, without a reload, settled",
                  lambda c: c["weight"] == "2,500" and c["sameDocument"] and c["ready"] == "pronto para venda")

    before_click = len(browser.events)
    page.click(f"{CARD} button.read")
    read = wait_response(page, before_click, f"/scales/{SCALE_ID}/weight")
    if read["status"] != 200:
        raise CheckFailed(f"Read answered HTTP {read['status']}, expected 200")
    shown = page.wait_for("the Read button enabled again after the reading", lambda c: c["buttonDisabled"] is False)
    if shown["weight"] != "2,500" or shown["error"] or not shown["sameDocument"] \
            or not re.fullmatch(r"Lido às \d{2}:\d{2}:\d{2}", shown["time"]):
        raise CheckFailed(f"expected weight 2,500 and no error after Read, without a reload; the page showed: {json.dumps(shown)}")

    # Noise weighs 0 to the number API; the page says what it is, with no unit beside words.
    page.wait_for("the words 'Resposta inválida' in place of the weight on the noisy scale, no unit",
                  lambda c: c["weight"] == "Resposta inválida" and c["words"] and c["unit"] == ""
                  and c["status"] == "A balança enviou algo que não é um peso", selector=NOISE_CARD)
    page.screenshot(shots, "invalid.png")

    # Codes are never shown as weights: -1 for unstable, -10 for overload.
    for state, words, hint, shot in (("unstable", "Instável", "Aguarde o peso estabilizar", "unstable.png"),
                                     ("overload", "Sobrecarga", "Peso acima da capacidade da balança", "overload.png")):
        command(procs["sim"], state)
        shown = page.wait_for(f"the words '{words}' in place of the weight, without a unit",
                              lambda c, w=words, h=hint: c["weight"] == w and c["words"] and c["unit"] == ""
                              and c["status"] == h)
        if re.search(r"\d", shown["weight"]) or re.search(r"-1\b|-10\b", shown["all"]):
            raise CheckFailed(f"a code shows as a number on the card: {json.dumps(shown)}")
        page.screenshot(shots, shot)

    # Below zero: a weight where the scale sends one, words where it only says so (the code -2).
    command(procs["sim"], "negative")
    page.wait_for("the words 'Negativo' for a scale that only says it is below zero",
                  lambda c: c["weight"] == "Negativo" and c["words"] and c["status"] == "Esvazie o prato e zere a balança")
    shown = page.wait_for("the weight -0,350 below zero, said 'Negativo' with what to do",
                  lambda c: c["weight"] == "-0,350" and not c["words"] and c["unit"] == "kg"
                  and c["status"] == "Negativo \u2014 Esvazie o prato e zere a balança",
                  selector=SIGNED_CARD)
    if shown["title"] != SIGNED_NAME or not shown["meta"].startswith(SIGNED_ID + " \u00b7 "):
        raise CheckFailed(f"expected the name {SIGNED_NAME!r} as the title and the id beside the model; "
                          f"the page showed: {json.dumps(shown)}")
    if page.evaluate(f"document.querySelector('{SIGNED_CARD} h2 b') !== null"):
        raise CheckFailed("the scale's name was taken as markup")
    command(procs["sim"], "stable")
    page.wait_for("weight 2,500 again", lambda c: c["weight"] == "2,500" and c["status"] == "Estável")

    # An empty plate is a weight of zero, not a missing one.
    command(procs["sim"], "weight 0")
    page.wait_for("an empty plate as 0,000 kg, said 'Zero'",
                  lambda c: c["weight"] == "0,000" and not c["words"] and c["unit"] == "kg"
                  and c["status"] == "Zero \u2014 Prato vazio")
    command(procs["sim"], "weight 2.5")
    page.wait_for("weight 2,500 again", lambda c: c["weight"] == "2,500" and c["status"] == "Estável")
    # Held still, the weight may price a sale, and the card says so.
    page.wait_for("'pronto para venda' beside a settled 2,500",
                  lambda c: c["weight"] == "2,500" and c["ready"] == "pronto para venda")
    page.screenshot(shots, "ready.png")

    # A price: the accepted form is shown, one that is sent says so and reaches the scale.
    shown = page.evaluate(f"document.querySelector('{CARD} .price .form').textContent")
    if "0,00 a 9999,99" not in shown:
        raise CheckFailed(f"expected the accepted form of a price next to the field; the page showed {shown!r}")
    before = len(browser.events)
    page.type_into(f"{CARD} .price input", "12,50")
    page.click(f"{CARD} .price button.send")
    answer = wait_response(page, before, f"/scales/{SCALE_ID}/price")
    posted = requests_to(browser.events[before:], f"/scales/{SCALE_ID}/price")
    if answer["status"] != 200 or posted[0]["method"] != "POST" or json.loads(posted[0].get("postData", "null")) != {"price": "12,50"}:
        raise CheckFailed(f"expected POST {{\"price\": \"12,50\"}} answered 200; sent {posted[0]}, answered {answer['status']}")
    page.wait_for("'Preço enviado: R$ 12,50/kg'",
                  lambda c: c["price"].replace("\u00a0", " ") == "Preço enviado: R$ 12,50/kg" and "sent" in c["priceClass"])
    with open(sim_log, "rb") as f:
        if b"[STX]001250[ETX]" not in f.read():
            raise CheckFailed("the page said the price was sent, but the scale never got 001250")
    page.screenshot(shots, "price-sent.png")

    # Text that is not a price is refused on the page, as the server would, and never sent.
    before = len(browser.events)
    page.type_into(f"{CARD} .price input", "12,345")
    page.click(f"{CARD} .price button.send")
    page.wait_for("the price '12,345' refused in Portuguese, the accepted form marked",
                  lambda c: c["price"] == "Preço inválido: \u201c12,345\u201d" and "refused" in c["priceClass"]
                  and c["priceInvalid"])
    page.evaluate("0")
    if requests_to(browser.events[before:], f"/scales/{SCALE_ID}/price"):
        raise CheckFailed("a price the server refuses was sent to it")
    page.screenshot(shots, "price-refused.png")

    # A model that takes no price: the server's answer is shown.
    before = len(browser.events)
    page.type_into(f"{NOISE_CARD} .price input", "5")
    page.click(f"{NOISE_CARD} .price button.send")
    answer = wait_response(page, before, f"/scales/{NOISE_ID}/price")
    shown = page.wait_for("the scale's refusal of a price, in the page's words",
                          lambda c: c["price"] == "Preço recusado pela balança"
                          and "refused" in c["priceClass"], selector=NOISE_CARD)
    if answer["status"] != 422:
        raise CheckFailed(f"expected HTTP 422 for a price to a model that takes none, got {answer['status']}")
    page.screenshot(shots, "price-refused-by-scale.png")
    no_words_of(page, "en", "Portuguese page", "pt")

    # --- A browser that asks for English: the same scales, in English.
    english = open_page(browser, url, None)
    if english.evaluate("navigator.languages[0]") != "en-US":
        raise CheckFailed("the browser does not ask for en-US by default; the check needs it to")
    shown = english.wait_for("weight 2.500 kg, 'Connected' and 'Stable' in English",
                             lambda c: c["weight"] == "2.500" and c["unit"] == "kg" and c["state"] == "Connected"
                             and c["status"] == "Stable" and c["read"] == "Read")
    if not re.fullmatch(r"Since \d{1,2}:\d{2}:\d{2}\s(AM|PM)", shown["time"]):
        raise CheckFailed(f"expected 'Since H:MM:SS AM' in English; the page showed {shown['time']!r}")
    english.wait_for("'Invalid reply' on the noisy scale in English",
                     lambda c: c["weight"] == "Invalid reply" and c["status"] == "The scale sent something that is not a weight",
                     selector=NOISE_CARD)
    english.type_into(f"{CARD} .price input", "1.2.3")
    english.click(f"{CARD} .price button.send")
    english.wait_for("the price '1.2.3' refused in English",
                     lambda c: c["price"] == "Invalid price: \u201c1.2.3\u201d" and c["priceInvalid"])
    shown = english.evaluate(f"document.querySelector('{CARD} .price .form').textContent")
    if "0.00 to 9999.99" not in shown:
        raise CheckFailed(f"expected the accepted form of a price in English; the page showed {shown!r}")
    no_words_of(english, "pt", "English page", "en")
    english.screenshot(shots, "english.png")
    choices = english.evaluate("""[["pt-BR", "en"], ["en-GB", "pt"], ["de-DE", "fr"], [], ["fr", "en-US", "pt-BR"],
                                    ["es", "pt-PT", "en"]].map((l) => chooseLanguage(l).lang)""")
    if choices != ["pt", "en", "pt", "pt", "en", "pt"]:
        raise CheckFailed(f"the language chosen for pt-BR,en / en-GB,pt / de-DE,fr / none / fr,en-US,pt-BR / "
                          f"es,pt-PT,en was {choices}, expected pt, en, pt, pt, en, pt")

    # --- The scale stops answering, its port still open: its last weight
    # stays, greyed, with its age, not ready for sale; it comes back.
    command(procs["sim"], "silent")
    shown = page.wait_for("'Sem resposta da balança' with the last weight 2,500 greyed, its age, not ready",
                          lambda c: c["state"] == "Conectada" and c["away"] and c["weight"] == "2,500"
                          and c["unit"] == "kg" and c["weightColor"] == GREY and c["ready"] == ""
                          and c["status"].startswith("Sem resposta da balança")
                          and re.fullmatch(r"Última leitura há \d+ s, às \d{2}:\d{2}:\d{2}", c["age"]) is not None)
    page.screenshot(shots, "silent.png")
    english.wait_for("'No reply from the scale' with the last weight greyed and its age in English",
                     lambda c: c["away"] and c["weight"] == "2.500" and c["weightColor"] == GREY
                     and c["status"].startswith("No reply from the scale")
                     and re.fullmatch(r"Last reading \d+ s ago, at \d{1,2}:\d{2}:\d{2}\s(AM|PM)", c["age"]) is not None)
    english.screenshot(shots, "english-silent.png")
    command(procs["sim"], "normal")
    page.wait_for("the scale live again once it answers, ready for sale",
                  lambda c: not c["away"] and c["weight"] == "2,500" and c["status"] == "Estável"
                  and c["ready"] == "pronto para venda")

    # --- The server stops: nothing on the page is live any more, and it says so in its words.
    port = url.rstrip("/").rsplit(":", 1)[1]
    stop(procs["serve"])
    lost = "Sem conexão com o servidor; os pesos não estão atualizados. Reconectando\u2026"
    for selector in (CARD, NOISE_CARD, SIGNED_CARD):
        shown = page.wait_for("every card greyed with its age and not ready once the server stopped",
                              lambda c: c["away"] and c["state"] == "Sem atualização" and c["ready"] == ""
                              and c["stream"] == lost and c["age"].startswith("Última leitura há "),
                              selector=selector)
    if "Failed to fetch" in shown["all"] or "Failed to fetch" in page.evaluate("document.body.innerText"):
        raise CheckFailed("the browser's own error text shows on the page")
    page.screenshot(shots, "server-lost.png")
    english.wait_for("the server lost, said in English",
                     lambda c: c["away"] and c["state"] == "Not updating"
                     and c["stream"] == "No connection to the server; the weights are not up to date. Reconnecting\u2026")
    english.screenshot(shots, "english-server-lost.png")
    # Back on the same port: the page finds it again on its own.
    procs["serve"] = subprocess.Popen(serve_args + ["--listen", f"127.0.0.1:{port}"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=serve_err)
    read_first_line(procs["serve"], "vornbal serve, started again", 10)
    page.wait_for("the card live again once the server is back",
                  lambda c: not c["away"] and c["state"] == "Conectada" and c["weight"] == "2,500"
                  and c["stream"] == "Ao vivo." and c["ready"] == "pronto para venda", limit_s=30)

    # --- The scale goes away: its last reading stays, greyed, with its age.
    procs["sim"].send_signal(signal.SIGKILL)
    procs["sim"].wait(timeout=5)
    shown = page.wait_for("'Desconectada' with the last reading 2,500 kg greyed and its age",
                          lambda c: c["state"] == "Desconectada" and c["away"] and c["weight"] == "2,500"
                          and c["weightColor"] == GREY and re.fullmatch(r"Última leitura há \d+ s, às \d{2}:\d{2}:\d{2}", c["age"]) is not None)
    if not shown["error"]:
        raise CheckFailed(f"expected the reason the scale is away; the page showed: {json.dumps(shown)}")
    page.screenshot(shots, "disconnected.png")
    english.wait_for("'Disconnected' with the last reading greyed and its age in English",
                     lambda c: c["state"] == "Disconnected" and c["weightColor"] == GREY
                     and re.fullmatch(r"Last reading \d+ s ago, at \d{1,2}:\d{2}:\d{2}\s(AM|PM)", c["age"]) is not None)
    english.screenshot(shots, "english-disconnected.png")
    ages = [page.evaluate(f"ageText({ms})") for ms in (0, 59999, 125000, 2 * 3600000 + 5, 86400000)]
    ages += [english.evaluate(f"ageText({ms})") for ms in (125000, 3 * 86400000)]
    expected = ["há 0 s", "há 59 s", "há 2 min", "há 2 h", "há 1 dia", "2 min ago", "3 days ago"]
    if ages != expected:
        raise CheckFailed(f"ages said {ages}, expected {expected}")

    errors = page_errors(browser.events)
    if errors:
        raise CheckFailed("the page threw: " + "; ".join(errors))
    print(f"the page showed every state in Portuguese and in English; screenshots in {shots}")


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
    parser.add_argument("--screenshots", required=True, help="the folder for a PNG of each state of the page")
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
        for sim in ("sim", "noise", "signed"):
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

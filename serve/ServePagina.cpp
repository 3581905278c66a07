// The page `vornbal serve` answers on "/": every scale's live weight and
// state, from the event stream, and a button to read one on demand. Plain
// HTML and JavaScript, built in; text from scales is only ever set as text.

#include "serve/ServeHttp.h"

namespace vornbal::cli {

const char* PaginaInicial() noexcept {
    return R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vornbal scales</title>
<style>
  body { font-family: "DejaVu Sans", sans-serif; margin: 1.5em; background: #f4f5f7; color: #222; }
  h1 { font-size: 1.3em; margin: 0 0 1em 0; }
  #scales { display: flex; flex-wrap: wrap; gap: 1em; }
  .scale { background: #fff; border: 1px solid #ccd; border-radius: 6px; padding: 1em; width: 17em; }
  .scale h2 { font-size: 1.05em; margin: 0 0 0.2em 0; }
  .meta { color: #667; font-size: 0.8em; overflow-wrap: anywhere; }
  .reading { font-size: 2.4em; margin: 0.3em 0 0.1em 0; }
  .weight { font-weight: bold; font-variant-numeric: tabular-nums; }
  .unit { font-size: 0.45em; margin-left: 0.3em; color: #667; }
  .status { font-size: 0.9em; min-height: 2.3em; }
  .status[data-status="ok"] { color: #2a7d3b; font-weight: bold; }
  .status[data-status="unstable"] { color: #8a5a00; }
  .status[data-status="negative"], .status[data-status="overload"], .status[data-status="no-reply"],
  .status[data-status="invalid"], .status[data-status="time-out"], .status[data-status="error"] { color: #b03a2e; font-weight: bold; }
  .state { display: inline-block; font-size: 0.75em; padding: 0.1em 0.5em; border-radius: 1em; color: #fff; background: #999; }
  .state.connected { background: #2a7d3b; }
  .state.disconnected { background: #b03a2e; }
  .error { color: #b03a2e; font-size: 0.8em; min-height: 1em; overflow-wrap: anywhere; }
  .time { color: #667; font-size: 0.75em; }
  button { margin-top: 0.6em; padding: 0.3em 1em; }
  #token { display: none; margin-bottom: 1em; }
  #stream { color: #667; font-size: 0.8em; margin-top: 1.5em; }
</style>
</head>
<body>
<h1>vornbal scales</h1>
<form id="token"><label>Token: <input type="password" id="token-value" autocomplete="off"></label>
<button type="submit">Use</button></form>
<div id="scales"></div>
<div id="stream">Connecting&hellip;</div>
<script>
"use strict";
const cards = new Map();
let token = sessionStorage.getItem("vornbal-token") || "";

function headers() {
  return token ? { "Authorization": "Bearer " + token } : {};
}

function askToken() {
  document.getElementById("token").style.display = "block";
}

document.getElementById("token").addEventListener("submit", (e) => {
  e.preventDefault();
  token = document.getElementById("token-value").value.trim();
  sessionStorage.setItem("vornbal-token", token);
  document.getElementById("token").style.display = "none";
  restartStream();
});

function element(tag, cls, parent) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (parent) parent.appendChild(el);
  return el;
}

function card(id) {
  let c = cards.get(id);
  if (c) return c;
  const root = element("div", "scale", document.getElementById("scales"));
  root.id = "scale-" + id;
  c = { root };
  c.title = element("h2", "", root);
  c.meta = element("div", "meta", root);
  c.state = element("span", "state", root);
  const reading = element("div", "reading", root);
  c.weight = element("span", "weight", reading);
  c.unit = element("span", "unit", reading);
  c.status = element("div", "status", root);
  c.time = element("div", "time", root);
  c.error = element("div", "error", root);
  const button = element("button", "read", root);
  button.textContent = "Read";
  button.addEventListener("click", () => readNow(id, button));
  cards.set(id, c);
  return c;
}

// What each status means to whoever stands at the scale.
const statusWords = {
  "ok": "Weight OK",
  "zero": "Zero: the plate is empty",
  "unstable": "Moving: wait for it to settle",
  "negative": "Below zero: empty the plate and zero the scale",
  "overload": "Too heavy for this scale",
  "no-reply": "The scale is not answering",
  "invalid": "Not a weight: the scale sent something unreadable",
  "time-out": "The scale's reply was cut short",
  "error": "Error reading the scale",
};

// Only a weight (or an empty plate) shows a number: kilograms as scales
// show them, three decimals, or the raw number as it comes. Any other
// reading shows a dash and says why, never a code that looks like a weight.
function showReading(c, weight, status) {
  const weighed = weight !== null && (status === "ok" || status === "zero");
  const kg = weighed && c.unitName === "kg";
  c.weight.textContent = !weighed ? "\u2014" : kg ? weight.toFixed(3) : String(weight);
  c.unit.textContent = kg ? "kg" : "";
  c.status.textContent = status === null ? "No reading yet" : statusWords[status] || status;
  c.status.dataset.status = status === null ? "" : status;
}

function show(scale) {
  const c = card(scale.id);
  c.title.textContent = scale.id;
  c.meta.textContent = scale.model + " on " + scale.port;
  c.unitName = scale.unit;
  c.state.textContent = scale.state;
  c.state.className = "state " + scale.state;
  c.error.textContent = scale.error || "";
  showReading(c, scale.weight, scale.status);
  c.time.textContent = scale.time ? new Date(scale.time).toLocaleTimeString() : "";
}

async function readNow(id, button) {
  button.disabled = true;
  const c = card(id);
  try {
    const r = await fetch("/scales/" + encodeURIComponent(id) + "/weight", { headers: headers() });
    if (r.status === 401) { askToken(); return; }
    const body = await r.json();
    if (body.error !== undefined) c.error.textContent = body.error;
    else { showReading(c, body.weight, body.status); c.time.textContent = new Date().toLocaleTimeString(); }
  } catch (e) {
    c.error.textContent = String(e);
  } finally {
    button.disabled = false;
  }
}

// The event stream, read through fetch so a token can go with it.
let controller = null;
function restartStream() {
  if (controller) controller.abort();
  controller = new AbortController();
  stream(controller.signal);
}

async function stream(signal) {
  const status = document.getElementById("stream");
  try {
    const r = await fetch("/events", { headers: headers(), signal });
    if (r.status === 401) { status.textContent = "A token is required."; askToken(); return; }
    if (!r.ok) throw new Error("HTTP " + r.status);
    status.textContent = "Live.";
    const reader = r.body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = block.split("\n").filter((l) => l.startsWith("data: ")).map((l) => l.slice(6)).join("\n");
        if (data) show(JSON.parse(data));
      }
    }
    status.textContent = "The server closed the stream; reconnecting\u2026";
  } catch (e) {
    if (signal.aborted) return;
    status.textContent = "Disconnected from the server (" + e.message + "); reconnecting\u2026";
  }
  if (!signal.aborted) setTimeout(() => { if (!signal.aborted) stream(signal); }, 2000);
}

restartStream();
</script>
</body>
</html>
)HTML";
}

}  // namespace vornbal::cli

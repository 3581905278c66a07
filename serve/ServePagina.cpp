// The page `vornbal serve` answers on "/": every scale's live weight and
// state, from the event stream, a button to read one on demand and a field
// to set the price per kilogram. In Portuguese, or in English when the
// browser prefers it. Plain HTML and JavaScript, built in; text from scales
// and from the server is only ever set as text.

#include "serve/ServeHttp.h"

namespace vornbal::cli {

// Hands out one constant HTML document whose script builds the display in the browser, so nothing
// about the scales is filled in here. The pointer is to a string literal: it stays valid for the
// whole program, needs no freeing and must not be written to. In the script, restartStream aborts
// the previous stream and starts one on /events; each block ending in a blank line is parsed and
// passed through show to card, which creates the card on first sight, and render. Cards share
// streamUp and token; when the stream ends, streamLost renders every card as away and a retry
// follows after 2000 ms.
const char* PaginaInicial() noexcept {
    return R"HTML(<!DOCTYPE html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Balanças</title>
<style>
  body { font-family: "DejaVu Sans", sans-serif; margin: 1.5em; background: #f4f5f7; color: #222; }
  h1 { font-size: 1.3em; margin: 0 0 1em 0; }
  #scales { display: flex; flex-wrap: wrap; gap: 1em; }
  .scale { background: #fff; border: 1px solid #ccd; border-radius: 6px; padding: 1em; width: 19em; }
  .head { display: flex; align-items: baseline; justify-content: space-between; gap: 0.5em; }
  .scale h2 { font-size: 1.05em; margin: 0; overflow-wrap: anywhere; }
  .meta { color: #667; font-size: 0.8em; overflow-wrap: anywhere; margin-top: 0.2em; }
  .state { flex: none; font-size: 0.75em; padding: 0.1em 0.6em; border-radius: 1em; color: #fff; background: #999; }
  .state.connected { background: #2a7d3b; }
  .state.disconnected { background: #b03a2e; }
  .state.unknown { background: #8a8f96; }
  .ready { font-size: 0.85em; font-weight: bold; color: #fff; background: #2a7d3b; border-radius: 3px;
           padding: 0.15em 0.5em; display: inline-block; }
  .ready:empty { display: none; }
  .display { display: flex; align-items: center; gap: 0.4em; margin: 0.6em 0 0.3em 0; padding: 0 0.5em;
             height: 3.6em; background: #f7f8fa; border: 1px solid #dde; border-radius: 4px; }
  .weight { flex: 1; text-align: right; font-size: 2.4em; font-weight: bold; font-variant-numeric: tabular-nums;
            white-space: nowrap; }
  .weight.words { text-align: left; white-space: normal; font-size: 1.25em; line-height: 1.2; }
  .unit { flex: none; font-size: 1.1em; color: #556; }
  .weight.words[data-status="unstable"] { color: #8a5a00; }
  .weight.words[data-status="negative"], .weight.words[data-status="overload"],
  .weight.words[data-status="no-reply"], .weight.words[data-status="invalid"],
  .weight.words[data-status="time-out"], .weight.words[data-status="error"] { color: #b03a2e; }
  .weight.words[data-status=""] { color: #667; }
  .status { font-size: 0.9em; min-height: 2.3em; }
  .status[data-status="ok"] { color: #2a7d3b; font-weight: bold; }
  .status[data-status="zero"] { color: #2a7d3b; }
  .status[data-status="negative"] { color: #b03a2e; font-weight: bold; }
  .age { display: none; color: #445; font-weight: bold; font-size: 0.9em; }
  .scale.away .display { background: #eceef1; border-style: dashed; }
  .scale.away .weight, .scale.away .weight.words, .scale.away .unit { color: #9aa0a8; }
  .scale.away .status { color: #9aa0a8; }
  .scale.away .age { display: block; }
  .scale.away .time { display: none; }
  .time { color: #667; font-size: 0.75em; min-height: 1em; }
  .error { color: #b03a2e; font-size: 0.8em; overflow-wrap: anywhere; }
  .error:empty { display: none; }
  button { padding: 0.3em 1em; }
  .read { margin-top: 0.6em; }
  .price { margin-top: 0.8em; padding-top: 0.6em; border-top: 1px solid #eef; }
  .price label { display: block; font-size: 0.85em; margin-bottom: 0.2em; }
  .price .row { display: flex; gap: 0.4em; }
  .price input { width: 7em; padding: 0.25em; font-size: 1em; }
  .price .form { color: #667; font-size: 0.75em; margin-top: 0.2em; }
  .price.invalid .form { color: #b03a2e; }
  .price.invalid input { border-color: #b03a2e; outline-color: #b03a2e; }
  .price .answer { font-size: 0.85em; margin-top: 0.2em; overflow-wrap: anywhere; }
  .price .answer.sent { color: #2a7d3b; font-weight: bold; }
  .price .answer.refused { color: #b03a2e; font-weight: bold; }
  #token { display: none; margin-bottom: 1em; }
  #stream { color: #667; font-size: 0.8em; margin: -0.6em 0 1em 0; }
  #stream.lost { color: #b03a2e; font-weight: bold; font-size: 0.95em; }
</style>
</head>
<body>
<h1 id="title"></h1>
<form id="token"><label><span id="token-label"></span> <input type="password" id="token-value" autocomplete="off"></label>
<button type="submit" id="token-use"></button></form>
<div id="stream" role="status"></div>
<div id="scales"></div>
<script>
"use strict";

// Every word the page shows, one table per language. A status has its
// name and, where there is no weight, what to do about it.
const texts = {
  pt: {
    title: "Balanças",
    tokenLabel: "Token de acesso:",
    tokenUse: "Usar",
    tokenNeeded: "É preciso um token de acesso.",
    connecting: "Conectando ao servidor\u2026",
    live: "Ao vivo.",
    streamLost: "Sem conexão com o servidor; os pesos não estão atualizados. Reconectando\u2026",
    serverUnreachable: "Sem conexão com o servidor",
    noNews: "Sem atualização",
    awayReason: "Sem comunicação com a balança; nova tentativa automática",
    on: (model, port) => model + " em " + port,
    connected: "Conectada",
    disconnected: "Desconectada",
    ready: "pronto para venda",
    notYet: "Ainda não conectada",
    read: "Ler",
    readAt: (time) => "Lido às " + time,
    since: (time) => "Desde " + time,
    lastReading: (age, time) => "Última leitura " + age + ", às " + time,
    secondsAgo: (n) => "há " + n + " s",
    minutesAgo: (n) => "há " + n + " min",
    hoursAgo: (n) => "há " + n + " h",
    daysAgo: (n) => "há " + n + (n === 1 ? " dia" : " dias"),
    noReading: "Sem leitura ainda",
    units: { kg: "kg", raw: "bruto" },
    status: {
      "ok": ["Estável", ""],
      "zero": ["Zero", "Prato vazio"],
      "unstable": ["Instável", "Aguarde o peso estabilizar"],
      "negative": ["Negativo", "Esvazie o prato e zere a balança"],
      "overload": ["Sobrecarga", "Peso acima da capacidade da balança"],
      "no-reply": ["Sem resposta da balança", "Verifique o cabo e se a balança está ligada"],
      "invalid": ["Resposta inválida", "A balança enviou algo que não é um peso"],
      "time-out": ["Tempo esgotado", "A resposta da balança chegou incompleta"],
      "error": ["Erro", "Falha ao ler a balança"],
    },
    priceLabel: "Preço por kg (R$)",
    priceSend: "Enviar preço",
    priceForm: "De 0,00 a 9999,99: vírgula ou ponto e até duas casas decimais",
    priceInvalid: (text) => "Preço inválido: \u201c" + text + "\u201d",
    priceSending: "Enviando\u2026",
    priceSent: (price) => "Preço enviado: " + price + "/kg",
    priceNotAcknowledged: "A balança não confirmou o preço",
    priceRefusedByScale: "Preço recusado pela balança",
    scaleAway: "A balança não está conectada",
    scaleBusy: "A balança está ocupada; tente de novo",
    scaleRefused: "A balança recusou o pedido",
    serverError: (status) => "Erro do servidor (HTTP " + status + ")",
  },
  en: {
    title: "Scales",
    tokenLabel: "Access token:",
    tokenUse: "Use",
    tokenNeeded: "An access token is required.",
    connecting: "Connecting to the server\u2026",
    live: "Live.",
    streamLost: "No connection to the server; the weights are not up to date. Reconnecting\u2026",
    serverUnreachable: "No connection to the server",
    noNews: "Not updating",
    awayReason: "Cannot reach the scale; trying again on its own",
    on: (model, port) => model + " on " + port,
    connected: "Connected",
    ready: "ready for sale",
    disconnected: "Disconnected",
    notYet: "Not connected yet",
    read: "Read",
    readAt: (time) => "Read at " + time,
    since: (time) => "Since " + time,
    lastReading: (age, time) => "Last reading " + age + ", at " + time,
    secondsAgo: (n) => n + " s ago",
    minutesAgo: (n) => n + " min ago",
    hoursAgo: (n) => n + " h ago",
    daysAgo: (n) => n + (n === 1 ? " day ago" : " days ago"),
    noReading: "No reading yet",
    units: { kg: "kg", raw: "raw" },
    status: {
      "ok": ["Stable", ""],
      "zero": ["Zero", "Empty plate"],
      "unstable": ["Unstable", "Wait for the weight to settle"],
      "negative": ["Negative", "Empty the plate and zero the scale"],
      "overload": ["Overload", "Over the scale's capacity"],
      "no-reply": ["No reply from the scale", "Check the cable and that the scale is on"],
      "invalid": ["Invalid reply", "The scale sent something that is not a weight"],
      "time-out": ["Timed out", "The scale's reply came incomplete"],
      "error": ["Error", "Reading the scale failed"],
    },
    priceLabel: "Price per kg (R$)",
    priceSend: "Send price",
    priceForm: "0.00 to 9999.99: a comma or a point and at most two decimals",
    priceInvalid: (text) => "Invalid price: \u201c" + text + "\u201d",
    priceSending: "Sending\u2026",
    priceSent: (price) => "Price sent: " + price + "/kg",
    priceNotAcknowledged: "The scale did not acknowledge the price",
    priceRefusedByScale: "The scale refused the price",
    scaleAway: "The scale is not connected",
    scaleBusy: "The scale is busy; try again",
    scaleRefused: "The scale refused the request",
    serverError: (status) => "Server error (HTTP " + status + ")",
  },
};

// Portuguese unless the browser puts English before Portuguese; numbers and
// times follow the language tag the browser gave.
function chooseLanguage(tags) {
  for (const tag of tags || []) {
    const lower = String(tag).toLowerCase();
    const lang = lower.startsWith("en") ? "en" : lower.startsWith("pt") ? "pt" : null;
    if (!lang) continue;
    let locale = lang === "en" ? "en-US" : "pt-BR";
    try { if (Intl.NumberFormat.supportedLocalesOf([tag]).length) locale = tag; } catch (e) { /* a malformed tag */ }
    return { lang, locale };
  }
  return { lang: "pt", locale: "pt-BR" };
}

const language = chooseLanguage(navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language]);
const t = texts[language.lang];
const kgFormat = new Intl.NumberFormat(language.locale, { minimumFractionDigits: 3, maximumFractionDigits: 3, useGrouping: false });
const rawFormat = new Intl.NumberFormat(language.locale, { maximumFractionDigits: 6, useGrouping: false });
const priceFormat = new Intl.NumberFormat(language.locale, { style: "currency", currency: "BRL" });
const timeFormat = new Intl.DateTimeFormat(language.locale, { timeStyle: "medium" });

document.documentElement.lang = language.locale;
document.title = t.title;
document.getElementById("title").textContent = t.title;
document.getElementById("token-label").textContent = t.tokenLabel;
document.getElementById("token-use").textContent = t.tokenUse;
document.getElementById("stream").textContent = t.connecting;

const cards = new Map();
let token = sessionStorage.getItem("vornbal-token") || "";

function headers(extra) {
  return Object.assign(token ? { "Authorization": "Bearer " + token } : {}, extra || {});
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
  c = { root, reading: null, away: true, scale: null };
  const head = element("div", "head", root);
  c.title = element("h2", "", head);
  c.state = element("span", "state", head);
  c.meta = element("div", "meta", root);
  const display = element("div", "display", root);
  c.weight = element("span", "weight", display);
  c.unit = element("span", "unit", display);
  c.status = element("div", "status", root);
  c.status.setAttribute("aria-live", "polite");
  // The weight shown would be handed over for a sale now (settled, above
  // the minimum, not the last sale's again).
  c.ready = element("div", "ready", root);
  c.age = element("div", "age", root);
  c.time = element("div", "time", root);
  c.error = element("div", "error", root);
  const button = element("button", "read", root);
  button.type = "button";
  button.textContent = t.read;
  button.addEventListener("click", () => readNow(id, button));
  priceForm(c, id, root);
  cards.set(id, c);
  return c;
}

// The price field. Every scale has one: the server does not say which
// models take a price, and answers for the scale when one does not.
function priceForm(c, id, root) {
  const form = element("form", "price", root);
  form.noValidate = true;
  const label = element("label", "", form);
  label.textContent = t.priceLabel;
  const row = element("div", "row", form);
  const input = element("input", "", row);
  input.name = "price";
  input.inputMode = "decimal";
  input.autocomplete = "off";
  input.id = label.htmlFor = "price-" + id;
  const send = element("button", "send", row);
  send.type = "submit";
  send.textContent = t.priceSend;
  element("div", "form", form).textContent = t.priceForm;
  c.priceForm = form;
  c.priceInput = input;
  c.priceAnswer = element("div", "answer", form);
  c.priceAnswer.setAttribute("role", "status");
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    sendPrice(id, c, send);
  });
}

// The text the server takes for a price: digits, then "," or "." and at
// most two decimals, from 0,00 to 9999,99.
function validPrice(text) {
  const m = /^([0-9]+)(?:[.,]([0-9]{1,2}))?$/.exec(text);
  return m !== null && Number(m[1]) <= 9999;
}

function priceAnswer(c, kind, text, invalid) {
  c.priceAnswer.className = "answer" + (kind ? " " + kind : "");
  c.priceAnswer.textContent = text;
  c.priceForm.classList.toggle("invalid", invalid === true);
  c.priceInput.setAttribute("aria-invalid", invalid === true ? "true" : "false");
}

async function sendPrice(id, c, button) {
  const text = c.priceInput.value.trim();
  if (!validPrice(text)) {
    priceAnswer(c, "refused", t.priceInvalid(text), true);
    return;
  }
  button.disabled = true;
  priceAnswer(c, "", t.priceSending);
  try {
    const r = await fetch("/scales/" + encodeURIComponent(id) + "/price", {
      method: "POST",
      headers: headers({ "Content-Type": "application/json" }),
      body: JSON.stringify({ price: text }),
    });
    if (r.status === 401) { askToken(); priceAnswer(c, "refused", t.tokenNeeded); return; }
    const body = await r.json();
    // The server's own message (English, or the library's Portuguese) is
    // kept for whoever hovers; the page says it in its own words.
    c.priceAnswer.title = body.error || "";
    if (r.ok && body.acknowledged === true) priceAnswer(c, "sent", t.priceSent(priceFormat.format(body.price)));
    else if (r.ok) priceAnswer(c, "refused", t.priceNotAcknowledged);
    else if (r.status === 400) priceAnswer(c, "refused", t.priceInvalid(text), true);
    else if (r.status === 422) priceAnswer(c, "refused", t.priceRefusedByScale);
    else priceAnswer(c, "refused", answerWords(r.status));
  } catch (e) {
    priceAnswer(c, "refused", t.serverUnreachable);
  } finally {
    button.disabled = false;
  }
}

// A reading is a weight when its status says so: an empty plate, a weight
// above zero, or one below zero. Everything else comes as a code (-1, -10,
// -9, 0, and -2 for a reply that only says "below zero") and shows in words.
function isWeight(weight, status) {
  if (typeof weight !== "number" || !Number.isFinite(weight)) return false;
  return status === "ok" || status === "zero" || (status === "negative" && weight < 0 && weight !== -2);
}

function formatWeight(weight, unit) {
  return unit === "kg" ? kgFormat.format(weight) : rawFormat.format(weight);
}

function showReading(c, weight, status) {
  c.reading = { weight, status };
  const weighed = isWeight(weight, status);
  const words = t.status[status] || [status === null ? t.noReading : String(status), ""];
  c.weight.textContent = weighed ? formatWeight(weight, c.unitName) : words[0];
  c.weight.className = weighed ? "weight" : "weight words";
  c.weight.dataset.status = status === null ? "" : status;
  // A unit only beside a number.
  c.unit.textContent = weighed ? t.units[c.unitName] || c.unitName || "" : "";
  c.status.textContent = !weighed ? words[1] : words[1] ? words[0] + " \u2014 " + words[1] : words[0];
  c.status.dataset.status = status === null ? "" : status;
}

// The stream tells of a reading when it changes: its time is when the
// scale began to show it. A reading asked for is as of its answer.
function showTime(c, when, words) {
  c.timeMs = when === null ? null : when.getTime();
  c.time.textContent = when === null ? "" : words(timeFormat.format(when));
  showAge(c);
}

// How long ago, for a reading kept from before the scale went away.
function ageText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return t.secondsAgo(s);
  if (s < 3600) return t.minutesAgo(Math.floor(s / 60));
  if (s < 86400) return t.hoursAgo(Math.floor(s / 3600));
  return t.daysAgo(Math.floor(s / 86400));
}

function showAge(c) {
  c.age.textContent = c.away && c.timeMs !== null && c.timeMs !== undefined
    ? t.lastReading(ageText(Date.now() - c.timeMs), timeFormat.format(new Date(c.timeMs))) : "";
}

setInterval(() => { for (const c of cards.values()) showAge(c); }, 1000);

// Messages of the server's own that the page says in its language.
const serverWords = { "not connected yet": "notYet" };

// Whether the event stream is up: without it nothing shown is live.
let streamUp = false;

function show(scale) {
  const c = card(scale.id);
  c.scale = scale;
  render(c);
}

// A card from the scale's last news. Away (greyed, with the age of its
// last weight, never ready for sale) when the scale is disconnected, when
// it stopped answering, or when the page no longer hears the server.
function render(c) {
  const scale = c.scale;
  if (!scale) return;
  c.title.textContent = scale.name || scale.id;
  c.meta.textContent = (scale.name ? scale.id + " \u00b7 " : "") + t.on(scale.model, scale.port);
  c.unitName = scale.unit;
  const connected = scale.state === "connected";
  const silent = connected && scale.status === "no-reply" && scale.last;
  c.away = !streamUp || !connected || scale.status === "no-reply";
  c.state.textContent = !streamUp ? t.noNews : connected ? t.connected
    : scale.state === "disconnected" ? t.disconnected : scale.state;
  c.state.className = "state " + (streamUp ? scale.state : "unknown");
  c.root.classList.toggle("away", c.away);
  c.error.textContent = connected || !scale.error ? ""
    : serverWords[scale.error] ? t[serverWords[scale.error]] : t.awayReason;
  c.error.title = connected ? "" : scale.error || "";
  if (silent) {
    // The last weight it sent, said to be no longer answered.
    showReading(c, scale.last.weight, scale.last.status);
    const words = t.status["no-reply"];
    c.status.textContent = words[0] + " \u2014 " + words[1];
    c.status.dataset.status = "no-reply";
    showTime(c, new Date(scale.last.time), t.since);
  } else {
    showReading(c, scale.weight, scale.status);
    showTime(c, scale.time ? new Date(scale.time) : null, t.since);
  }
  c.ready.textContent = !c.away && scale.ready ? t.ready : "";
}

// The server is not heard: every card is only what it was.
function streamLost() {
  streamUp = false;
  const status = document.getElementById("stream");
  status.textContent = t.streamLost;
  status.className = "lost";
  for (const c of cards.values()) render(c);
}

// Words for an answer that is no reading, by its HTTP status.
function answerWords(status) {
  if (status === 503) return t.scaleAway;
  if (status === 504) return t.scaleBusy;
  if (status === 422) return t.scaleRefused;
  return t.serverError(status);
}

async function readNow(id, button) {
  button.disabled = true;
  const c = card(id);
  try {
    const r = await fetch("/scales/" + encodeURIComponent(id) + "/weight", { headers: headers() });
    if (r.status === 401) { askToken(); return; }
    const body = await r.json();
    c.error.title = body.error || "";
    if (body.error !== undefined) c.error.textContent = answerWords(r.status);
    else { c.error.textContent = ""; showReading(c, body.weight, body.status); showTime(c, new Date(), t.readAt); }
  } catch (e) {
    c.error.textContent = t.serverUnreachable;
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
    if (r.status === 401) { status.textContent = t.tokenNeeded; askToken(); return; }
    if (!r.ok) throw new Error("HTTP " + r.status);
    // The stream opens with every scale's state: each card is live again
    // as its own comes.
    streamUp = true;
    status.textContent = t.live;
    status.className = "";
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
  } catch (e) {
    if (signal.aborted) return;
  }
  if (!signal.aborted) streamLost();
  if (!signal.aborted) setTimeout(() => { if (!signal.aborted) stream(signal); }, 2000);
}

restartStream();
</script>
</body>
</html>
)HTML";
}

}  // namespace vornbal::cli

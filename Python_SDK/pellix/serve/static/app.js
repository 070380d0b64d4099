"use strict";
// The page of `pellix serve`: everything goes through the JSON interface under /api/, with the token from
// this page's address (#token=...) in the header the server checks.

const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
const STALE_MS = 1500;   // a view without a new picture for this long shows the board's state instead
// The stream plot: one panel per unit, each with its series (key, legend label, colour).
const PANELS = [["frames/s", [["fps", "frames/s", "#6cf"]]], ["MB/s", [["mb_per_s", "MB/s", "#fc6"]]],
                ["frames", [["lost", "lost", "#f66"], ["dropped", "dropped", "#c6f"]]]];
const SVG = "http://www.w3.org/2000/svg";
let board = 0;
const $ = (id) => document.getElementById(id);

function status(text, isError) {
  $("status").textContent = text;
  $("status").className = isError ? "error" : "";
}

async function api(path, body, signal) {
  const options = {headers: {"X-Pellix-Token": token}, cache: "no-store", signal};
  if (body !== undefined) {
    options.method = "POST";
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch("/api/" + path, options);
  if (!response.ok) {
    let message = response.status + " " + response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}

const json = async (path, body) => (await api(path, body)).json();
const onBoard = (path) => "boards/" + board + "/" + path;

async function act(what, path, body) {
  try {
    const result = await json(onBoard(path), body === undefined ? {} : body);
    status(what + ": done");
    return result;
  } catch (error) {
    status(what + ": " + error.message, true);
    return null;
  }
}

// -- the live view: one multipart stream (MJPEG) per shown board, each part a JPEG with its frame's number
const view = {abort: null, url: null, shownAt: 0, number: null};
const CRLF2 = [13, 10, 13, 10];

function indexOf(bytes, pattern, from) {
  outer: for (let i = from; i <= bytes.length - pattern.length; i++) {
    for (let j = 0; j < pattern.length; j++) if (bytes[i + j] !== pattern[j]) continue outer;
    return i;
  }
  return -1;
}

function showPicture(jpeg, number) {
  const url = URL.createObjectURL(new Blob([jpeg], {type: "image/jpeg"}));
  $("live").src = url;
  $("live").hidden = false;
  if (view.url) URL.revokeObjectURL(view.url);
  view.url = url;
  view.shownAt = performance.now();
  view.number = number;
  $("frame-number").textContent = number;
  $("view-state").textContent = "";
}

function clearView() {
  if (view.url) URL.revokeObjectURL(view.url);
  view.url = null;
  view.shownAt = 0;
  view.number = null;
  $("live").removeAttribute("src");
  $("live").hidden = true;
  $("frame-number").textContent = "-";
  clearHistogram();
}

async function readView(abort) {
  const response = await api(onBoard("view.mjpg"), undefined, abort.signal);
  const reader = response.body.getReader();
  let bytes = new Uint8Array(0);
  for (;;) {
    const {value, done} = await reader.read();
    if (done) return;
    const joined = new Uint8Array(bytes.length + value.length);
    joined.set(bytes);
    joined.set(value, bytes.length);
    bytes = joined;
    for (;;) {
      const headEnd = indexOf(bytes, CRLF2, 0);
      if (headEnd < 0) break;
      const head = new TextDecoder().decode(bytes.subarray(0, headEnd));
      const length = Number((/content-length:\s*(\d+)/i.exec(head) || [])[1]);
      const start = headEnd + 4;
      if (!(length >= 0) || bytes.length < start + length + 2) break;
      if (!abort.signal.aborted) showPicture(bytes.slice(start, start + length),
                                             (/x-frame-number:\s*(\d+)/i.exec(head) || [])[1]);
      bytes = bytes.slice(start + length + 2);
    }
  }
}

async function watch() {
  // One stream at a time: the one of the board shown now (a switch aborts the last).
  const abort = new AbortController();
  view.abort = abort;
  while (!abort.signal.aborted) {
    try {
      await readView(abort);
    } catch (error) {
      if (abort.signal.aborted) return;
      if (error.status !== 404) status("live view: " + error.message, true);
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

function clock(seconds) {
  return new Date(seconds * 1000).toLocaleTimeString([], {hour12: false});
}

// What the view says when it has no fresh picture: the board's own state, never another board's picture.
async function checkView() {
  const shownFor = board;
  try {
    if (performance.now() - view.shownAt > STALE_MS) {
      const state = await json(onBoard("view"));
      if (shownFor !== board) return;
      let text = state.frame ? "no frames since " + clock(state.frame.time) + " (frame " + state.frame.number + ")"
                             : "no frames yet";
      if (state.trigger) text = "trigger mode: " + (state.frame ? "last frame at " + clock(state.frame.time)
                                                               : "no frame taken yet");
      else if (!state.streaming) text = "stopped; " + text;
      if (state.failure) text += ": " + state.failure;
      else if (state.view_error) text += ": " + state.view_error;
      if (!state.trigger) clearView();
      $("view-state").textContent = text;
    }
  } catch (error) {
    if (shownFor === board) $("view-state").textContent = "board state: " + error.message;
  }
  setTimeout(checkView, 500);
}

// -- histogram and statistics, once a second
function clearHistogram() {
  const canvas = $("histogram");
  canvas.getContext("2d").clearRect(0, 0, canvas.width, canvas.height);
  delete canvas.dataset.frame;
}

function drawHistogram(data) {
  const canvas = $("histogram"), g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  canvas.dataset.frame = data.frame;
  const colours = {grey: "#ddd", red: "#f55", green: "#5f5", blue: "#58f"};
  const top = Math.max(1, ...data.counts.map((c) => Math.max(...c)));
  g.globalCompositeOperation = "lighter";
  data.channels.forEach((name, i) => {
    g.fillStyle = colours[name];
    data.counts[i].forEach((count, bin) => {
      const h = count / top * canvas.height;
      g.fillRect(bin * canvas.width / 256, canvas.height - h, canvas.width / 256, h);
    });
  });
  g.globalCompositeOperation = "source-over";
}

function svg(parent, name, attributes, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  parent.appendChild(element);
  return element;
}

function niceTop(value) {
  // The smallest 1, 2 or 5 times a power of ten at or above value (at least 1).
  const top = Math.max(1, value);
  const power = Math.pow(10, Math.floor(Math.log10(top)));
  return [1, 2, 5, 10].map((m) => m * power).find((m) => m >= top);
}

// Three panels over one time axis (seconds before the newest sample), each with its value axis and unit.
function drawPlot(samples) {
  const plot = $("plot");
  plot.replaceChildren();
  const width = Number(plot.getAttribute("width")), left = 48, right = 8, top = 8, axisRoom = 28;
  const panelHeight = (Number(plot.getAttribute("height")) - top - axisRoom) / PANELS.length;
  const newest = samples.length ? samples[samples.length - 1].time : 0;
  const span = Math.max(10, samples.length ? newest - samples[0].time : 0);
  const x = (time) => left + (1 - (newest - time) / span) * (width - left - right);
  PANELS.forEach(([unit, series], p) => {
    const y0 = top + (p + 1) * panelHeight - 6, height = panelHeight - 14;
    const max = niceTop(Math.max(0, ...series.flatMap(([key]) => samples.map((s) => s[key]))));
    const y = (value) => y0 - value / max * height;
    for (const tick of [0, max / 2, max]) {
      svg(plot, "line", {class: "grid", x1: left, x2: width - right, y1: y(tick), y2: y(tick)});
      svg(plot, "text", {class: "tick", x: left - 4, y: y(tick) + 3, "text-anchor": "end"}, +tick.toPrecision(3));
    }
    svg(plot, "line", {class: "axis", x1: left, x2: left, y1: y0, y2: y0 - height});
    svg(plot, "text", {class: "unit", x: left + 4, y: y0 - height + 8}, unit);
    for (const [key, , colour] of series) {
      svg(plot, "polyline", {"data-series": key, stroke: colour,
                             points: samples.map((s) => x(s.time).toFixed(1) + "," + y(s[key]).toFixed(1)).join(" ")});
    }
  });
  const bottom = top + PANELS.length * panelHeight - 6;
  svg(plot, "line", {class: "axis", x1: left, x2: width - right, y1: bottom, y2: bottom});
  const step = span > 60 ? 30 : 10;
  for (let ago = 0; ago <= span; ago += step) {
    svg(plot, "text", {class: "tick", x: x(newest - ago), y: bottom + 12, "text-anchor": "middle"},
        ago ? "-" + ago : "0");
  }
  svg(plot, "text", {class: "unit", x: width - right, y: bottom + 24, "text-anchor": "end"}, "seconds");
  $("legend").innerHTML = "";
  const last = samples[samples.length - 1] || {};
  for (const [, series] of PANELS) {
    for (const [key, label, colour] of series) {
      const item = document.createElement("span");
      item.style.color = colour;
      item.textContent = label + " " + (last[key] === undefined ? "-" : (+last[key].toFixed(1)));
      $("legend").appendChild(item);
    }
  }
  plot.dataset.samples = samples.length;
}

// The controls in effect for the board's newest frame.
function showSettings(settings) {
  const entries = settings ? Object.entries(settings) : [];
  $("frame-settings").textContent = "settings " + (settings === null ? "unknown" : entries.length
    ? entries.map(([name, value]) => name + " " + value).join(", ") : "-");
}

async function refresh() {
  const shownFor = board;
  try {
    const stats = await json(onBoard("stats"));
    if (shownFor !== board) return;
    drawPlot(stats.samples);
    $("trigger-mode").checked = stats.trigger;
    $("soft-trigger").disabled = !stats.trigger;
    if (stats.failure) status("stream: " + stats.failure, true);
    const state = await json(onBoard("view"));
    if (shownFor === board) showSettings(state.frame ? state.frame.settings : undefined);
    if (!$("live").hidden) {
      const counts = await json(onBoard("histogram"));
      if (shownFor === board && !$("live").hidden) drawHistogram(counts);
    }
  } catch (error) {
    if (error.status !== 404) status(error.message, true);
  } finally {
    setTimeout(refresh, 1000);
  }
}

// -- controls and registers
async function loadControls() {
  const list = await json(onBoard("controls"));
  const box = $("controls");
  box.innerHTML = "";
  if (!list.length) box.innerHTML = '<p class="none">no controls registered</p>';
  for (const control of list) {
    const row = document.createElement("label");
    row.className = "control";
    // The value last set (the default, applied when the controls were registered); null where that failed.
    const known = control.value !== null;
    const slider = Object.assign(document.createElement("input"), {type: "range", min: control.min,
      max: control.max, step: control.step || 1, value: known ? control.value : control.min,
      id: "control-" + control.name});
    const shown = document.createElement("span");
    shown.textContent = known ? control.value : "not set";
    slider.addEventListener("input", () => { shown.textContent = slider.value; });
    slider.addEventListener("change", () => act(control.name, "controls/" + encodeURIComponent(control.name),
                                                {value: Number(slider.value)}));
    row.append(control.name + " (" + control.min + "-" + control.max + ")", slider, shown);
    box.appendChild(row);
  }
}

function registerFields() {
  return {chip: $("reg-chip").value.trim(), width: $("reg-width").value, address: $("reg-address").value.trim()};
}

function registerResult(text, isError) {
  $("reg-result").textContent = text;
  $("reg-result").className = isError ? "error" : "";
}

async function readRegister() {
  try {
    const fields = registerFields();
    const result = await json(onBoard("registers?" + new URLSearchParams(fields)));
    $("reg-value").value = "0x" + result.value.toString(16).toUpperCase();
    registerResult("read " + fields.address + ": " + $("reg-value").value);
  } catch (error) { registerResult("read: " + error.message, true); }
}

async function writeRegister() {
  try {
    const fields = Object.assign(registerFields(), {value: $("reg-value").value.trim()});
    await json(onBoard("registers"), fields);
    registerResult("wrote " + fields.value + " at " + fields.address);
  } catch (error) { registerResult("write: " + error.message, true); }
}

// -- capture and downloads
async function download(link, path) {
  const response = await api(onBoard(path));
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(await response.blob());
  link.download = (response.headers.get("Content-Disposition").match(/filename="(.*)"/) || [])[1] || path;
  link.hidden = false;
}

async function capture(what) {
  const result = await act(what, "capture");
  if (!result) return;
  status(what + ": frame " + result.frame);
  await download($("download-png"), "capture.png");
  await download($("download-raw"), "capture.raw");
}

async function selectBoard(index) {
  if (view.abort) view.abort.abort();
  board = index;
  clearView();
  $("view-state").textContent = "no frames yet";
  watch();
  const info = (await json("boards"))[index];
  const c = info.config;
  $("board-info").textContent = info.serial + "  " + c.width + "x" + c.height + " " + c.format +
    (c.pattern ? " " + c.pattern : "") + ", " + c.pixel_bits + " bits";
  $("config").replaceChildren();
  for (const [key, value] of Object.entries(c)) {
    $("config").append(Object.assign(document.createElement("dt"), {textContent: key}),
                       Object.assign(document.createElement("dd"), {textContent: value === null ? "-" : value}));
  }
  const state = await json(onBoard("view"));
  $("rtsp").replaceChildren();
  for (const url of state.rtsp) $("rtsp").append(Object.assign(document.createElement("li"), {textContent: url}));
  if (!state.rtsp.length) $("rtsp").innerHTML = '<li class="none">not served (pellix serve --rtsp)</li>';
  showRecording(state.recording);
  await loadControls();
}

// -- recordings on the server
function showRecording(name) {
  $("record").textContent = name ? "Stop recording" : "Record";
  $("record").classList.toggle("recording", !!name);
  $("record-state").textContent = name ? "recording into " + name : "";
}

async function toggleRecording() {
  const recording = $("record").classList.contains("recording");
  const result = await act(recording ? "stop recording" : "record", "record", {recording: !recording});
  if (!result) return;
  showRecording(result.recording);
  if (result.summary) status(result.summary);
  await listRecordings();
}

async function listRecordings() {
  const list = (await json("recordings")).recordings;
  $("recordings").replaceChildren();
  if (!list.length) $("recordings").innerHTML = '<li class="none">none yet</li>';
  for (const entry of list) {
    const item = document.createElement("li");
    item.append((entry.bytes / 1e6).toFixed(1) + " MB ");
    for (const file of entry.files) {
      const link = Object.assign(document.createElement("a"), {textContent: file, href: "#", className: "download"});
      link.dataset.file = file;
      link.addEventListener("click", (event) => { event.preventDefault(); saveRecording(link, file); });
      item.append(link, " ");
    }
    $("recordings").appendChild(item);
  }
}

async function saveRecording(link, file) {
  // The interface needs the token in a header, which a plain link cannot send: fetched, then saved.
  try {
    const response = await api("recordings/" + encodeURIComponent(file));
    const url = URL.createObjectURL(await response.blob());
    const save = Object.assign(document.createElement("a"), {href: url, download: file});
    save.click();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (error) { status("download " + file + ": " + error.message, true); }
}

async function main() {
  try {
    const boards = await json("boards");
    for (const b of boards) $("board").add(new Option(b.index + ": " + b.serial, b.index));
    $("board").addEventListener("change", () => selectBoard(Number($("board").value)));
    await selectBoard(0);
  } catch (error) {
    status(error.status === 401 ? "this server needs its token: open the address it printed (with #token=...)"
                                : error.message, true);
  }
  $("start").addEventListener("click", () => act("start", "start"));
  $("stop").addEventListener("click", () => act("stop", "stop"));
  $("trigger-mode").addEventListener("change", () => act("trigger mode", "trigger",
                                                         {enabled: $("trigger-mode").checked}));
  $("soft-trigger").addEventListener("click", () => capture("soft trigger"));
  $("capture").addEventListener("click", () => capture("capture"));
  $("reg-read").addEventListener("click", readRegister);
  $("reg-write").addEventListener("click", writeRegister);
  $("record").addEventListener("click", toggleRecording);
  listRecordings().catch((error) => status("recordings: " + error.message, true));
  checkView();
  refresh();
}

main();

"use strict";
// The page of `pellix serve`: everything goes through the JSON interface under /api/, with the token from
// this page's address (#token=...) in the header the server checks.

const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
const VIEW_INTERVAL_MS = 50;   // at most 20 pictures a second, and never one before the last has loaded
const SERIES = [["fps", "frames/s", "#6cf"], ["mb_per_s", "MB/s", "#fc6"], ["lost", "lost", "#f66"],
                ["dropped", "dropped", "#c6f"]];
let board = 0;
const $ = (id) => document.getElementById(id);

function status(text, isError) {
  $("status").textContent = text;
  $("status").className = isError ? "error" : "";
}

async function api(path, body) {
  const options = {headers: {"X-Pellix-Token": token}, cache: "no-store"};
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

// -- the live view: the next picture is asked for when the last one has been shown
let shownUrl = null;
async function liveLoop() {
  const started = performance.now();
  try {
    const response = await api(onBoard("frame.jpg"));
    const url = URL.createObjectURL(await response.blob());
    await new Promise((resolve) => { $("live").onload = resolve; $("live").onerror = resolve; $("live").src = url; });
    if (shownUrl) URL.revokeObjectURL(shownUrl);
    shownUrl = url;
    $("frame-number").textContent = response.headers.get("X-Frame-Number");
  } catch (error) {
    if (error.status !== 404) status("live view: " + error.message, true);
  }
  setTimeout(liveLoop, Math.max(VIEW_INTERVAL_MS - (performance.now() - started), 0) + (document.hidden ? 500 : 0));
}

// -- histogram and statistics, once a second
function drawHistogram(data) {
  const canvas = $("histogram"), g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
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

function drawPlot(samples) {
  const canvas = $("plot"), g = canvas.getContext("2d");
  g.clearRect(0, 0, canvas.width, canvas.height);
  $("legend").innerHTML = "";
  const last = samples[samples.length - 1] || {};
  for (const [key, label, colour] of SERIES) {
    const values = samples.map((s) => s[key]);
    const top = Math.max(1, ...values) * 1.1;
    g.strokeStyle = colour;
    g.beginPath();
    values.forEach((v, i) => {
      const x = samples.length > 1 ? i / (samples.length - 1) * canvas.width : 0;
      const y = canvas.height - v / top * canvas.height;
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
    const item = document.createElement("span");
    item.style.color = colour;
    item.textContent = label + " " + (last[key] === undefined ? "-" : (+last[key].toFixed(1)));
    $("legend").appendChild(item);
  }
  canvas.dataset.samples = samples.length;
}

async function refresh() {
  try {
    const stats = await json(onBoard("stats"));
    drawPlot(stats.samples);
    $("trigger-mode").checked = stats.trigger;
    $("soft-trigger").disabled = !stats.trigger;
    if (stats.failure) status("stream: " + stats.failure, true);
    drawHistogram(await json(onBoard("histogram")));
  } catch (error) {
    if (error.status !== 404) status(error.message, true);
  }
  setTimeout(refresh, 1000);
}

// -- controls and registers
async function loadControls() {
  const list = await json(onBoard("controls"));
  const box = $("controls");
  if (!list.length) return;
  box.innerHTML = "";
  for (const control of list) {
    const row = document.createElement("label");
    row.className = "control";
    const slider = Object.assign(document.createElement("input"), {type: "range", min: control.min,
      max: control.max, step: control.step || 1, value: control.value, id: "control-" + control.name});
    const shown = document.createElement("span");
    shown.textContent = control.value;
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
  board = index;
  const info = (await json("boards"))[index];
  const c = info.config;
  $("board-info").textContent = info.serial + "  " + c.width + "x" + c.height + " " + c.format +
    (c.pattern ? " " + c.pattern : "") + ", " + c.pixel_bits + " bits";
  await loadControls();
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
  liveLoop();
  refresh();
}

main();

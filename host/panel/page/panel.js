// The panel's page: builds the controls from the node's description, sends
// each change to the server and shows the answer: the values, which elements
// are enabled and the preview as the control drew it.
"use strict";

const api = (path) => "api/" + path;

// What the browser test reads: when each change was made and when its
// picture was on screen.
const halvix = { latencies: [], shownVersion: -1, pending: 0, renders: 0 };
window.halvix = halvix;

const controls = new Map(); // element id -> { element, inputs, row, legend }
let previewCanvas = null;
let previewElement = 0;

// A framed answer: a 4-byte length, a JSON head, then raw data.
async function framed(response) {
  const buffer = await response.arrayBuffer();
  const length = new DataView(buffer).getUint32(0, true);
  const head = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  return { head, data: buffer.slice(4 + length) };
}

async function failure(response) {
  try {
    return (await response.json()).error;
  } catch (e) {
    return response.status + " " + response.statusText;
  }
}

function say(id, text, isError) {
  const place = document.getElementById(id);
  place.textContent = text;
  place.classList.toggle("error", !!isError);
}

function decimals(step) {
  const text = String(step);
  return text.includes(".") ? text.length - text.indexOf(".") - 1 : 0;
}

// A colour of three components 0..1 as the colour field's "#rrggbb".
function hex(colour) {
  return "#" + colour.map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, "0")).join("");
}

// A colour: the browser's colour field beside one number per component;
// either sends all three.
function buildColour(element, row, entry) {
  row.classList.add("colour");
  const swatch = document.createElement("input");
  swatch.type = "color";
  swatch.id = "input-" + element.id;
  const step = element.step ?? 0.01;
  entry.decimals = decimals(step);
  const numbers = [0, 1, 2].map((c) => {
    const number = document.createElement("input");
    number.type = "number";
    number.id = "number-" + element.id + "-" + c;
    if (element.min !== undefined) number.min = element.min;
    if (element.max !== undefined) number.max = element.max;
    number.step = step;
    return number;
  });
  swatch.addEventListener("input", () => {
    const colour = [1, 3, 5].map((at) => parseInt(swatch.value.substr(at, 2), 16) / 255);
    numbers.forEach((number, c) => (number.value = colour[c].toFixed(entry.decimals)));
    change(element.id, colour);
  });
  for (const number of numbers) {
    number.addEventListener("change", () => {
      const colour = numbers.map((n) => Number(n.value));
      if (numbers.some((n) => n.value === "") || !colour.every(Number.isFinite)) return;
      swatch.value = hex(colour);
      change(element.id, colour);
    });
  }
  row.append(swatch, ...numbers);
  entry.inputs.push(swatch, ...numbers);
  entry.colour = { swatch, numbers };
}

function buildElement(element, container) {
  const entry = { element, inputs: [], row: null, legend: null };
  if (element.type === "group") {
    const fieldset = document.createElement("fieldset");
    fieldset.id = "group-" + element.id;
    const legend = document.createElement("legend");
    legend.textContent = element.label;
    fieldset.append(legend);
    container.append(fieldset);
    entry.row = fieldset;
    entry.legend = legend;
    controls.set(element.id, entry);
    return fieldset;
  }
  const row = document.createElement("div");
  row.className = "element";
  row.id = "element-" + element.id;
  row.dataset.name = element.name;
  entry.row = row;
  if (element.type === "custom") {
    row.classList.add("preview");
    if (element.id === previewElement) {
      previewCanvas = document.createElement("canvas");
      previewCanvas.id = "preview";
      row.append(previewCanvas);
    }
    container.append(row);
    controls.set(element.id, entry);
    return null;
  }
  const label = document.createElement("label");
  label.textContent = element.label;
  label.htmlFor = "input-" + element.id;
  row.append(label);
  if (element.type === "bool") {
    row.classList.add("switch");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.id = "input-" + element.id;
    box.addEventListener("change", () => change(element.id, box.checked));
    row.append(box);
    entry.inputs.push(box);
  } else if (element.type === "color") {
    buildColour(element, row, entry);
  } else if (element.cycle) {
    row.classList.add("choice");
    const select = document.createElement("select");
    select.id = "input-" + element.id;
    for (const item of element.cycle) {
      const option = document.createElement("option");
      option.value = item.value;
      option.textContent = item.label;
      select.append(option);
    }
    select.addEventListener("change", () => change(element.id, Number(select.value)));
    row.append(select);
    entry.inputs.push(select);
  } else {
    const integer = element.type === "long";
    const step = element.step ?? (integer ? 1 : 0.01);
    const slider = document.createElement("input");
    slider.type = "range";
    slider.id = "input-" + element.id;
    const number = document.createElement("input");
    number.type = "number";
    number.id = "number-" + element.id;
    for (const input of [slider, number]) {
      if (element.min !== undefined) input.min = element.min;
      if (element.max !== undefined) input.max = element.max;
      input.step = step;
    }
    const read = (input) => (integer ? Math.round(Number(input.value)) : Number(input.value));
    // A drag sends while it moves: each input event is a change.
    slider.addEventListener("input", () => {
      number.value = slider.value;
      change(element.id, read(slider));
    });
    number.addEventListener("change", () => {
      if (number.value === "" || !Number.isFinite(Number(number.value))) return;
      slider.value = number.value;
      change(element.id, read(number));
    });
    row.append(slider, number);
    entry.inputs.push(slider, number);
    entry.decimals = integer ? 0 : decimals(step);
  }
  container.append(row);
  controls.set(element.id, entry);
  return null;
}

function build(state) {
  previewElement = state.preview.element;
  const settings = document.getElementById("settings");
  const groups = new Map([[0, settings]]);
  for (const element of state.elements) {
    const container = groups.get(element.group) ?? settings;
    const fieldset = buildElement(element, container);
    if (fieldset) groups.set(element.id, fieldset);
  }
  if (previewCanvas) {
    previewCanvas.width = state.preview.width;
    previewCanvas.height = state.preview.height;
  }
}

// Changes not yet sent, latest value per element; one request at a time,
// so that a fast drag never queues requests behind a slow answer.
const unsent = new Map();
let sending = false;

function change(id, value) {
  unsent.set(id, { value, at: performance.now() });
  halvix.pending = unsent.size + (sending ? 1 : 0);
  if (!sending) sendNext();
}

async function sendNext() {
  if (unsent.size === 0) {
    sending = false;
    halvix.pending = 0;
    return;
  }
  sending = true;
  const [id, { value, at }] = unsent.entries().next().value;
  unsent.delete(id);
  try {
    const response = await fetch(api("change"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id, value }),
    });
    if (response.ok) {
      show(await framed(response), at);
      say("status", "");
    } else {
      say("status", await failure(response), true);
    }
  } catch (e) {
    say("status", "the panel is not answering: " + e.message, true);
  }
  sendNext();
}

function show({ head, data }, changedAt) {
  for (const element of head.elements) {
    const entry = controls.get(element.id);
    if (!entry) continue;
    entry.row.classList.toggle("greyed", !element.enabled);
    if (entry.legend) entry.legend.classList.toggle("greyed", !element.enabled);
    entry.row.dataset.enabled = element.enabled;
    const waiting = unsent.has(element.id);
    if (entry.colour) {
      for (const input of entry.inputs) input.disabled = !element.enabled;
      if (!waiting && Array.isArray(element.value)) {
        entry.colour.numbers.forEach((number, c) => (number.value = element.value[c].toFixed(entry.decimals)));
        entry.colour.swatch.value = hex(element.value);
      }
      continue;
    }
    for (const input of entry.inputs) {
      input.disabled = !element.enabled;
      if (waiting || element.value === null) continue;
      if (input.type === "checkbox") input.checked = element.value;
      else if (input.type === "number") input.value = Number(element.value).toFixed(entry.decimals);
      else if (document.activeElement !== input || !sending) input.value = element.value;
    }
  }
  if (previewCanvas && data.byteLength === head.preview.width * head.preview.height * 4) {
    const picture = new ImageData(new Uint8ClampedArray(data), head.preview.width, head.preview.height);
    previewCanvas.getContext("2d").putImageData(picture, 0, 0);
    previewCanvas.dataset.drawMode = head.preview.drawMode;
    previewCanvas.dataset.version = head.version;
  }
  halvix.shownVersion = head.version;
  if (changedAt !== undefined) {
    requestAnimationFrame(() => halvix.latencies.push(performance.now() - changedAt));
  }
}

// Render results: float RGBA, shown times 2^exposure with the sRGB curve.
const pictures = new Map();

function encode(v) {
  const c = v <= 0 ? 0 : v >= 1 ? 1 : v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055;
  return Math.round(c * 255);
}

function drawPicture(which) {
  const canvas = document.getElementById("picture-" + which);
  const picture = pictures.get(which);
  if (!picture) {
    canvas.width = 1;
    canvas.height = 1;
    canvas.dataset.shown = "none";
    return;
  }
  const gain = Math.pow(2, Number(document.getElementById("exposure").value));
  const { width, height, pixels } = picture;
  canvas.width = width;
  canvas.height = height;
  const bytes = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < 3; ++c) bytes[i * 4 + c] = encode(pixels[i * 4 + c] * gain);
    bytes[i * 4 + 3] = 255;
  }
  canvas.getContext("2d").putImageData(new ImageData(bytes, width, height), 0, 0);
  canvas.dataset.shown = picture.file;
}

async function loadPictures() {
  for (const which of ["result", "lights", "shadows"]) {
    pictures.delete(which);
    const response = await fetch(api("render/picture?which=" + which));
    if (response.ok) {
      const { head, data } = await framed(response);
      pictures.set(which, { width: head.width, height: head.height, pixels: new Float32Array(data), file: which });
    }
    drawPicture(which);
  }
}

let seenRenders = 0;

async function pollRender() {
  const response = await fetch(api("render"));
  if (!response.ok) return;
  const status = await response.json();
  const progress = document.getElementById("progress");
  progress.max = Math.max(status.total, 1);
  progress.value = status.done;
  document.getElementById("render").disabled = status.running || !status.available;
  if (status.running) {
    say("render-message", "rendering " + status.output + ": frame " + status.done + " of " + status.total);
    setTimeout(pollRender, 150);
    return;
  }
  if (status.renders !== seenRenders) {
    seenRenders = status.renders;
    if (status.error) {
      say("render-message", status.error, true);
    } else {
      say("render-message", "rendered " + status.total + (status.total === 1 ? " frame" : " frames") + ": " + status.output);
      await loadPictures();
    }
    halvix.renders = status.renders;
  }
  return status;
}

async function startRender() {
  const output = document.getElementById("output").value;
  const response = await fetch(api("render"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ output }),
  });
  if (!response.ok) {
    say("render-message", await failure(response), true);
    return;
  }
  pollRender();
}

async function settingsFile(action) {
  const path = document.getElementById("settings-path").value;
  const response = await fetch(api("settings/" + action), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path }),
  });
  if (!response.ok) {
    say("settings-message", await failure(response), true);
    return;
  }
  if (action === "load") {
    show(await framed(response));
    say("settings-message", "loaded " + path);
  } else {
    say("settings-message", "saved " + path);
  }
}

async function start() {
  const response = await fetch(api("snapshot"));
  const answer = await framed(response);
  build(answer.head);
  show(answer);
  const status = await pollRender();
  if (status) {
    document.getElementById("output").value = status.defaultOutput;
    if (!status.available) say("render-message", "start the panel with an INPUT to render it here");
  }
  document.getElementById("render").addEventListener("click", startRender);
  document.getElementById("save").addEventListener("click", () => settingsFile("save"));
  document.getElementById("load").addEventListener("click", () => settingsFile("load"));
  const exposure = document.getElementById("exposure");
  exposure.addEventListener("input", () => {
    document.getElementById("exposure-value").textContent = Number(exposure.value).toFixed(1);
    for (const which of ["result", "lights", "shadows"]) drawPicture(which);
  });
  document.body.dataset.ready = "true";
}

start();

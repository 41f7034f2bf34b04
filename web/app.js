// The page: hands a file to the worker, shows what comes back, draws the
// waveform, plays it with Web Audio and seeks where the waveform is clicked.
const $ = (id) => document.getElementById(id);
const worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });

// What the page shows, kept where a test can read it too.
const state = (window.quaverlyPage = { status: "idle", decoded: null, seek: null, error: null });
let audio = null; // { context, buffer, source, startedAt, offset }

function setStatus(status) {
  state.status = status;
  document.body.dataset.status = status;
}

function showMessage(text, isError) {
  const message = $("message");
  message.textContent = text;
  message.className = isError ? "error" : "";
  message.hidden = false;
}

function open(file) {
  stop();
  if (audio) audio.context.close();
  audio = null;
  setStatus("decoding");
  state.decoded = state.seek = state.error = null;
  $("result").hidden = true;
  $("progress").hidden = false;
  $("progress").value = 0;
  showMessage(`Decoding ${file.name} …`, false);
  file.arrayBuffer().then(
    (bytes) => worker.postMessage({ type: "open", bytes }, [bytes]),
    (error) => fail(`${file.name} could not be read: ${error.message}`),
  );
  state.name = file.name;
}

function fail(text) {
  state.error = text;
  $("progress").hidden = true;
  showMessage(text, true);
  setStatus("error");
}

const GAPLESS = { none: "none", lame: "LAME tag", itunes: "iTunes (iTunSMPB)" };

function showInfo({ info, ms, sha256 }) {
  const seconds = info.length / info.sampleRate;
  const rows = [
    ["Format", `MPEG-${info.version} Layer ${"I".repeat(info.layer)}`],
    ["Sample rate", `${info.sampleRate} Hz`],
    ["Channels", `${info.channels} (${info.mode})`],
    ["Bit rate", `${info.bitrateKbps.toFixed(1)} kbit/s${info.vbr ? " (variable)" : ""}`],
    ["Duration", `${seconds.toFixed(3)} s`],
    ["Length", `${info.length} sample frames`],
    ["Audio frames", String(info.frames)],
    ["Gapless", GAPLESS[info.gaplessSource]],
    ["Encoder delay", `${info.encoderDelay} samples`],
    ["Encoder padding", `${info.encoderPadding} samples`],
    ["Tags", String(info.tags)],
    ["Problems", Object.entries(info.diagnostics).map(([k, n]) => `${k.replaceAll("_", " ")} × ${n}`).join(", ") || "none"],
    ["Decode time", `${ms.toFixed(1)} ms`],
    ["PCM SHA-256 (16-bit)", sha256],
  ];
  if (info.replayGain) rows.splice(10, 0, ["ReplayGain", `track ${info.replayGain.trackDb} dB, peak ${info.replayGain.peak}`]);
  const list = $("info");
  list.replaceChildren(...rows.flatMap(([name, value]) => {
    const dt = document.createElement("dt");
    const dd = document.createElement("dd");
    dt.textContent = name;
    dd.textContent = value;
    dd.dataset.field = name;
    return [dt, dd];
  }));
  $("speed").textContent = `decoded in ${ms.toFixed(1)} ms: ${(seconds * 1000 / ms).toFixed(0)} × real time`;
}

function drawWaveform(samples, marker) {
  const canvas = $("waveform");
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const frames = samples[0].length;
  const lane = height / samples.length;
  g.fillStyle = "#3567c8";
  samples.forEach((channel, c) => {
    const middle = lane * c + lane / 2;
    for (let x = 0; x < width; ++x) {
      const from = Math.floor((x * frames) / width);
      const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / width));
      let low = 0;
      let high = 0;
      for (let i = from; i < to && i < frames; ++i) {
        if (channel[i] < low) low = channel[i];
        if (channel[i] > high) high = channel[i];
      }
      const top = middle - (high / 32768) * (lane / 2);
      g.fillRect(x, top, 1, Math.max(1, ((high - low) / 32768) * (lane / 2)));
    }
  });
  if (marker !== undefined && frames > 0) {
    g.fillStyle = "#d33";
    g.fillRect(Math.floor((marker * width) / frames), 0, 2, height);
  }
}

function decoded(message) {
  state.decoded = message;
  $("progress").value = 1;
  $("progress").hidden = true;
  $("message").hidden = true;
  $("result").hidden = false;
  showInfo(message);
  drawWaveform(message.samples);
  showPosition(0);
  $("play").disabled = false;
  setStatus("decoded");
}

function showPosition(position) {
  $("sample-index").value = String(position);
  $("seconds").value = (position / state.decoded.sampleRate).toFixed(3);
}

// Web Audio wants floats: 16-bit samples scaled so that 1.0 is full scale.
function audioBuffer(context, { samples, sampleRate }) {
  const buffer = context.createBuffer(samples.length, samples[0].length, sampleRate);
  samples.forEach((channel, c) => {
    const out = buffer.getChannelData(c);
    for (let i = 0; i < channel.length; ++i) out[i] = channel[i] / 32768;
  });
  return buffer;
}

function play(position) {
  stop();
  try {
    if (!audio) {
      const context = new AudioContext();
      audio = { context, buffer: audioBuffer(context, state.decoded), source: null };
    }
    const source = audio.context.createBufferSource();
    source.buffer = audio.buffer;
    source.connect(audio.context.destination);
    source.start(0, position / state.decoded.sampleRate);
    audio.source = source;
    audio.from = state.playingFrom = position;
    audio.startedAt = audio.context.currentTime;
    $("play").textContent = "Pause";
  } catch (error) {
    showMessage(`This browser cannot play the audio: ${error.message}`, true);
  }
}

// Stops playing; returns the sample frame reached, or null when nothing played.
function stop() {
  $("play").textContent = "Play";
  if (!audio || !audio.source) return null;
  audio.source.stop();
  audio.source = null;
  const played = Math.floor((audio.context.currentTime - audio.startedAt) * state.decoded.sampleRate);
  return Math.min(audio.from + played, state.decoded.info.length);
}

worker.onmessage = ({ data }) => {
  if (data.type === "progress") {
    $("progress").value = data.total ? data.done / data.total : 0;
  } else if (data.type === "decoded") {
    decoded(data);
  } else if (data.type === "seeked") {
    state.seek = { position: data.position, samples: data.samples };
    showPosition(data.position);
    drawWaveform(state.decoded.samples, data.position);
    if (audio && audio.source) play(data.position);
    setStatus("seeked");
  } else if (data.type === "error") {
    if (data.request === "open") fail(`${state.name} could not be decoded: ${data.message}.`);
    else showMessage(`Seeking failed: ${data.message}`, true);
  }
};
worker.onerror = (event) => fail(`The decoder failed to start: ${event.message || "unknown error"}`);

$("file").addEventListener("change", (event) => {
  if (event.target.files.length) open(event.target.files[0]);
});
const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length) open(event.dataTransfer.files[0]);
});

$("waveform").addEventListener("click", (event) => {
  if (!state.decoded) return;
  const rect = event.currentTarget.getBoundingClientRect();
  const fraction = Math.min(Math.max((event.clientX - rect.left) / rect.width, 0), 1);
  const position = Math.min(Math.floor(fraction * state.decoded.info.length), state.decoded.info.length);
  setStatus("seeking");
  worker.postMessage({ type: "seek", position });
});
$("play").addEventListener("click", () => {
  const reached = stop();
  if (reached === null) play(Number($("sample-index").value));
  else showPosition(reached);
});

// The live view's page: one card per plugged sensor, kept up to date from
// kt-capture's event stream (/api/events), with buttons that post to its
// JSON API. Every request carries the run's token, which kt-capture put in
// the page; no request goes anywhere but to kt-capture.
'use strict';

(() => {
  const token = document.querySelector('meta[name="kt-token"]').content;
  const cards = new Map(); // sensor ID -> card element
  let run = { simulated: false, maxUploadBytes: 0, maxUploadSide: 0 };
  let ended = false;
  let source = null;
  let lostTimer = 0;

  // For tests and benchmarks: milliseconds from kt-capture's image callback
  // to the image on screen, the newest last (at most 1000 kept).
  const latencies = [];
  window.ktLive = { latencies, shown: 0 };

  const $ = (root, role) => root.querySelector(`[data-role="${role}"]`);

  function url(path, params = {}) {
    const query = new URLSearchParams({ ...params, token });
    return `${path}?${query}`;
  }

  async function post(path, body, type = 'application/json') {
    let response;
    try {
      response = await fetch(path, {
        method: 'POST',
        headers: { 'X-KT-Token': token, 'Content-Type': type },
        body: type === 'application/json' ? JSON.stringify(body) : body,
      });
    } catch (error) {
      return { ok: false, error: 'kt-capture did not answer' };
    }
    let answer = {};
    try {
      answer = await response.json();
    } catch (error) {
      answer = {};
    }
    return response.ok ? { ok: true } : { ok: false, error: answer.error || `HTTP ${response.status}` };
  }

  function say(element, text, isError = false) {
    element.textContent = text;
    element.classList.toggle('error', isError);
  }

  function setStatus(state, text) {
    const status = document.getElementById('status');
    status.dataset.state = state;
    status.textContent = text;
  }

  function showEnded(text) {
    if (ended) return;
    ended = true;
    clearTimeout(lostTimer);
    if (source) source.close();
    document.body.classList.add('ended');
    for (const button of document.querySelectorAll('button, input')) button.disabled = true;
    const banner = document.getElementById('ended');
    banner.textContent = text;
    banner.hidden = false;
    setStatus('ended', 'kt-capture has ended');
  }

  function applyRun(info) {
    run = info;
    for (const element of document.querySelectorAll('.sim-only')) element.hidden = !run.simulated;
  }

  function imageCount(card, count) {
    const current = Number(card.dataset.images) || 0;
    if (count > current) card.dataset.images = String(count);
    const images = Number(card.dataset.images);
    $(card, 'count').textContent = `${images} image${images === 1 ? '' : 's'}`;
  }

  // A frame's image is shown once it has loaded and decoded; an older frame
  // that finishes after a newer one is dropped.
  function showFrame(card, sensorId, frame, measure) {
    if (frame.number <= (card.requested || 0)) return;
    card.requested = frame.number;
    const next = new Image();
    next.alt = 'latest capture';
    next.src = url('/api/image', { sensor: sensorId, n: frame.number });
    next.decode().then(() => {
      if (frame.number < (card.shown || 0)) return;
      card.shown = frame.number;
      next.dataset.role = 'latest';
      next.dataset.number = String(frame.number);
      next.dataset.quality = String(frame.quality);
      next.dataset.qualityFlags = frame.qualityFlags || '';
      if (frame.xDpi > 0 && frame.yDpi > 0 && frame.xDpi !== frame.yDpi) {
        // Pixels that are not square: the print's true shape.
        next.style.width = `${frame.width}px`;
        next.style.aspectRatio = `${frame.width / frame.xDpi} / ${frame.height / frame.yDpi}`;
      }
      $(card, 'latest').replaceWith(next);
      const dpi = frame.xDpi === frame.yDpi ? `${frame.xDpi} dpi` : `${frame.xDpi}x${frame.yDpi} dpi`;
      $(card, 'caption').textContent = `${frame.width} x ${frame.height} pixels at ${dpi}, image ${frame.number}, quality ${frame.quality}${frame.qualityFlags ? ` (${frame.qualityFlags})` : ''}`;
      if (measure) {
        requestAnimationFrame(() => {
          latencies.push(Date.now() - frame.capturedAt);
          if (latencies.length > 1000) latencies.shift();
          window.ktLive.shown += 1;
        });
      }
    }).catch(() => {});
  }

  function addToStrip(card, sensorId, count) {
    const strip = $(card, 'strip');
    for (let n = strip.children.length + 1; n <= count; n += 1) {
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = url('/api/capture', { sensor: sensorId, n });
      link.target = '_blank';
      link.rel = 'noopener';
      link.title = `image ${n} as written`;
      const label = document.createElement('div');
      label.textContent = String(n).padStart(3, '0');
      if (!run.fileFormat || run.fileFormat === 'png') {
        const thumb = document.createElement('img');
        thumb.loading = 'lazy';
        thumb.alt = `image ${n}`;
        thumb.src = link.href;
        link.append(thumb, label);
      } else {
        // A record: no browser shows it; the link downloads the file.
        link.title = `record ${n} as written (${run.fileFormat})`;
        link.dataset.record = run.fileFormat;
        const kind = document.createElement('div');
        kind.textContent = run.fileFormat;
        link.append(kind, label);
      }
      item.append(link);
      strip.append(item);
    }
  }

  function makeCard(sensorId) {
    const card = document.getElementById('card').content.firstElementChild.cloneNode(true);
    card.dataset.sensor = sensorId;
    $(card, 'sensor').textContent = sensorId;
    const message = $(card, 'message');
    const act = async (path, body, done) => {
      say(message, '');
      const result = await post(path, body);
      if (result.ok) say(message, done);
      else say(message, result.error, true);
    };
    const scanner = () => card.dataset.scanner;
    const on = (action, handler) => card.querySelector(`[data-action="${action}"]`).addEventListener('click', handler);
    on('start', () => act('/api/start', { sensor: sensorId }, 'capture started'));
    on('stop', () => act('/api/stop', { sensor: sensorId }, 'capture stopped'));
    on('finger-on', () => act('/api/sim/finger', { scanner: scanner(), on: true }, 'finger placed'));
    on('finger-off', () => act('/api/sim/finger', { scanner: scanner(), on: false }, 'finger lifted'));
    on('detach', async () => {
      say(message, '');
      const result = await post('/api/sim/detach', { scanner: scanner() });
      if (!result.ok) {
        say(message, result.error, true);
        return;
      }
      // No finger and no image can go to a scanner that is gone.
      card.dataset.detached = 'true';
      for (const element of card.querySelectorAll('.sim-only button, .sim-only input')) element.disabled = true;
      say(message, 'detached: the card goes when the plug-in next looks (within 5 s)');
    });

    const upload = async (file) => {
      if (!file) return;
      if (run.maxUploadBytes && file.size > run.maxUploadBytes) {
        say(message, `${file.name} has ${file.size} bytes; at most ${run.maxUploadBytes} are taken`, true);
        return;
      }
      say(message, `sending ${file.name}…`);
      const result = await post(url('/api/sim/feed', { scanner: scanner() }), file, 'image/png');
      if (result.ok) say(message, `${file.name} is the next capture of ${scanner()}`);
      else say(message, `${file.name} refused: ${result.error}`, true);
    };
    const input = $(card, 'feed');
    input.addEventListener('change', () => {
      upload(input.files[0]);
      input.value = '';
    });
    card.addEventListener('dragover', (event) => {
      event.preventDefault();
      card.classList.add('dragging');
    });
    card.addEventListener('dragleave', () => card.classList.remove('dragging'));
    card.addEventListener('drop', (event) => {
      event.preventDefault();
      card.classList.remove('dragging');
      upload(event.dataTransfer.files[0]);
    });
    for (const element of card.querySelectorAll('.sim-only')) element.hidden = !run.simulated;
    return card;
  }

  function updateCard(state) {
    let card = cards.get(state.sensor);
    if (!card) {
      card = makeCard(state.sensor);
      cards.set(state.sensor, card);
      document.getElementById('cards').append(card);
      document.getElementById('empty').hidden = true;
    }
    card.dataset.scanner = state.scanner;
    card.dataset.capturing = String(state.capturing);
    card.dataset.finger = state.finger ? 'on' : 'off';
    $(card, 'scanner').textContent = state.scanner ? `scanner ${state.scanner}` : '';
    $(card, 'capturing').textContent = state.capturing ? 'capturing' : 'stopped';
    $(card, 'finger').textContent = state.finger ? 'finger on' : 'finger off';
    card.querySelector('[data-action="start"]').disabled = ended || state.capturing;
    card.querySelector('[data-action="stop"]').disabled = ended || !state.capturing;
    imageCount(card, state.images);
    addToStrip(card, state.sensor, state.saved);
    if (state.latest) showFrame(card, state.sensor, state.latest, false);
  }

  function removeCard(sensorId) {
    const card = cards.get(sensorId);
    if (!card) return;
    card.remove();
    cards.delete(sensorId);
    document.getElementById('empty').hidden = cards.size > 0;
  }

  function connect() {
    source = new EventSource(url('/api/events'));
    source.addEventListener('open', () => {
      clearTimeout(lostTimer);
      lostTimer = 0;
      setStatus('live', 'Live: every change shows as it happens');
    });
    source.addEventListener('snapshot', (event) => {
      const snapshot = JSON.parse(event.data);
      applyRun(snapshot.run);
      const present = new Set(snapshot.sensors.map((s) => s.sensor));
      for (const sensorId of [...cards.keys()]) if (!present.has(sensorId)) removeCard(sensorId);
      for (const state of snapshot.sensors) updateCard(state);
    });
    source.addEventListener('sensor', (event) => updateCard(JSON.parse(event.data)));
    source.addEventListener('unplug', (event) => removeCard(JSON.parse(event.data).sensor));
    source.addEventListener('image', (event) => {
      const frame = JSON.parse(event.data);
      const card = cards.get(frame.sensor);
      if (!card) return;
      imageCount(card, frame.number);
      showFrame(card, frame.sensor, frame, true);
    });
    source.addEventListener('end', (event) => {
      const reason = JSON.parse(event.data).reason;
      showEnded(`kt-capture has ended (${reason}). This page shows the last state and no longer updates.`);
    });
    source.addEventListener('error', () => {
      if (ended) return;
      if (source.readyState === EventSource.CLOSED) {
        showEnded('kt-capture refused this page, or has ended. Open the URL it printed when it started.');
        return;
      }
      setStatus('lost', 'Lost the connection to kt-capture; trying again…');
      if (!lostTimer) {
        lostTimer = setTimeout(() => showEnded(
          'kt-capture has ended: it does not answer any more. Start it again and open the new URL it prints.'), 5000);
      }
    });
  }

  document.getElementById('attach').addEventListener('submit', async (event) => {
    event.preventDefault();
    const form = event.target;
    const message = $(form, 'message');
    const size = /^(\d+)x(\d+)$/.exec(form.elements.size.value.trim());
    if (!size) {
      say(message, 'size is WIDTHxHEIGHT, e.g. 300x400', true);
      return;
    }
    // An empty ID: SIM-P- and the first number that no card's scanner ID
    // ends in (the plug-in names a sensor by those digits).
    let scannerId = form.elements.scanner.value.trim();
    if (!scannerId) {
      const taken = [...cards.values()].map((card) => card.dataset.scanner || '');
      let n = 1;
      while (taken.some((id) => id.endsWith(String(n).padStart(6, '0')))) n += 1;
      scannerId = `SIM-P-${String(n).padStart(6, '0')}`;
    }
    const body = {
      scanner: scannerId,
      width: Number(size[1]),
      height: Number(size[2]),
      dpi: Number(form.elements.dpi.value),
    };
    const result = await post('/api/sim/attach', body);
    if (result.ok) say(message, `attached ${body.scanner}: its card comes when the plug-in next looks (within 5 s)`);
    else say(message, result.error, true);
  });

  connect();
})();

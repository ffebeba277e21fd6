'use strict';
// qorpcx view: the page's script. Every request carries the token the
// address came with; changes are POSTs with it in a header.
(function () {
  const params = new URLSearchParams(location.search);
  const token = params.get('token') || sessionStorage.getItem('qorpcx-token') || '';
  sessionStorage.setItem('qorpcx-token', token);
  // The token stays out of the address bar and the history.
  if (params.has('token')) history.replaceState(null, '', '/');

  const THUMB_BOX = 160;
  const $ = (id) => document.getElementById(id);
  const strip = $('strip'), stage = $('stage'), large = $('large'), statusBar = $('status');
  let docs = [], doc = 0, state = '', pageCount = 0, current = 1, zoom = 1;
  let selected = new Set(), anchor = 1, done = 0;
  let observer = null;

  function api(path, options) {
    options = options || {};
    options.headers = Object.assign({'X-Qorpcx-Token': token}, options.headers || {});
    options.cache = 'no-store';
    return fetch(path, options);
  }
  async function errorOf(response) {
    try { return (await response.json()).error || response.statusText; } catch (e) { return response.statusText; }
  }
  function say(text, failed) {
    statusBar.textContent = text;
    statusBar.classList.toggle('failed', !!failed);
  }
  function imageUrl(n, box) {
    return '/api/doc/' + doc + '/page/' + n + '/image?box=' + box + '&v=' + encodeURIComponent(state) +
           '&token=' + encodeURIComponent(token);
  }
  // A page that cannot be drawn shows why, in its place.
  function showImageError(img, holder, n) {
    api(img.src).then(async (r) => {
      const p = document.createElement('p');
      p.className = 'error';
      p.textContent = r.ok ? 'page ' + n + ' cannot be shown' : await errorOf(r);
      img.replaceWith(p);
      if (holder) holder.dataset.error = '1';
    });
  }

  function buildStrip() {
    if (observer) observer.disconnect();
    strip.textContent = '';
    // Pages far off the strip are drawn only when scrolled near.
    observer = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const img = e.target.querySelector('img');
        if (img && !img.src) img.src = img.dataset.src;
        observer.unobserve(e.target);
      }
    }, {root: strip, rootMargin: '300px 0px'});
    for (let n = 1; n <= pageCount; ++n) {
      const t = document.createElement('div');
      t.className = 'thumb';
      t.dataset.page = n;
      const img = document.createElement('img');
      img.alt = 'page ' + n;
      img.dataset.src = imageUrl(n, THUMB_BOX);
      img.draggable = false;
      img.addEventListener('load', () => {
        t.dataset.loaded = '1';
        if (!performance.getEntriesByName('qorpcx-first-thumbnail').length) performance.mark('qorpcx-first-thumbnail');
      });
      img.addEventListener('error', () => showImageError(img, t, n));
      const frame = document.createElement('div');
      frame.className = 'frame';
      frame.append(img);
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = n;
      t.append(frame, num);
      strip.append(t);
      observer.observe(t);
    }
    markSelection();
  }

  function markSelection() {
    for (const t of strip.children) {
      const n = +t.dataset.page;
      t.classList.toggle('selected', selected.has(n));
      t.classList.toggle('current', n === current);
    }
  }

  function showFacts(f) {
    const box = $('facts');
    box.textContent = '';
    const dl = document.createElement('dl');
    const add = (k, v) => {
      const dt = document.createElement('dt'), dd = document.createElement('dd');
      dt.textContent = k;
      dd.textContent = v;
      dl.append(dt, dd);
    };
    if (f.error && f.widthPixels === undefined) {
      add('error', f.error);
    } else {
      add('size', f.widthPixels + ' × ' + f.heightPixels + ' pixels');
      add('kind', f.kind + ' (' + f.description + ')');
      add('resolution', f.xResolutionDpi === null ? 'none' : f.xResolutionDpi + ' × ' + f.yResolutionDpi + ' dpi');
      add('fax mode', f.faxMode || 'none');
      add('paper', f.paper ? f.paper.widthMillimetres + ' × ' + f.paper.heightMillimetres + ' mm' +
          (f.paper.standardSize ? ' (' + f.paper.standardSize + ')' : '') : 'unknown');
      add('coded size', f.codedBytes === null ? 'unknown' : f.codedBytes + ' bytes' +
          (f.compressionRatio ? ', ratio ' + f.compressionRatio + ':1' : ''));
      add('header', (f.pcxVersion.name || 'version ' + f.pcxVersion.code) + ', ' + f.bytesPerLine + ' bytes per line');
      if (f.error) add('error', f.error);
    }
    box.append(dl);
  }

  function largeBox() {
    const h = Math.max(200, stage.clientHeight - 32) * zoom * (window.devicePixelRatio || 1);
    return Math.min(4096, Math.ceil(h / 256) * 256);
  }

  function applyZoom() {
    large.style.height = Math.max(100, (stage.clientHeight - 32) * zoom) + 'px';
    large.style.width = 'auto';
  }

  function go(n) {
    if (pageCount <= 0) {
      $('where').textContent = 'no page';
      large.hidden = true;
      $('facts').textContent = '';
      return;
    }
    current = Math.min(Math.max(1, n), pageCount);
    $('where').textContent = 'page ' + current + ' of ' + pageCount;
    const t = strip.children[current - 1];
    if (t) t.scrollIntoView({block: 'nearest'});
    markSelection();
    $('large-error').hidden = true;
    large.hidden = false;
    large.dataset.page = current;
    large.dataset.loaded = '';
    large.src = imageUrl(current, largeBox());
    applyZoom();
    api('/api/doc/' + doc + '/page/' + current + '/info').then(async (r) => {
      showFacts(r.ok ? await r.json() : {error: await errorOf(r)});
    });
  }
  large.addEventListener('load', () => {
    large.dataset.loaded = '1';
    if (!performance.getEntriesByName('qorpcx-first-page').length) performance.mark('qorpcx-first-page');
  });
  large.addEventListener('error', () => {
    api(large.src).then(async (r) => {
      large.hidden = true;
      const p = $('large-error');
      p.hidden = false;
      p.textContent = r.ok ? 'the page cannot be shown' : await errorOf(r);
    });
  });

  async function refresh(keepPage) {
    const r = await api('/api/docs');
    if (!r.ok) {
      say(await errorOf(r), true);
      return;
    }
    docs = await r.json();
    const select = $('doc');
    if (select.options.length !== docs.length) {
      select.textContent = '';
      for (const d of docs) select.append(new Option(d.name, d.index));
    }
    select.value = doc;
    const d = docs[doc];
    $('undo').disabled = !d.canUndo;
    if (d.error) say(d.name + ': ' + d.error, true);
    if (d.state === state && d.pageCount === pageCount) return;
    state = d.state;
    pageCount = d.pageCount;
    for (const n of [...selected]) if (n > pageCount) selected.delete(n);
    // The large page is asked for before the thumbnails, which would
    // otherwise take the browser's connections first.
    strip.textContent = '';
    go(keepPage ? current : 1);
    buildStrip();
    const t = strip.children[current - 1];
    if (t) t.scrollIntoView({block: 'nearest'});
    document.body.dataset.state = state;
  }

  function chosen() {
    return selected.size ? [...selected].sort((a, b) => a - b) : [current];
  }

  async function change(body, what) {
    document.body.dataset.busy = '1';
    say(what + '…');
    body.state = state;
    const r = await api('/api/doc/' + doc + '/edit', {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
    if (r.ok) {
      say(what + ': done');
    } else {
      say(await errorOf(r), true);
    }
    await refresh(true);
    document.body.dataset.done = ++done;
    document.body.dataset.busy = '0';
    return r.ok;
  }

  function remove() {
    const pages = chosen();
    selected.clear();
    const first = pages[0];
    change({op: 'delete', pages: pages}, 'deleting ' + pages.length + ' page' + (pages.length > 1 ? 's' : ''))
        .then(() => go(Math.min(first, pageCount)));
  }
  function move(pages, to) {
    change({op: 'move', pages: pages, to: to}, 'moving').then((ok) => {
      if (!ok) return;
      selected = new Set(pages.map((_, i) => to + i));
      go(to);
    });
  }
  function rotate(quarters) {
    const n = current;
    change({op: 'rotate', pages: [n], quarters: quarters}, 'turning page ' + n).then(() => go(n));
  }
  async function extract(overwrite) {
    const name = $('extract-name').value.trim();
    const format = $('extract-format').value;
    if (!name) {
      say('give the new file a name', true);
      return;
    }
    document.body.dataset.busy = '1';
    const r = await api('/api/doc/' + doc + '/extract', {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({pages: chosen(), name: name, format: format, overwrite: !!overwrite})});
    const answer = await r.json().catch(() => ({}));
    if (r.ok) {
      say('wrote ' + answer.written);
    } else if (answer.exists && !overwrite && confirm(name + ' exists. Replace it?')) {
      return extract(true);
    } else {
      say(answer.error || r.statusText, true);
    }
    document.body.dataset.done = ++done;
    document.body.dataset.busy = '0';
  }

  // Clicks select; a press that moves drags the pages to where it is let go.
  let press = null;
  strip.addEventListener('pointerdown', (e) => {
    const t = e.target.closest('.thumb');
    if (!t || e.button !== 0) return;
    press = {page: +t.dataset.page, x: e.clientX, y: e.clientY, dragging: false, target: null};
    strip.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  strip.addEventListener('pointermove', (e) => {
    if (!press) return;
    if (!press.dragging && Math.hypot(e.clientX - press.x, e.clientY - press.y) < 6) return;
    press.dragging = true;
    for (const t of strip.querySelectorAll('.drop-before')) t.classList.remove('drop-before');
    const under = document.elementFromPoint(e.clientX, e.clientY);
    const t = under && under.closest('.thumb');
    press.target = t ? +t.dataset.page : null;
    if (t) t.classList.add('drop-before');
    strip.children[press.page - 1].classList.add('dragging');
  });
  strip.addEventListener('pointerup', (e) => {
    if (!press) return;
    const p = press;
    press = null;
    for (const t of strip.querySelectorAll('.drop-before, .dragging')) t.classList.remove('drop-before', 'dragging');
    if (!p.dragging) {
      const n = p.page;
      if (e.shiftKey) {
        selected = new Set();
        for (let i = Math.min(anchor, n); i <= Math.max(anchor, n); ++i) selected.add(i);
      } else if (e.ctrlKey || e.metaKey) {
        selected.has(n) ? selected.delete(n) : selected.add(n);
        anchor = n;
      } else {
        selected = new Set([n]);
        anchor = n;
      }
      go(n);
      return;
    }
    if (p.target === null) return;
    const pages = selected.has(p.page) ? chosen() : [p.page];
    if (pages.includes(p.target)) return;
    // Dropped before page `target`: the pages land where the pages not
    // moved that come before it end.
    const to = 1 + Array.from({length: p.target - 1}, (_, i) => i + 1).filter((n) => !pages.includes(n)).length;
    move(pages, to);
  });

  // Panning the large page by dragging it.
  let pan = null;
  stage.addEventListener('pointerdown', (e) => {
    pan = {x: e.clientX, y: e.clientY, left: stage.scrollLeft, top: stage.scrollTop};
    stage.classList.add('panning');
  });
  window.addEventListener('pointerup', () => { pan = null; stage.classList.remove('panning'); });
  stage.addEventListener('pointermove', (e) => {
    if (!pan) return;
    stage.scrollLeft = pan.left - (e.clientX - pan.x);
    stage.scrollTop = pan.top - (e.clientY - pan.y);
  });
  stage.addEventListener('wheel', (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    setZoom(zoom * (e.deltaY < 0 ? 1.25 : 0.8));
  }, {passive: false});
  function setZoom(z) {
    const before = largeBox();
    zoom = Math.min(8, Math.max(0.25, z));
    applyZoom();
    if (largeBox() > before) large.src = imageUrl(current, largeBox());
  }

  document.addEventListener('keydown', (e) => {
    if (e.target.closest && e.target.closest('input, select, textarea')) return;
    const keys = {
      ArrowRight: () => go(current + 1), ArrowDown: () => go(current + 1),
      ArrowLeft: () => go(current - 1), ArrowUp: () => go(current - 1),
      Home: () => go(1), End: () => go(pageCount), Delete: remove,
      '+': () => setZoom(zoom * 1.25), '=': () => setZoom(zoom * 1.25), '-': () => setZoom(zoom * 0.8),
      '0': () => setZoom(1),
    };
    if (!keys[e.key]) return;
    e.preventDefault();
    keys[e.key]();
  });
  $('zoom-in').onclick = () => setZoom(zoom * 1.25);
  $('zoom-out').onclick = () => setZoom(zoom * 0.8);
  $('zoom-fit').onclick = () => setZoom(1);
  $('delete').onclick = remove;
  $('move').onclick = () => move(chosen(), Math.max(1, +$('move-to').value || 1));
  $('rotate-left').onclick = () => rotate(3);
  $('rotate-right').onclick = () => rotate(1);
  $('extract').onclick = () => extract(false);
  $('undo').onclick = () => {
    change({op: 'undo'}, 'undoing').then(() => go(Math.min(current, pageCount)));
  };
  $('doc').onchange = (e) => {
    doc = +e.target.value;
    state = '';
    pageCount = -1;
    selected.clear();
    refresh(false);
  };
  window.addEventListener('resize', applyZoom);

  // Another process may change the document: look again now and then.
  setInterval(() => { if (document.body.dataset.busy !== '1') refresh(true); }, 2000);
  refresh(false).then(() => { document.body.dataset.ready = '1'; });
})();

// The Quillbeat window: the tool list, the settings drawer and the details panel.
//
// The page never works out a tool's state itself: it renders the back end's snapshot (get_state)
// plus what happened to each tool since the window opened. Everything it learns from the back end
// is shown as text. It reaches the back end only through window.__QUILLBEAT__ (invoke, listen).
(function () {
  'use strict';

  // ---- Fixed tables -------------------------------------------------------------------------

  const PHASES = ['queued', 'downloading', 'verifying', 'installing'];
  const WORDS = { queued: 'Waiting', downloading: 'Downloading', verifying: 'Checking', installing: 'Installing' };
  const WHY = {
    downloading: 'Downloading from the Quillbeat storage.',
    verifying: 'Checking the signature and checksum before anything is installed.',
    installing: 'Copying the app into place.',
  };
  const KNOWN_STATUS = ['not_installed', 'up_to_date', 'update_available', 'newer_installed'];
  const TICKABLE_STATUS = ['not_installed', 'update_available'];
  const INSTALLED_STATUS = ['up_to_date', 'update_available', 'newer_installed'];

  // How many of an icon's 128 pixels the artwork covers, so that every icon fills its tile alike.
  const ICONS = { vantor: 114, mellic: 114, orlend: 114, pasquen: 120, torvish: 112, quenby: 104 };
  const GLYPH = ['vantor', 'mellic', 'orlend', 'quenby'];
  const TILE = 46;

  const SETTING_FIELDS = ['keep_apps_updated', 'channel', 'install_location', 'start_at_login', 'theme'];
  const DEFAULT_SETTINGS = {
    keep_apps_updated: false,
    channel: 'stable',
    install_location: 'system',
    start_at_login: false,
    theme: 'system',
  };

  const TEXT = {
    loading: 'Loading the tool list…',
    checking: 'Checking…',
    checkButton: 'Check for updates',
    drawerResting: 'Check now for new tools and updates. This panel stays open.',
    checkFailed: 'Could not reach the tool list. Nothing was changed.',
    installing: 'Installing. Large tools can take a few minutes.',
    updatingList: 'Updating the tool list…',
    notSaved: 'That setting could not be saved. It is shown as it is stored.',
    unreachable: 'This tool cannot be reached right now.',
    noBridge: 'This window is not connected to Quillbeat.',
  };

  const CHECK_MIN_MS = 800;
  const CHECK_RESULT_MS = 8000;
  const PANEL_HIDE_MS = 220;

  // ---- Page state ---------------------------------------------------------------------------

  const state = {
    st: null, // last snapshot, or the fallback one
    busy: false, // a snapshot load or an install is running
    autoDone: false, // the start-up update run has been made
    lastChecked: null, // Date of the last snapshot without catalogue error
    checkFailed: false, // the last load failed or brought a catalogue error
    sel: new Set(), // ticked tool ids
    seen: new Set(), // ids already ticked by default while they stay tickable
    phase: new Map(), // id -> phase word, for unfinished tools of the running install
    outcome: new Map(), // id -> {ok, text, kind}, the last install result since the window opened
    prog: new Map(), // id -> {done, total} while a tool downloads
    batch: null, // {ids, size: Map id -> bytes, finished: Set} of the running install
    checking: new Set(), // check buttons inside their "Checking…" time
    opener: null, // what had the focus when the drawer opened
    drawerOpen: false,
    infoToken: 0, // each details opening takes the next value; each closing moves it on
    infoOpener: null,
    infoOpen: false,
    hideTimers: new Map(), // panel element -> pending hide timer
  };

  // ---- Elements and small helpers -----------------------------------------------------------

  const $ = (id) => document.getElementById(id);
  const el = {
    shell: $('shell'), openSettings: $('open-settings'), summary: $('summary'), checked: $('checked'),
    check: $('check'), updateAll: $('update-all'), selectAll: $('select-all'), list: $('list'),
    dockText: $('dock-text'), go: $('go'), msg: $('msg'), scrim: $('scrim'),
    drawer: $('drawer'), closeSettings: $('close-settings'), check2: $('check2'),
    drawerCheckMsg: $('settings-check-msg'), auto: $('auto'), login: $('login'),
    locNote: $('locNote'), about: $('about'),
    info: $('info'), infoTitle: $('info-title'), closeInfo: $('close-info'), infoBody: $('info-body'),
  };

  function clone(templateId) {
    return $(templateId).content.firstElementChild.cloneNode(true);
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function asText(value) {
    return typeof value === 'string' ? value : '';
  }

  function optionalText(value) {
    return typeof value === 'string' ? value : null;
  }

  // A rejection from the bridge is a plain string; anything else is turned into one.
  function messageOf(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function reducedMotion() {
    return typeof window.matchMedia === 'function' &&
      window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  function applyTheme(mode) {
    if (typeof window.applyTheme === 'function') window.applyTheme(mode);
  }

  // ---- Bridge -------------------------------------------------------------------------------

  const bridge = window.__QUILLBEAT__;

  function call(command, args) {
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(TEXT.noBridge);
    try {
      return Promise.resolve(bridge.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // ---- Formats ------------------------------------------------------------------------------

  // Byte count as the page shows it; empty for 0 or an unknown size. Halves round up.
  function mb(n) {
    if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '';
    if (n < 1048576) return Math.max(1, Math.round(n / 1024)) + ' KB';
    if (n < 10485760) return (Math.round((n * 10) / 1048576) / 10).toFixed(1) + ' MB';
    return Math.round(n / 1048576) + ' MB';
  }

  // Progress counts read "0 KB" before the first byte, rather than nothing.
  function mbCount(n) {
    return mb(n) || '0 KB';
  }

  function clock(date) {
    return date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit', hour12: true });
  }

  function percent(done, total) {
    return Math.min(100, Math.floor((100 * done) / total));
  }

  // ---- Snapshot reading ---------------------------------------------------------------------

  function readSettings(raw) {
    const s = raw && typeof raw === 'object' ? raw : {};
    return {
      keep_apps_updated: s.keep_apps_updated === true,
      channel: asText(s.channel),
      install_location: asText(s.install_location),
      start_at_login: s.start_at_login === true,
      theme: s.theme === undefined ? 'system' : asText(s.theme),
    };
  }

  function readApp(raw) {
    const a = raw && typeof raw === 'object' ? raw : {};
    const size = typeof a.size === 'number' && Number.isFinite(a.size) && a.size >= 0 ? a.size : null;
    return {
      id: asText(a.id), name: asText(a.name), summary: asText(a.summary), status: asText(a.status),
      installed: optionalText(a.installed), latest: optionalText(a.latest), size,
      has_info: a.has_info === true, error: optionalText(a.error),
    };
  }

  function readSnapshot(raw) {
    const s = raw && typeof raw === 'object' ? raw : {};
    const error = s.catalogue_error;
    return {
      catalogue_error: error === null || error === undefined ? null : messageOf(error),
      apps: Array.isArray(s.apps) ? s.apps.map(readApp) : [],
      settings: readSettings(s.settings),
      install_root: asText(s.install_root),
      version: asText(s.version),
    };
  }

  function fallbackSnapshot(error) {
    return {
      catalogue_error: error, apps: [], settings: { ...DEFAULT_SETTINGS }, install_root: '', version: '',
    };
  }

  function apps() {
    return state.st && !state.st.catalogue_error ? state.st.apps : [];
  }

  function findApp(id) {
    return apps().find((a) => a.id === id) || null;
  }

  // ---- Tool view ----------------------------------------------------------------------------

  function tickable(app) {
    return TICKABLE_STATUS.includes(app.status);
  }

  function pickable(app) {
    return tickable(app) && !state.busy;
  }

  function view(app) {
    const phase = state.phase.get(app.id);
    if (phase) return { state: 'working', phase };
    const out = state.outcome.get(app.id);
    if (out && !out.ok) return { state: 'failed', text: out.text };
    if (out && out.ok && app.status !== 'up_to_date') return { state: 'done', kind: out.kind };
    if (KNOWN_STATUS.includes(app.status)) return { state: app.status };
    return { state: 'unavailable', text: app.error || TEXT.unreachable };
  }

  function chosen() {
    return apps().filter((a) => tickable(a) && state.sel.has(a.id));
  }

  // ---- Card drawing -------------------------------------------------------------------------

  function tileArt(app, art) {
    const covered = Object.prototype.hasOwnProperty.call(ICONS, app.id) ? ICONS[app.id] : 0;
    if (covered) {
      const fit = ((TILE * 128) / covered).toFixed(1) + 'px';
      const img = make('img');
      img.alt = '';
      img.draggable = false;
      img.src = 'icons/' + app.id + '.png';
      img.style.width = fit;
      img.style.height = fit;
      img.addEventListener('error', () => {
        art.classList.remove('has-icon');
        art.replaceChildren(glyphOrLetter(app));
      });
      art.classList.add('has-icon');
      art.replaceChildren(img);
      return;
    }
    art.replaceChildren(glyphOrLetter(app));
  }

  function glyphOrLetter(app) {
    if (GLYPH.includes(app.id)) return clone('t-glyph-' + app.id);
    const first = Array.from(app.name.trim())[0];
    return make('span', 'letter', first ? first.toUpperCase() : '?');
  }

  function badge(node, style, sign, words) {
    node.className = 'badge ' + style;
    if (style === 'busy') node.append(make('span', 'dot'));
    if (sign) node.append(clone('t-sign-' + sign));
    node.append(make('span', 'badge-text', words));
  }

  function progressBar(node, percentValue, label) {
    node.setAttribute('aria-label', label);
    if (percentValue === null) {
      node.classList.add('indeterminate');
      node.removeAttribute('aria-valuenow');
      node.firstElementChild.style.width = '';
    } else {
      node.classList.remove('indeterminate');
      node.setAttribute('aria-valuenow', String(percentValue));
      node.firstElementChild.style.width = percentValue + '%';
    }
  }

  // The tool's bar in a working phase: its percentage (null while indeterminate) and its label.
  function barFor(id, phase) {
    const p = state.prog.get(id);
    if (phase === 'downloading' && p && p.total > 0) {
      const value = percent(p.done, p.total);
      return { value, label: mbCount(p.done) + ' of ' + mb(p.total) + ' (' + value + '%)' };
    }
    return { value: null, label: WORDS[phase] + '…' };
  }

  function workingLine(app, phase) {
    const group = clone('t-progress');
    const { value, label } = barFor(app.id, phase);
    progressBar(group.querySelector('.bar'), value, label);
    group.querySelector('.bar-label').textContent = label;
    group.querySelector('.why').textContent = WHY[phase];
    return group;
  }

  // Another event of the phase a card already shows changes only its numbers: the card, its icon and
  // its bar stay, so the fill slides and the label is heard as a change. False when there is no bar.
  function updateWorkingLine(id, phase) {
    const card = Array.from(el.list.querySelectorAll('.card')).find((c) => c.dataset.id === id);
    const bar = card && card.querySelector('.status .bar');
    if (!bar) return false;
    const { value, label } = barFor(id, phase);
    progressBar(bar, value, label);
    card.querySelector('.status .bar-label').textContent = label;
    return true;
  }

  function statusColumn(app, v, column) {
    const b = column.querySelector('.badge');
    let line = null;
    const out = state.outcome.get(app.id);
    switch (v.state) {
      case 'working':
        badge(b, 'busy', null, WORDS[v.phase] + (v.phase === 'queued' ? '' : '…'));
        if (v.phase !== 'queued') column.append(workingLine(app, v.phase));
        column.setAttribute('aria-live', 'polite');
        return;
      case 'failed':
        badge(b, 'bad', 'bang', 'Failed');
        if (tickable(app)) line = 'Tick it to try again';
        break;
      case 'done':
        badge(b, 'ok', 'check', v.kind === 'updated' ? 'Updated just now'
          : v.kind === 'already_installed' ? 'Already up to date' : 'Installed just now');
        break;
      case 'not_installed':
        badge(b, 'plain', null, 'Not installed');
        if (app.latest !== null) line = 'Version ' + app.latest;
        break;
      case 'up_to_date':
        badge(b, 'ok', 'check', out && out.ok ? 'Installed just now' : 'Installed');
        if (app.installed !== null) line = 'Version ' + app.installed;
        break;
      case 'update_available':
        badge(b, 'upd', 'up', 'Update available');
        line = (app.installed || '') + ' to ' + (app.latest || '');
        break;
      case 'newer_installed':
        badge(b, 'plain', 'check', 'Installed');
        if (app.installed !== null) line = 'Version ' + app.installed + ' is newer';
        break;
      default:
        badge(b, 'bad', null, 'Unavailable');
    }
    if (line !== null) column.append(make('span', 'line', line));
  }

  function cardFor(app) {
    const v = view(app);
    const card = clone('t-card');
    card.dataset.id = app.id;
    card.dataset.state = v.state;
    if (v.state === 'working') card.dataset.phase = v.phase === 'queued' ? 'queued' : 'working';
    if (state.busy) card.dataset.busy = '1';

    const pick = card.querySelector('.pick');
    pick.setAttribute('aria-label', 'Select ' + app.name);
    pick.disabled = !pickable(app) || v.state === 'working';
    pick.checked = tickable(app) && state.sel.has(app.id);

    tileArt(app, card.querySelector('.art'));
    card.querySelector('.name').textContent = app.name;
    const showSize = tickable(app) && app.size > 0 && v.state !== 'working' && v.state !== 'done';
    card.querySelector('.size').textContent = showSize ? mb(app.size) + ' download' : '';
    card.querySelector('.sum').textContent = app.summary;
    if (v.state === 'unavailable' || v.state === 'failed') {
      card.querySelector('.text').append(make('span', 'note', v.text));
    }
    statusColumn(app, v, card.querySelector('.status'));

    if (app.has_info) {
      const more = clone('t-more');
      more.setAttribute('aria-label', 'More about ' + app.name);
      card.classList.add('has-more');
      card.append(more);
    }
    return card;
  }

  function emptyItem(title, lines) {
    const item = clone('t-empty');
    item.querySelector('.empty-title').textContent = title;
    const body = item.querySelector('.empty-text');
    lines.forEach((line, i) => {
      if (i > 0) body.append(make('br'));
      body.append(document.createTextNode(line));
    });
    return item;
  }

  // ---- Default ticking ----------------------------------------------------------------------

  function defaultTicking(list) {
    for (const app of list) {
      if (!tickable(app)) {
        state.seen.delete(app.id);
      } else if (!state.seen.has(app.id)) {
        state.seen.add(app.id);
        state.sel.add(app.id);
      }
    }
    for (const id of state.sel) {
      const app = list.find((a) => a.id === id);
      if (!app || !tickable(app)) state.sel.delete(id);
    }
  }

  // ---- Full redraw and controls -------------------------------------------------------------

  function render() {
    const focused = document.activeElement;
    const focusedId = focused && focused.classList && focused.classList.contains('pick')
      ? focused.closest('.card').dataset.id : null;

    const items = [];
    if (!state.st) {
      items.push(clone('t-placeholder'), clone('t-placeholder'));
    } else if (state.st.catalogue_error !== null) {
      items.push(emptyItem('The tool list could not be loaded', [
        state.st.catalogue_error,
        'Nothing was installed or changed. Press Check for updates to try again.',
      ]));
    } else if (state.st.apps.length === 0) {
      items.push(emptyItem('No tools are listed yet', ['Press Check for updates later.']));
    } else {
      defaultTicking(state.st.apps);
      for (const app of state.st.apps) items.push(cardFor(app));
    }
    el.list.replaceChildren(...items);

    if (focusedId !== null) {
      const again = Array.from(el.list.querySelectorAll('.card')).find((c) => c.dataset.id === focusedId);
      if (again) again.querySelector('.pick').focus();
    }
    if (state.st) {
      showSettings(state.st);
      applyTheme(state.st.settings.theme);
    }
    syncControls();
  }

  function renderCard(id) {
    const app = findApp(id);
    const old = Array.from(el.list.querySelectorAll('.card')).find((c) => c.dataset.id === id);
    if (app && old) old.replaceWith(cardFor(app));
    syncControls();
  }

  function summaryText() {
    if (!state.st) return TEXT.loading;
    if (state.st.catalogue_error !== null) return 'Could not check for updates';
    const list = state.st.apps;
    const updates = list.filter((a) => a.status === 'update_available').length;
    if (updates > 0) return updates + (updates === 1 ? ' update available' : ' updates available');
    if (list.some((a) => INSTALLED_STATUS.includes(a.status))) return 'Everything you have installed is up to date';
    return 'Nothing installed yet. Tick the tools you want.';
  }

  function checkedText() {
    if (state.lastChecked) {
      const time = clock(state.lastChecked);
      return state.checkFailed ? 'Last check failed. Last good check ' + time : 'Last checked ' + time;
    }
    return state.checkFailed ? 'Last check failed' : '';
  }

  function overallProgress() {
    const b = state.batch;
    const n = b.ids.length;
    let total = 0;
    let done = 0;
    for (const id of b.ids) {
      const size = b.size.get(id) || 0;
      total += size;
      const p = state.prog.get(id);
      if (b.finished.has(id)) done += size;
      else if (p) done += Math.min(p.done, size > 0 ? size : p.total);
    }
    const k = Math.min(n, b.finished.size + 1);
    const parts = [make('b', null, 'Installing ' + k + ' of ' + n)];
    if (total > 0) parts.push(document.createTextNode(', ' + mbCount(done) + ' of ' + mb(total)));
    const bar = make('span', 'bar overall');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.append(make('span', 'fill'));
    progressBar(bar, total > 0 ? percent(done, total) : null, 'Overall progress');
    parts.push(bar);
    return parts;
  }

  function dockParts() {
    if (state.busy && state.batch) return overallProgress();
    if (state.busy) return [document.createTextNode('Working… you can leave this window open.')];
    const picked = chosen();
    if (picked.length > 0) {
      const bytes = mb(picked.reduce((sum, a) => sum + (a.size || 0), 0));
      const parts = [make('b', null, picked.length + ' selected')];
      if (bytes) parts.push(document.createTextNode(', ' + bytes + ' to download'));
      return parts;
    }
    return [document.createTextNode('Nothing selected')];
  }

  function syncControls() {
    const list = apps();
    const ticks = list.filter(tickable);
    const updates = list.filter((a) => a.status === 'update_available');

    el.go.disabled = state.busy || chosen().length === 0;
    el.dockText.replaceChildren(...dockParts());
    el.check.disabled = state.busy || state.checking.has(el.check);
    el.check2.disabled = state.busy || state.checking.has(el.check2);

    el.updateAll.hidden = updates.length === 0;
    el.updateAll.disabled = state.busy;
    el.updateAll.textContent = updates.length > 1 ? 'Update all (' + updates.length + ')' : 'Update all';

    const allTicked = ticks.every((a) => state.sel.has(a.id));
    el.selectAll.hidden = state.busy || ticks.length < 2;
    el.selectAll.textContent = allTicked ? 'Clear selection' : 'Select all';

    el.summary.textContent = summaryText();
    el.checked.textContent = checkedText();
  }

  // ---- Status line --------------------------------------------------------------------------

  function say(text) {
    if (text) el.msg.replaceChildren(document.createTextNode(text));
    else el.msg.replaceChildren();
  }

  function sayLines(lines) {
    el.msg.replaceChildren(...lines.map((l) => make('span', 'msg-line ' + l.kind, l.text)));
  }

  // ---- Loading and checking -----------------------------------------------------------------

  async function load(message) {
    state.busy = true;
    say(message || '');
    render();
    try {
      const snapshot = readSnapshot(await call('get_state', {}));
      state.st = snapshot;
      state.checkFailed = snapshot.catalogue_error !== null;
      if (!state.checkFailed) state.lastChecked = new Date();
      state.busy = false;
      render();
      say('');
    } catch (reason) {
      const error = messageOf(reason);
      state.busy = false;
      say('Could not start: ' + error);
      if (!state.st) state.st = fallbackSnapshot(error);
      state.checkFailed = true;
      render();
    }
  }

  function checkResultText() {
    if (state.checkFailed) return TEXT.checkFailed;
    const n = apps().filter(tickable).length;
    const tail = n === 0 ? 'Everything you have installed is up to date.'
      : n === 1 ? '1 tool is ready to install or update, ticked in the list.'
        : n + ' tools are ready to install or update, ticked in the list.';
    return 'Checked at ' + clock(state.lastChecked) + '. ' + tail;
  }

  async function runCheck(button, output, resting) {
    const started = Date.now();
    state.checking.add(button);
    button.textContent = TEXT.checking;
    button.disabled = true;
    await load(TEXT.checking);
    const left = CHECK_MIN_MS - (Date.now() - started);
    if (left > 0) await sleep(left);
    state.checking.delete(button);
    button.textContent = TEXT.checkButton;
    syncControls();
    const result = checkResultText();
    output.textContent = result;
    setTimeout(() => {
      if (!state.busy && output.textContent.startsWith('Checked')) output.textContent = resting;
    }, CHECK_RESULT_MS);
  }

  // ---- Installing ---------------------------------------------------------------------------

  function readResults(raw, ids) {
    if (!Array.isArray(raw)) return [];
    return raw.filter((r) => r && typeof r === 'object').map((r) => ({
      id: asText(r.id), ok: r.ok === true, message: asText(r.message), outcome: asText(r.outcome),
    })).filter((r) => ids.includes(r.id));
  }

  async function install(ids) {
    const sizes = new Map(ids.map((id) => {
      const app = findApp(id);
      return [id, app && app.size ? app.size : 0];
    }));
    state.batch = { ids: ids.slice(), size: sizes, finished: new Set() };
    for (const id of ids) {
      state.phase.set(id, 'queued');
      state.outcome.delete(id);
      state.prog.delete(id);
    }
    state.busy = true;
    render();
    say(TEXT.installing);

    let results;
    try {
      results = readResults(await call('install', { ids }), ids);
    } catch (reason) {
      const error = messageOf(reason);
      results = ids.map((id) => ({ id, ok: false, message: error, outcome: 'failed' }));
    }

    for (const id of ids) {
      state.phase.delete(id);
      state.prog.delete(id);
    }
    state.batch = null;
    for (const r of results) state.outcome.set(r.id, { ok: r.ok, text: r.message, kind: r.outcome });
    state.sel.clear();
    await load();

    const lines = [];
    const good = results.filter((r) => r.ok).map((r) => r.message);
    if (good.length > 0) lines.push({ kind: 'ok', text: good.join(' ') });
    for (const r of results.filter((x) => !x.ok)) {
      const app = findApp(r.id);
      lines.push({ kind: 'bad', text: (app ? app.name : r.id) + ': ' + r.message });
    }
    if (lines.length > 0) sayLines(lines);
  }

  function onPhase(payload) {
    if (!payload || typeof payload !== 'object' || typeof payload.phase !== 'string') return;
    const id = payload.id;
    const [word, done, total] = payload.phase.split(' ');
    if (!state.phase.has(id) || !PHASES.includes(word)) return;
    if (word === 'downloading' && total !== undefined) {
      const d = Number(done);
      const t = Number(total);
      if (Number.isFinite(d) && Number.isFinite(t) && d >= 0 && t >= 0) state.prog.set(id, { done: d, total: t });
    }
    const same = state.phase.get(id) === word;
    state.phase.set(id, word);
    if (same && word !== 'queued' && updateWorkingLine(id, word)) syncControls();
    else renderCard(id);
  }

  function onResult(payload) {
    if (!payload || typeof payload !== 'object') return;
    const id = payload.id;
    if (!state.phase.has(id)) return;
    state.phase.delete(id);
    state.batch.finished.add(id);
    state.prog.delete(id);
    syncControls();
    state.sel.delete(id);
    state.outcome.set(id, { ok: payload.ok === true, text: asText(payload.message), kind: asText(payload.outcome) });
    renderCard(id);
  }

  async function startUp() {
    render();
    await load();
    const st = state.st;
    if (!st || st.catalogue_error !== null || !st.settings.keep_apps_updated || state.autoDone) return;
    state.autoDone = true;
    const updates = st.apps.filter((a) => a.status === 'update_available').map((a) => a.id);
    if (updates.length > 0) await install(updates);
  }

  // ---- Settings drawer ----------------------------------------------------------------------

  function radioValue(name) {
    const picked = document.querySelector('input[name="' + name + '"]:checked');
    return picked ? picked.value : null;
  }

  function setRadio(name, value) {
    for (const input of document.querySelectorAll('input[name="' + name + '"]')) input.checked = input.value === value;
  }

  function showSettings(st) {
    const s = st.settings;
    el.auto.checked = s.keep_apps_updated === true;
    el.login.checked = s.start_at_login === true;
    setRadio('theme', s.theme || 'system');
    setRadio('chan', s.channel);
    setRadio('loc', s.install_location);
    el.locNote.textContent = st.install_root ? 'Now: ' + st.install_root : '';
    el.about.textContent = 'Quillbeat ' + st.version + '. The tool list is fetched each time this app opens. ' +
      'Every download is checked against a signed list and a checksum before it is installed, ' +
      'and nothing is installed until you press a button.';
  }

  // A group with no chosen radio keeps the value the snapshot holds when that value is one the
  // group offers, else the default.
  function groupValue(name, field) {
    const picked = radioValue(name);
    if (picked !== null) return picked;
    const held = state.st ? state.st.settings[field] : null;
    const offered = Array.from(document.querySelectorAll('input[name="' + name + '"]'), (input) => input.value);
    return offered.includes(held) ? held : DEFAULT_SETTINGS[field];
  }

  function readControls() {
    return {
      keep_apps_updated: el.auto.checked,
      channel: groupValue('chan', 'channel'),
      install_location: groupValue('loc', 'install_location'),
      start_at_login: el.login.checked,
      theme: groupValue('theme', 'theme'),
    };
  }

  async function save() {
    const wanted = readControls();
    if (state.st) state.st.settings = { ...wanted };
    let error = null;
    try {
      await call('set_settings', { settings: wanted });
    } catch (reason) {
      error = messageOf(reason);
    }
    applyTheme(wanted.theme);
    await load(TEXT.updatingList);
    const stored = state.st ? state.st.settings : DEFAULT_SETTINGS;
    const lost = SETTING_FIELDS.some((field) =>
      !(field === 'start_at_login' && error !== null) && stored[field] !== wanted[field]);
    if (lost) {
      say(TEXT.notSaved);
      render();
    } else if (error !== null) {
      say(error);
    }
  }

  function cancelHide(node) {
    clearTimeout(state.hideTimers.get(node));
    state.hideTimers.delete(node);
  }

  function showPanel(panel) {
    cancelHide(panel);
    cancelHide(el.scrim);
    el.shell.inert = true;
    panel.hidden = false;
    el.scrim.hidden = false;
    requestAnimationFrame(() => {
      panel.classList.add('open');
      el.scrim.classList.add('open');
    });
  }

  // Takes the open look off at once and hides 220 ms later (at once with reduced motion).
  function hideLater(node) {
    node.classList.remove('open');
    cancelHide(node);
    if (reducedMotion()) {
      node.hidden = true;
      return;
    }
    state.hideTimers.set(node, setTimeout(() => {
      state.hideTimers.delete(node);
      node.hidden = true;
    }, PANEL_HIDE_MS));
  }

  function hidePanel(panel, alsoScrim) {
    hideLater(panel);
    if (alsoScrim) hideLater(el.scrim);
  }

  // Tries to focus node; false when it is gone or cannot take the focus (the page body cannot).
  function focusable(node) {
    if (!node || !node.isConnected || typeof node.focus !== 'function') return false;
    if (node === document.body || node === document.documentElement) return false;
    node.focus();
    return document.activeElement === node;
  }

  function openDrawer() {
    state.opener = document.activeElement;
    state.drawerOpen = true;
    showPanel(el.drawer);
    el.openSettings.setAttribute('aria-expanded', 'true');
    el.closeSettings.focus();
  }

  function closeDrawer() {
    if (!state.drawerOpen) return;
    state.drawerOpen = false;
    hidePanel(el.drawer, !state.infoOpen);
    el.shell.inert = state.infoOpen;
    el.openSettings.setAttribute('aria-expanded', 'false');
    if (!focusable(state.opener)) el.openSettings.focus();
    state.opener = null;
  }

  // ---- Details panel ------------------------------------------------------------------------

  function openInfo(id, opener) {
    const app = findApp(id);
    if (!app) return;
    const token = ++state.infoToken;
    state.infoOpener = opener || document.activeElement;
    state.infoOpen = true;
    el.infoTitle.textContent = app.name;
    el.infoBody.replaceChildren(make('p', 'loading', 'Loading…'));
    showPanel(el.info);
    el.closeInfo.focus();
    call('app_info', { id }).then(
      (details) => { if (token === state.infoToken) showDetails(details); },
      (reason) => { if (token === state.infoToken) showDetailsError(messageOf(reason)); });
  }

  function closeInfo() {
    if (!state.infoOpen) return;
    state.infoToken += 1;
    state.infoOpen = false;
    hidePanel(el.info, !state.drawerOpen);
    el.shell.inert = state.drawerOpen;
    focusable(state.infoOpener);
    state.infoOpener = null;
  }

  function textList(value) {
    return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : [];
  }

  function fact(term, value) {
    const row = clone('t-fact');
    row.querySelector('dt').textContent = term;
    row.querySelector('dd').append(value);
    return row;
  }

  function siteLink(address) {
    const link = make('a', null, address.startsWith('https://') ? address.slice(8) : address);
    link.href = address;
    link.rel = 'noopener noreferrer';
    link.setAttribute('data-ext', '');
    return link;
  }

  function showDetails(raw) {
    const d = raw && typeof raw === 'object' ? raw : {};
    const box = clone('t-details');
    box.querySelector('.version-line').textContent = 'Version ' + asText(d.version) + ' · ' + asText(d.released);
    box.querySelector('.notes').append(...textList(d.notes).map((note) => make('li', null, note)));
    const facts = box.querySelector('.facts');
    facts.append(fact('Needs', asText(d.needs)), fact('Built for', textList(d.platforms).join(', ')));
    if (typeof d.site === 'string') facts.append(fact('Website', siteLink(d.site)));
    if (typeof d.support === 'string') facts.append(fact('Support', siteLink(d.support)));
    el.infoBody.replaceChildren(box);
  }

  function showDetailsError(error) {
    el.infoBody.replaceChildren(make('p', 'note', error), make('p', 'nothing', 'Nothing was changed.'));
  }

  // ---- Site links ---------------------------------------------------------------------------

  function openSite(link) {
    call('open_link', { url: link.href }).catch((reason) => say(messageOf(reason)));
  }

  // ---- Delegated handlers -------------------------------------------------------------------

  const actions = {
    'open-settings': () => openDrawer(),
    'close-settings': () => closeDrawer(),
    'close-info': () => closeInfo(),
    scrim: () => (state.infoOpen ? closeInfo() : closeDrawer()),
    check: () => runCheck(el.check, el.msg, ''),
    check2: () => runCheck(el.check2, el.drawerCheckMsg, TEXT.drawerResting),
    go: () => install(chosen().map((a) => a.id)),
    'update-all': () => install(apps().filter((a) => a.status === 'update_available').map((a) => a.id)),
    'select-all': () => {
      const ticks = apps().filter(tickable);
      const all = ticks.every((a) => state.sel.has(a.id));
      for (const a of ticks) {
        if (all) state.sel.delete(a.id);
        else state.sel.add(a.id);
      }
      render();
    },
    more: (target) => openInfo(target.closest('.card').dataset.id, target),
  };

  document.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-ext]');
    if (link) {
      event.preventDefault();
      openSite(link);
      return;
    }
    const target = event.target.closest('[data-action]');
    if (!target || target.disabled) return;
    const act = actions[target.dataset.action];
    if (act) act(target);
  });

  // A middle click on an external link must not open it inside the window either.
  document.addEventListener('auxclick', (event) => {
    if (event.target.closest('a[data-ext]')) event.preventDefault();
  });

  document.addEventListener('change', (event) => {
    const target = event.target.closest('[data-action]');
    if (!target) return;
    if (target.dataset.action === 'pick') {
      const id = target.closest('.card').dataset.id;
      if (target.checked) state.sel.add(id);
      else state.sel.delete(id);
      state.outcome.delete(id);
      syncControls();
    } else if (target.dataset.action === 'save') {
      save();
    }
  });

  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (state.infoOpen) closeInfo();
    else if (state.drawerOpen) closeDrawer();
  });

  if (bridge && typeof bridge.listen === 'function') {
    bridge.listen('install-phase', onPhase);
    bridge.listen('install-result', onResult);
  }

  startUp();
})();

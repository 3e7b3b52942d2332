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
    settingsKnown: false, // a snapshot from the back end has been held, so its settings are the stored ones
    loadSerial: 0, // each snapshot load takes the next number; only the newest load's answer counts
    loading: false, // the newest load has not answered yet
    loadWaiters: [], // callbacks waiting for the newest load to answer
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
    checkResults: new Map(), // output line -> number of the check whose result it shows
    dockLook: '', // what the dock shows outside an install, to leave it alone when nothing changed
    dockOverall: null, // {bold, tail, bar} of the dock's overall progress while an install runs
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
    locNote: $('locNote'), about: $('about'), drawerMsg: $('drawer-msg'),
    info: $('info'), infoTitle: $('info-title'), closeInfo: $('close-info'), infoBody: $('info-body'),
    infoMsg: $('info-msg'),
  };
  const options = Array.from(document.querySelectorAll('#drawer input[data-action="save"]'));

  function clone(templateId) {
    return $(templateId).content.firstElementChild.cloneNode(true);
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Changes a text, an attribute or a property only when its value differs, so that a node left
  // alone keeps its transitions and a live region announces only what changed.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setAttr(node, name, value) {
    if (value === null) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) {
      node.setAttribute(name, value);
    }
  }

  function setFlag(node, name, value) {
    if (node[name] !== value) node[name] = value;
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

  // A snapshot load or an install is running.
  function busy() {
    return state.loading || state.batch !== null;
  }

  function pickable(app) {
    return tickable(app) && !busy();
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

  // The look of a card's badge: its style, its sign (or none) and its words.
  function badgeLook(app, v) {
    const out = state.outcome.get(app.id);
    switch (v.state) {
      case 'working':
        return { style: 'busy', sign: null, words: WORDS[v.phase] + (v.phase === 'queued' ? '' : '…') };
      case 'failed':
        return { style: 'bad', sign: 'bang', words: 'Failed' };
      case 'done':
        return { style: 'ok', sign: 'check', words: v.kind === 'updated' ? 'Updated just now'
          : v.kind === 'already_installed' ? 'Already up to date' : 'Installed just now' };
      case 'not_installed':
        return { style: 'plain', sign: null, words: 'Not installed' };
      case 'up_to_date':
        return { style: 'ok', sign: 'check', words: out && out.ok ? 'Installed just now' : 'Installed' };
      case 'update_available':
        return { style: 'upd', sign: 'up', words: 'Update available' };
      case 'newer_installed':
        return { style: 'plain', sign: 'check', words: 'Installed' };
      default:
        return { style: 'bad', sign: null, words: 'Unavailable' };
    }
  }

  // The line under the badge, or null.
  function statusLine(app, v) {
    switch (v.state) {
      case 'failed':
        return tickable(app) ? 'Tick it to try again' : null;
      case 'not_installed':
        return app.latest !== null ? 'Version ' + app.latest : null;
      case 'up_to_date':
        return app.installed !== null ? 'Version ' + app.installed : null;
      case 'update_available':
        return (app.installed || '') + ' to ' + (app.latest || '');
      case 'newer_installed':
        return app.installed !== null ? 'Version ' + app.installed + ' is newer' : null;
      default:
        return null;
    }
  }

  const badgeLooks = new WeakMap();

  function paintBadge(node, look) {
    const key = look.style + ' ' + look.sign + ' ' + look.words;
    if (badgeLooks.get(node) === key) return;
    badgeLooks.set(node, key);
    node.className = 'badge ' + look.style;
    const parts = [];
    if (look.style === 'busy') parts.push(make('span', 'dot'));
    if (look.sign) parts.push(clone('t-sign-' + look.sign));
    parts.push(make('span', 'badge-text', look.words));
    node.replaceChildren(...parts);
  }

  function progressBar(node, percentValue, label) {
    setAttr(node, 'aria-label', label);
    node.classList.toggle('indeterminate', percentValue === null);
    setAttr(node, 'aria-valuenow', percentValue === null ? null : String(percentValue));
    const width = percentValue === null ? '' : percentValue + '%';
    const fill = node.firstElementChild;
    if (fill.style.width !== width) fill.style.width = width;
  }

  function paintProgress(group, app, phase) {
    const p = state.prog.get(app.id);
    let value = null;
    let label = WORDS[phase] + '…';
    if (phase === 'downloading' && p && p.total > 0) {
      value = percent(p.done, p.total);
      label = mbCount(p.done) + ' of ' + mb(p.total) + ' (' + value + '%)';
    }
    progressBar(group.querySelector('.bar'), value, label);
    setText(group.querySelector('.bar-label'), label);
    setText(group.querySelector('.why'), WHY[phase]);
  }

  // The direct child of the given class: added at the end when wanted and missing, removed when
  // not wanted (then null).
  function child(parent, className, wanted, create) {
    let node = parent.querySelector(':scope > .' + className);
    if (!wanted) {
      if (node) node.remove();
      return null;
    }
    if (!node) {
      node = create();
      parent.append(node);
    }
    return node;
  }

  // The status column is a polite live region from the moment its tool starts working, so that
  // each later change is announced; it stays one when the result arrives, to announce that too.
  function paintStatus(column, app, v) {
    if (v.state === 'working') setAttr(column, 'aria-live', 'polite');
    paintBadge(column.querySelector('.badge'), badgeLook(app, v));
    const line = statusLine(app, v);
    const lineNode = child(column, 'line', line !== null, () => make('span', 'line'));
    if (lineNode) setText(lineNode, line);
    const moving = v.state === 'working' && v.phase !== 'queued';
    const group = child(column, 'prog', moving, () => clone('t-progress'));
    if (group) paintProgress(group, app, v.phase);
  }

  // Brings a card in line with its tool's view, changing only what differs: the same card then
  // carries a tool through its whole install, so its transitions run and its focus stays.
  function paintCard(card, app) {
    const v = view(app);
    setAttr(card, 'data-state', v.state);
    setAttr(card, 'data-phase', v.state !== 'working' ? null : v.phase === 'queued' ? 'queued' : 'working');
    setAttr(card, 'data-busy', busy() ? '1' : null);

    const pick = card.querySelector('.pick');
    setFlag(pick, 'disabled', !pickable(app) || v.state === 'working');
    setFlag(pick, 'checked', tickable(app) && state.sel.has(app.id));

    const showSize = tickable(app) && app.size > 0 && v.state !== 'working' && v.state !== 'done';
    setText(card.querySelector('.size'), showSize ? mb(app.size) + ' download' : '');
    const noted = v.state === 'unavailable' || v.state === 'failed';
    const note = child(card.querySelector('.text'), 'note', noted, () => make('span', 'note'));
    if (note) setText(note, v.text);
    paintStatus(card.querySelector('.status'), app, v);
  }

  function cardFor(app) {
    const card = clone('t-card');
    card.dataset.id = app.id;
    card.querySelector('.pick').setAttribute('aria-label', 'Select ' + app.name);
    tileArt(app, card.querySelector('.art'));
    card.querySelector('.name').textContent = app.name;
    card.querySelector('.sum').textContent = app.summary;
    if (app.has_info) {
      const more = clone('t-more');
      more.setAttribute('aria-label', 'More about ' + app.name);
      card.classList.add('has-more');
      card.append(more);
    }
    paintCard(card, app);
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
    showOptionsUsable();
    syncControls();
  }

  function cardOf(id) {
    return Array.from(el.list.querySelectorAll('.card')).find((c) => c.dataset.id === id) || null;
  }

  // Brings one card up to date in place, then the controls.
  function renderCard(id) {
    const app = findApp(id);
    const card = cardOf(id);
    if (app && card) paintCard(card, app);
    syncControls();
  }

  // Brings every card up to date in place, then the controls.
  function refreshCards() {
    for (const card of el.list.querySelectorAll('.card')) {
      const app = findApp(card.dataset.id);
      if (app) paintCard(card, app);
    }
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

  // The dock while an install runs: bold "Installing {k} of {n}", the byte counts, and the
  // overall bar, kept from one change to the next so that the bar widens smoothly.
  function paintOverall(batch) {
    const n = batch.ids.length;
    let total = 0;
    let done = 0;
    for (const id of batch.ids) {
      const size = batch.size.get(id) || 0;
      total += size;
      const p = state.prog.get(id);
      if (batch.finished.has(id)) done += size;
      else if (p) done += Math.min(p.done, size > 0 ? size : p.total);
    }
    let parts = state.dockOverall;
    if (!parts || !parts.bar.isConnected) {
      const bar = make('span', 'bar overall');
      bar.setAttribute('role', 'progressbar');
      bar.setAttribute('aria-valuemin', '0');
      bar.setAttribute('aria-valuemax', '100');
      bar.append(make('span', 'fill'));
      parts = { bold: make('b'), tail: document.createTextNode(''), bar };
      el.dockText.replaceChildren(parts.bold, parts.tail, parts.bar);
      state.dockOverall = parts;
      state.dockLook = '';
    }
    setText(parts.bold, 'Installing ' + Math.min(n, batch.finished.size + 1) + ' of ' + n);
    const tail = total > 0 ? ', ' + mbCount(done) + ' of ' + mb(total) : '';
    if (parts.tail.data !== tail) parts.tail.data = tail;
    progressBar(parts.bar, total > 0 ? percent(done, total) : null, 'Overall progress');
  }

  // The dock outside an install: a bold part (or none) and plain text.
  function paintDockText() {
    let bold = '';
    let plain = 'Nothing selected';
    if (busy()) {
      plain = 'Working… you can leave this window open.';
    } else {
      const picked = chosen();
      if (picked.length > 0) {
        const bytes = mb(picked.reduce((sum, a) => sum + (a.size || 0), 0));
        bold = picked.length + ' selected';
        plain = bytes ? ', ' + bytes + ' to download' : '';
      }
    }
    const look = bold + '\n' + plain;
    if (state.dockLook === look) return;
    state.dockLook = look;
    state.dockOverall = null;
    const parts = bold ? [make('b', null, bold)] : [];
    if (plain) parts.push(document.createTextNode(plain));
    el.dockText.replaceChildren(...parts);
  }

  function syncControls() {
    const list = apps();
    const ticks = list.filter(tickable);
    const updates = list.filter((a) => a.status === 'update_available');
    const working = busy();

    setFlag(el.go, 'disabled', working || chosen().length === 0);
    if (working && state.batch) paintOverall(state.batch);
    else paintDockText();
    setFlag(el.check, 'disabled', working || state.checking.has(el.check));
    setFlag(el.check2, 'disabled', working || state.checking.has(el.check2));

    setFlag(el.updateAll, 'hidden', updates.length === 0);
    setFlag(el.updateAll, 'disabled', working);
    setText(el.updateAll, updates.length > 1 ? 'Update all (' + updates.length + ')' : 'Update all');

    const allTicked = ticks.every((a) => state.sel.has(a.id));
    setFlag(el.selectAll, 'hidden', working || ticks.length < 2);
    setText(el.selectAll, allTicked ? 'Clear selection' : 'Select all');

    setText(el.summary, summaryText());
    setText(el.checked, checkedText());
  }

  // ---- Status line --------------------------------------------------------------------------

  // The status line sits in the main content, which is inert behind the scrim while a panel is
  // open; so whatever is written to it then is written to the open panel's own status line too.
  function openPanelLine() {
    if (state.infoOpen) return el.infoMsg;
    if (state.drawerOpen) return el.drawerMsg;
    return null;
  }

  function writeStatus(parts) {
    el.msg.replaceChildren(...parts());
    const line = openPanelLine();
    if (line) line.replaceChildren(...parts());
  }

  function say(text) {
    writeStatus(() => (text ? [document.createTextNode(text)] : []));
  }

  function sayLines(lines) {
    writeStatus(() => lines.map((l) => make('span', 'msg-line ' + l.kind, l.text)));
  }

  // ---- Loading and checking -----------------------------------------------------------------

  // Resolves once the newest load has answered (at once when none is running).
  function loaded() {
    return state.loading ? new Promise((resolve) => state.loadWaiters.push(resolve)) : Promise.resolve();
  }

  // Makes the loads now running count for nothing: their answers may have been read before a
  // change the page is about to make. The page stays busy until a newer load answers.
  function supersedeLoads() {
    if (state.loading) state.loadSerial += 1;
  }

  // Reloads the snapshot. Answers may come back in any order; only the newest load's answer is
  // taken, and an older one is dropped whole. Resolves once the newest load has answered: true
  // when that was this load, false when a newer one took its place.
  async function load(message) {
    const serial = ++state.loadSerial;
    state.loading = true;
    say(message || '');
    render();
    let snapshot = null;
    let error = '';
    try {
      snapshot = readSnapshot(await call('get_state', {}));
    } catch (reason) {
      error = messageOf(reason);
    }
    if (serial !== state.loadSerial) {
      await loaded();
      return false;
    }
    state.loading = false;
    if (snapshot) {
      state.st = snapshot;
      state.settingsKnown = true;
      state.checkFailed = snapshot.catalogue_error !== null;
      if (!state.checkFailed) state.lastChecked = new Date();
      render();
      say('');
    } else {
      say('Could not start: ' + error);
      if (!state.st) state.st = fallbackSnapshot(error);
      state.checkFailed = true;
      render();
    }
    for (const resolve of state.loadWaiters.splice(0)) resolve();
    return true;
  }

  function checkResultText() {
    if (state.checkFailed) return TEXT.checkFailed;
    const n = apps().filter(tickable).length;
    const tail = n === 0 ? 'Everything you have installed is up to date.'
      : n === 1 ? '1 tool is ready to install or update, ticked in the list.'
        : n + ' tools are ready to install or update, ticked in the list.';
    return 'Checked at ' + clock(state.lastChecked) + '. ' + tail;
  }

  // Writes a check's result to its output: the status line goes through say().
  function writeCheckResult(output, text) {
    if (output === el.msg) say(text);
    else output.textContent = text;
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
    writeCheckResult(output, result);
    // A later check on the same output owns it from then on: this one's time clears only its own result.
    const mine = (state.checkResults.get(output) || 0) + 1;
    state.checkResults.set(output, mine);
    setTimeout(() => {
      if (state.checkResults.get(output) !== mine || busy()) return;
      if (output.textContent === result && result.startsWith('Checked')) writeCheckResult(output, resting);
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
    const batch = { ids: ids.slice(), size: sizes, finished: new Set() };
    state.batch = batch;
    for (const id of ids) {
      state.phase.set(id, 'queued');
      state.outcome.delete(id);
      state.prog.delete(id);
    }
    // The cards stay where they are, so that their rings fade in.
    refreshCards();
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
    if (state.batch === batch) state.batch = null;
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
    state.phase.set(id, word);
    renderCard(id);
  }

  function onResult(payload) {
    if (!payload || typeof payload !== 'object') return;
    const id = payload.id;
    if (!state.phase.has(id) || !state.batch) return;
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
    el.about.textContent = 'Quillbeat' + (st.version ? ' ' + st.version : '') +
      '. The tool list is fetched each time this app opens. ' +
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

  // The options wait until the page holds settings the back end really stored: before the first
  // snapshot, or over the fallback one, a save would store the radio groups' defaults.
  function showOptionsUsable() {
    for (const input of options) setFlag(input, 'disabled', !state.settingsKnown);
  }

  async function save() {
    if (!state.settingsKnown) return;
    const wanted = readControls();
    state.st.settings = { ...wanted };
    supersedeLoads();
    let error = null;
    try {
      await call('set_settings', { settings: wanted });
    } catch (reason) {
      error = messageOf(reason);
    }
    applyTheme(wanted.theme);
    // A later save or load decides what is shown; this save's comparison would be out of date.
    if (!(await load(TEXT.updatingList))) return;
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

  // Each panel's status line holds only what was said while it was open.
  function clearPanelLine(panel) {
    panel.querySelector('.panel-msg').replaceChildren();
  }

  function showPanel(panel) {
    clearPanelLine(panel);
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
    clearPanelLine(panel);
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

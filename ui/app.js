// @ts-check
// The Quillbeat window: the tool list, the settings drawer and the details panel. This script holds
// the page state, draws it through the drawing script, talks to the back end and wires the events;
// what it shows is worked out by the logic script.
//
// The page never works out a tool's state itself: it renders the back end's snapshot (get_state)
// plus what happened to each tool since the window opened. Everything it learns from the back end
// is shown as text. It reaches the back end only through window.__QUILLBEAT__ (invoke, listen).
// Loaded last: it adds nothing to the page's global and starts the page.

(function (logic, dom, draw) {
  'use strict';

  const TEXT = logic.TEXT;
  const CHECK_MIN_MS = 800;
  const CHECK_RESULT_MS = 8000;
  const PANEL_HIDE_MS = 220;

  /** @type {PageState} */
  const state = {
    snapshot: null,
    settingsKnown: false,
    loadSerial: 0,
    loading: false,
    loadWaiters: [],
    drawSerial: 0,
    startUpRunDone: false,
    lastChecked: null,
    checkFailed: false,
    selected: new Set(),
    seen: new Set(),
    phases: new Map(),
    outcomes: new Map(),
    downloads: new Map(),
    batch: null,
    installSerial: 0,
    status: { notice: '', noticeLoad: false, install: null },
    checking: new Set(),
    checkResults: new Map(),
    dock: { look: '', overall: null },
    drawerOpener: null,
    drawerOpen: false,
    infoToken: 0,
    infoOpener: null,
    infoOpen: false,
    hideTimers: new Map(),
  };

  // A snapshot load or an install is running.
  function busy() {
    return state.loading || state.batch !== null;
  }

  /** @returns {PageFacts} */
  function facts() {
    return {
      snapshot: state.snapshot,
      busy: busy(),
      selected: state.selected,
      phases: state.phases,
      outcomes: state.outcomes,
      downloads: state.downloads,
      batch: state.batch,
      lastChecked: state.lastChecked,
      checkFailed: state.checkFailed,
    };
  }

  // ---- Elements and small helpers -----------------------------------------------------------

  const { byId, find, clone, make, setText, setProperty } = dom;

  /** @param {string} id */
  const button = (id) => /** @type {HTMLButtonElement} */ (byId(id));
  /** @param {string} id */
  const checkbox = (id) => /** @type {HTMLInputElement} */ (byId(id));

  const elements = {
    shell: byId('shell'), openSettings: button('open-settings'), summary: byId('summary'), checked: byId('checked'),
    check: button('check'), updateAll: button('update-all'), selectAll: button('select-all'), list: byId('list'),
    dockText: byId('dock-text'), go: button('go'), cancelAll: button('cancel-all'), msg: byId('msg'), scrim: byId('scrim'),
    drawer: byId('drawer'), closeSettings: button('close-settings'), check2: button('check2'),
    drawerCheckMsg: byId('settings-check-msg'), auto: checkbox('auto'), login: checkbox('login'),
    locationNote: byId('locNote'), about: byId('about'), drawerMsg: byId('drawer-msg'),
    info: byId('info'), infoTitle: byId('info-title'), closeInfo: button('close-info'), infoBody: byId('info-body'),
    infoMsg: byId('info-msg'),
  };
  /** @type {HTMLInputElement[]} */
  const options = Array.from(document.querySelectorAll('#drawer input[data-action="save"]'));

  /** @param {number} ms */
  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function reducedMotion() {
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  const host = /** @type {Window & {__QUILLBEAT__?: Bridge}} */ (window);

  // The theme script may have failed to load; the page then keeps the look it has.
  /** @param {string} mode */
  function applyTheme(mode) {
    if (Quillbeat.theme) Quillbeat.theme.apply(mode);
  }

  // ---- Bridge -------------------------------------------------------------------------------

  const bridge = host.__QUILLBEAT__;

  /**
   * @param {string} command
   * @param {object} args
   * @returns {Promise<unknown>}
   */
  function call(command, args) {
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(TEXT.noBridge);
    try {
      return Promise.resolve(bridge.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // ---- Cards --------------------------------------------------------------------------------

  /**
   * @param {string} id
   * @returns {HTMLElement | null}
   */
  function cardOf(id) {
    return elements.list.querySelector(':scope > .card[data-id="' + CSS.escape(id) + '"]');
  }

  // ---- Full redraw and controls -------------------------------------------------------------

  // The first drawing of a long list builds at once the cards that can fill the window, and the
  // others after it, a batch a task, so that no one task builds them all; each batch is drawn as the
  // page stands then. A later drawing builds the whole list at once, so that it keeps its scroll
  // position and its focus.
  const FIRST_CARDS = 30;
  const LATER_CARDS = 60;

  /**
   * @param {Tool[]} tools the cards still to build, in list order
   * @param {number} drawing the number of the drawing they belong to
   */
  function drawLater(tools, drawing) {
    setTimeout(() => {
      if (drawing !== state.drawSerial) return;
      const page = facts();
      elements.list.append(...tools.slice(0, LATER_CARDS).map((tool) => draw.card(tool, logic.cardView(tool, page))));
      if (tools.length > LATER_CARDS) drawLater(tools.slice(LATER_CARDS), drawing);
    }, 0);
  }

  function render() {
    const focused = document.activeElement;
    const focusedId = focused && focused.classList.contains('pick') ? draw.cardIdOf(focused) : null;
    const page = facts();
    const snapshot = state.snapshot;
    const firstCards = !elements.list.querySelector(':scope > .card');
    const drawing = ++state.drawSerial;

    const items = [];
    if (!snapshot) {
      items.push(clone('t-placeholder'), clone('t-placeholder'));
    } else if (snapshot.catalogue_error !== null) {
      items.push(draw.emptyItem('The tool list could not be loaded', [
        snapshot.catalogue_error,
        'Nothing was installed or changed. Press Check for updates to try again.',
      ]));
    } else if (snapshot.apps.length === 0) {
      items.push(draw.emptyItem('No tools are listed yet', ['Press Check for updates later.']));
    } else {
      const now = firstCards ? snapshot.apps.slice(0, FIRST_CARDS) : snapshot.apps;
      for (const tool of now) items.push(draw.card(tool, logic.cardView(tool, page)));
      if (now.length < snapshot.apps.length) drawLater(snapshot.apps.slice(now.length), drawing);
    }
    elements.list.replaceChildren(...items);

    if (focusedId !== null) {
      const again = cardOf(focusedId);
      if (again) find(again, '.pick').focus();
    }
    if (snapshot) {
      showSettings(snapshot);
      applyTheme(snapshot.settings.theme);
    }
    showOptionsUsable();
    syncControls(page);
  }

  // Brings one card up to date in place, then the controls.
  /** @param {string} id */
  function renderCard(id) {
    const page = facts();
    const tool = logic.findTool(page.snapshot, id);
    const card = cardOf(id);
    if (tool && card) draw.paintCard(card, logic.cardView(tool, page));
    syncControls(page);
  }

  // Brings every card up to date in place, then the controls.
  function refreshCards() {
    const page = facts();
    for (const card of /** @type {NodeListOf<HTMLElement>} */ (elements.list.querySelectorAll('.card'))) {
      const tool = logic.findTool(page.snapshot, card.dataset.id || '');
      if (tool) draw.paintCard(card, logic.cardView(tool, page));
    }
    syncControls(page);
  }

  function syncControls(page = facts()) {
    const controls = logic.controlsView(page);
    setProperty(elements.go, 'disabled', controls.goDisabled);
    setProperty(elements.cancelAll, 'hidden', controls.cancelAllHidden);
    setProperty(elements.cancelAll, 'disabled', controls.cancelAllDisabled);
    state.dock = draw.paintDock(elements.dockText, controls.dock, state.dock);
    setProperty(elements.check, 'disabled', controls.checkDisabled || state.checking.has(elements.check));
    setProperty(elements.check2, 'disabled', controls.checkDisabled || state.checking.has(elements.check2));
    setProperty(elements.updateAll, 'hidden', controls.updateAllHidden);
    setProperty(elements.updateAll, 'disabled', controls.updateAllDisabled);
    setText(elements.updateAll, controls.updateAllText);
    setProperty(elements.selectAll, 'hidden', controls.selectAllHidden);
    setText(elements.selectAll, controls.selectAllText);
    setText(elements.summary, controls.summary);
    setText(elements.checked, controls.checked);
  }

  // ---- Status line --------------------------------------------------------------------------

  // The status line sits in the main content, which is inert behind the scrim while a panel is
  // open; so whatever is written to it then is written to the open panel's own status line too.
  function openPanelLine() {
    if (state.infoOpen) return elements.infoMsg;
    if (state.drawerOpen) return elements.drawerMsg;
    return null;
  }

  /** @param {() => Node[]} parts */
  function writeStatus(parts) {
    elements.msg.replaceChildren(...parts());
    const line = openPanelLine();
    if (line) line.replaceChildren(...parts());
  }

  // The status line is drawn from two parts that their owners change apart, so that no owner wipes
  // out another's words: the install's (its "Installing" line while it runs, then its result lines,
  // kept until the next check or install) and the latest notice (a load's message, a save's
  // outcome, a refused link, a check's result), which stands above the install's result lines.
  function showStatus() {
    const { notice, install } = state.status;
    writeStatus(() => {
      if (install === 'running') return [document.createTextNode(notice || TEXT.installing)];
      const lines = (install || []).map((line) => make('span', 'msg-line ' + line.kind, line.text));
      if (!notice) return lines;
      return lines.length === 0 ? [document.createTextNode(notice)] : [make('span', 'msg-note', notice), ...lines];
    });
  }

  // Puts a notice in the status line; a load's own message is taken away when the newest load answers.
  /**
   * @param {string} text
   * @param {boolean} [ofLoad]
   */
  function say(text, ofLoad = false) {
    state.status.notice = text;
    state.status.noticeLoad = ofLoad && text !== '';
    showStatus();
  }

  // ---- Loading and checking -----------------------------------------------------------------

  // Resolves once the newest load has answered (at once when none is running).
  /** @returns {Promise<void>} */
  function loaded() {
    return state.loading ? new Promise((resolve) => state.loadWaiters.push(resolve)) : Promise.resolve();
  }

  // Makes the loads now running count for nothing: their answers may have been read before a
  // change the page is about to make. The page stays busy until a newer load answers.
  function supersedeLoads() {
    if (state.loading) state.loadSerial += 1;
  }

  /**
   * @param {Snapshot} snapshot
   * @param {number} serial the number of the load that read it
   */
  function takeSnapshot(snapshot, serial) {
    state.outcomes = logic.outcomesAfterReload(state.outcomes, snapshot, serial);
    state.snapshot = snapshot;
    state.settingsKnown = true;
    state.checkFailed = snapshot.catalogue_error !== null;
    if (!state.checkFailed) state.lastChecked = new Date();
    if (snapshot.catalogue_error === null && snapshot.apps.length > 0) {
      const ticks = logic.defaultTicking(snapshot.apps, state.selected, state.seen);
      state.selected = ticks.selected;
      state.seen = ticks.seen;
    }
  }

  // Reloads the snapshot. Answers may come back in any order; only the newest load's answer is
  // taken, and an older one is dropped whole. Resolves once the newest load has answered: true
  // when that was this load, false when a newer one took its place.
  /** @param {string} [message] shown in the status line meanwhile */
  async function load(message = '') {
    const serial = ++state.loadSerial;
    state.loading = true;
    if (message) say(message, true);
    render();
    /** @type {Snapshot | null} */
    let snapshot = null;
    let error = '';
    try {
      snapshot = logic.readSnapshot(await call('get_state', {}));
    } catch (reason) {
      error = logic.messageOf(reason);
    }
    if (serial !== state.loadSerial) {
      await loaded();
      return false;
    }
    state.loading = false;
    if (snapshot) {
      takeSnapshot(snapshot, serial);
      render();
      if (state.status.noticeLoad) say('');
    } else {
      say('Could not start: ' + error);
      if (!state.snapshot) state.snapshot = logic.fallbackSnapshot(error);
      state.checkFailed = true;
      render();
    }
    for (const resolve of state.loadWaiters.splice(0)) resolve();
    return true;
  }

  // Writes a check's result to its output: the status line goes through say().
  /**
   * @param {HTMLElement} output
   * @param {string} text
   */
  function writeCheckResult(output, text) {
    if (output === elements.msg) say(text);
    else output.textContent = text;
  }

  /**
   * @param {HTMLButtonElement} checkButton
   * @param {HTMLElement} output
   * @param {string} resting what the output reads once a "Checked at …" result has had its time
   */
  async function runCheck(checkButton, output, resting) {
    const started = Date.now();
    const installs = state.installSerial;
    // A check is the person's next step after an install: the install's result lines give way.
    if (state.status.install !== 'running') state.status.install = null;
    state.checking.add(checkButton);
    checkButton.textContent = TEXT.checking;
    checkButton.disabled = true;
    await load(TEXT.checking);
    const left = CHECK_MIN_MS - (Date.now() - started);
    if (left > 0) await sleep(left);
    state.checking.delete(checkButton);
    checkButton.textContent = TEXT.checkButton;
    syncControls();
    const result = logic.checkResultText(facts());
    // An install begun meanwhile owns the status line; its own lines say more than this check.
    if (output === elements.msg && state.installSerial !== installs) return;
    writeCheckResult(output, result);
    // A later check on the same output owns it from then on: this one's time clears only its own result.
    const mine = (state.checkResults.get(output) || 0) + 1;
    state.checkResults.set(output, mine);
    setTimeout(() => {
      if (state.checkResults.get(output) !== mine || busy()) return;
      const shown = output === elements.msg ? state.status.notice : output.textContent;
      if (shown === result && result.startsWith('Checked')) writeCheckResult(output, resting);
    }, CHECK_RESULT_MS);
  }

  // ---- Installing ---------------------------------------------------------------------------

  /** @param {string[]} ids */
  async function install(ids) {
    /** @type {Map<string, number>} */
    const sizes = new Map();
    /** @type {Map<string, string | null>} */
    const versions = new Map();
    for (const id of ids) {
      const tool = logic.findTool(state.snapshot, id);
      sizes.set(id, tool && tool.size ? tool.size : 0);
      versions.set(id, tool ? tool.latest : null);
    }
    /** @type {Batch} */
    const batch = { ids: ids.slice(), sizes, versions, finished: new Set() };
    state.batch = batch;
    state.installSerial += 1;
    for (const id of ids) {
      state.phases.set(id, 'queued');
      state.outcomes.delete(id);
      state.downloads.delete(id);
    }
    // The cards stay where they are, so that their rings fade in.
    refreshCards();
    state.status = { notice: '', noticeLoad: false, install: 'running' };
    showStatus();

    /** @type {InstallResult[]} */
    let results;
    try {
      results = logic.readResults(await call('install', { ids }), ids);
    } catch (reason) {
      const error = logic.messageOf(reason);
      results = ids.map((id) => ({ id, ok: false, message: error, outcome: 'failed' }));
    }

    for (const id of ids) {
      state.phases.delete(id);
      state.downloads.delete(id);
    }
    if (state.batch === batch) state.batch = null;
    for (const result of results) {
      const version = versions.get(result.id) ?? null;
      state.outcomes.set(result.id, logic.newOutcome({ ok: result.ok, text: result.message, kind: result.outcome }, version, state.loadSerial));
    }
    // A cancelled tool keeps its tick, so that the next press installs it again.
    state.selected = new Set(results.filter((result) => !result.ok && result.outcome === 'cancelled').map((result) => result.id));
    await load();

    state.status.install = logic.installLines(results, state.snapshot);
    showStatus();
  }

  // Asks the back end to stop one tool of the running install (an id) or all of it (null). The
  // controls say so at once; each tool's result says what really happened.
  /** @param {string | null} id */
  function cancelInstall(id) {
    const batch = state.batch;
    if (!batch) return;
    const cancelling = batch.cancelling || new Set();
    batch.cancelling = cancelling;
    for (const each of id === null ? batch.ids : [id]) if (!batch.finished.has(each)) cancelling.add(each);
    refreshCards();
    call('cancel_install', id === null ? {} : { id }).catch((reason) => say(logic.messageOf(reason)));
  }

  /** @param {unknown} payload */
  function onPhase(payload) {
    const event = logic.readPhaseEvent(payload);
    if (!event || !state.phases.has(event.id)) return;
    if (event.download) state.downloads.set(event.id, event.download);
    state.phases.set(event.id, event.phase);
    renderCard(event.id);
  }

  /** @param {unknown} payload */
  function onResult(payload) {
    const event = logic.readResultEvent(payload);
    if (!event || !state.phases.has(event.id) || !state.batch) return;
    state.phases.delete(event.id);
    state.batch.finished.add(event.id);
    state.downloads.delete(event.id);
    syncControls();
    if (event.outcome.kind === 'cancelled') state.selected.add(event.id);
    else state.selected.delete(event.id);
    state.outcomes.set(event.id, logic.newOutcome(event.outcome, state.batch.versions.get(event.id) ?? null, state.loadSerial));
    renderCard(event.id);
  }

  async function startUp() {
    render();
    await load();
    const snapshot = state.snapshot;
    if (!snapshot || snapshot.catalogue_error !== null || !snapshot.settings.keep_apps_updated || state.startUpRunDone) return;
    state.startUpRunDone = true;
    const updates = logic.updateIds(snapshot);
    if (updates.length > 0) await install(updates);
  }

  // ---- Settings drawer ----------------------------------------------------------------------

  /** @param {string} name */
  function radios(name) {
    return /** @type {HTMLInputElement[]} */ (Array.from(document.querySelectorAll('input[name="' + name + '"]')));
  }

  /** @param {string} name */
  function radioValue(name) {
    const picked = radios(name).find((input) => input.checked);
    return picked ? picked.value : null;
  }

  /**
   * @param {string} name
   * @param {string} value
   */
  function setRadio(name, value) {
    for (const input of radios(name)) input.checked = input.value === value;
  }

  /** @param {Snapshot} snapshot */
  function showSettings(snapshot) {
    const settings = snapshot.settings;
    elements.auto.checked = settings.keep_apps_updated === true;
    elements.login.checked = settings.start_at_login === true;
    setRadio('theme', settings.theme || 'system');
    setRadio('chan', settings.channel);
    setRadio('loc', settings.install_location);
    elements.locationNote.textContent = logic.locationNote(snapshot.install_root);
    elements.about.textContent = logic.aboutText(snapshot.version);
  }

  // The options wait until the page holds settings the back end really stored: before the first
  // snapshot, or over the fallback one, a save would store the radio groups' defaults.
  function showOptionsUsable() {
    for (const input of options) setProperty(input, 'disabled', !state.settingsKnown);
  }

  /**
   * @param {string} name the radio group
   * @param {'channel' | 'install_location' | 'theme'} field
   */
  function groupValue(name, field) {
    const held = state.snapshot ? state.snapshot.settings[field] : null;
    return logic.groupValue(radioValue(name), held, radios(name).map((input) => input.value), field);
  }

  /** @returns {Settings} */
  function readControls() {
    return {
      keep_apps_updated: elements.auto.checked,
      channel: groupValue('chan', 'channel'),
      install_location: groupValue('loc', 'install_location'),
      start_at_login: elements.login.checked,
      theme: groupValue('theme', 'theme'),
    };
  }

  async function save() {
    if (!state.settingsKnown || !state.snapshot) return;
    const wanted = readControls();
    // Failures in the folder the person has just chosen away from are explained by that choice.
    if (wanted.install_location !== state.snapshot.settings.install_location) {
      state.outcomes = logic.outcomesAfterLocationChange(state.outcomes, state.snapshot.install_root);
    }
    state.snapshot.settings = { ...wanted };
    supersedeLoads();
    let error = null;
    try {
      await call('set_settings', { settings: wanted });
    } catch (reason) {
      error = logic.messageOf(reason);
    }
    applyTheme(wanted.theme);
    // A later save or load decides what is shown; this save's comparison would be out of date.
    if (!(await load(TEXT.updatingList))) return;
    const stored = state.snapshot ? state.snapshot.settings : logic.DEFAULT_SETTINGS;
    if (logic.settingsLost(stored, wanted, error !== null)) {
      say(TEXT.notSaved);
      render();
    } else if (error !== null) {
      say(error);
    }
  }

  // ---- Panels -------------------------------------------------------------------------------

  /** @param {HTMLElement} node */
  function cancelHide(node) {
    clearTimeout(state.hideTimers.get(node));
    state.hideTimers.delete(node);
  }

  // Each panel's status line holds only what was said while it was open.
  /** @param {HTMLElement} panel */
  function clearPanelLine(panel) {
    find(panel, '.panel-msg').replaceChildren();
  }

  /** @param {HTMLElement} panel */
  function showPanel(panel) {
    clearPanelLine(panel);
    cancelHide(panel);
    cancelHide(elements.scrim);
    elements.shell.inert = true;
    panel.hidden = false;
    elements.scrim.hidden = false;
    requestAnimationFrame(() => {
      panel.classList.add('open');
      elements.scrim.classList.add('open');
    });
  }

  // Takes the open look off at once and hides 220 ms later (at once with reduced motion).
  /** @param {HTMLElement} node */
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

  /**
   * @param {HTMLElement} panel
   * @param {boolean} alsoScrim
   */
  function hidePanel(panel, alsoScrim) {
    clearPanelLine(panel);
    hideLater(panel);
    if (alsoScrim) hideLater(elements.scrim);
  }

  // Tries to focus node; false when it is gone or cannot take the focus (the page body cannot).
  /** @param {Element | null} node */
  function focusable(node) {
    if (!(node instanceof HTMLElement) || !node.isConnected) return false;
    if (node === document.body || node === document.documentElement) return false;
    node.focus();
    return document.activeElement === node;
  }

  function openDrawer() {
    state.drawerOpener = document.activeElement;
    state.drawerOpen = true;
    showPanel(elements.drawer);
    elements.openSettings.setAttribute('aria-expanded', 'true');
    elements.closeSettings.focus();
  }

  function closeDrawer() {
    if (!state.drawerOpen) return;
    state.drawerOpen = false;
    hidePanel(elements.drawer, !state.infoOpen);
    elements.shell.inert = state.infoOpen;
    elements.openSettings.setAttribute('aria-expanded', 'false');
    if (!focusable(state.drawerOpener)) elements.openSettings.focus();
    state.drawerOpener = null;
  }

  // ---- Details panel ------------------------------------------------------------------------

  /**
   * @param {string} id
   * @param {Element | null} opener
   */
  function openInfo(id, opener) {
    const tool = logic.findTool(state.snapshot, id);
    if (!tool) return;
    const token = ++state.infoToken;
    state.infoOpener = opener || document.activeElement;
    state.infoOpen = true;
    elements.infoTitle.textContent = tool.name;
    elements.infoBody.replaceChildren(make('p', 'loading', 'Loading…'));
    showPanel(elements.info);
    elements.closeInfo.focus();
    call('app_info', { id }).then(
      (details) => { if (token === state.infoToken) showDetails(logic.readDetails(details)); },
      (reason) => { if (token === state.infoToken) showDetailsError(logic.messageOf(reason)); });
  }

  function closeInfo() {
    if (!state.infoOpen) return;
    state.infoToken += 1;
    state.infoOpen = false;
    hidePanel(elements.info, !state.drawerOpen);
    elements.shell.inert = state.drawerOpen;
    focusable(state.infoOpener);
    state.infoOpener = null;
  }

  /**
   * @param {string} term
   * @param {string | Node} value
   */
  function fact(term, value) {
    const row = clone('t-fact');
    find(row, 'dt').textContent = term;
    find(row, 'dd').append(value);
    return row;
  }

  /** @param {string} address */
  function siteLink(address) {
    const link = document.createElement('a');
    link.textContent = logic.siteLinkText(address);
    link.href = address;
    link.rel = 'noopener noreferrer';
    link.setAttribute('data-ext', '');
    return link;
  }

  /** @param {Details} details */
  function showDetails(details) {
    const box = clone('t-details');
    find(box, '.version-line').textContent = logic.versionLine(details);
    find(box, '.notes').append(...details.notes.map((note) => make('li', null, note)));
    const factList = find(box, '.facts');
    factList.append(fact('Needs', details.needs), fact('Built for', details.platforms.join(', ')));
    if (details.site !== null) factList.append(fact('Website', siteLink(details.site)));
    if (details.support !== null) factList.append(fact('Support', siteLink(details.support)));
    elements.infoBody.replaceChildren(box);
  }

  /** @param {string} error */
  function showDetailsError(error) {
    elements.infoBody.replaceChildren(make('p', 'note', error), make('p', 'nothing', 'Nothing was changed.'));
  }

  // ---- Site links ---------------------------------------------------------------------------

  /** @param {HTMLAnchorElement} link */
  function openSite(link) {
    call('open_link', { url: link.href }).catch((reason) => say(logic.messageOf(reason)));
  }

  // ---- Delegated handlers -------------------------------------------------------------------

  /** @type {Record<string, (target: HTMLElement) => unknown>} */
  const actions = {
    'open-settings': () => openDrawer(),
    'close-settings': () => closeDrawer(),
    'close-info': () => closeInfo(),
    scrim: () => (state.infoOpen ? closeInfo() : closeDrawer()),
    check: () => runCheck(elements.check, elements.msg, ''),
    check2: () => runCheck(elements.check2, elements.drawerCheckMsg, TEXT.drawerResting),
    go: () => install(logic.chosenTools(facts()).map((tool) => tool.id)),
    'update-all': () => install(logic.updateIds(state.snapshot)),
    'cancel-all': () => cancelInstall(null),
    'cancel-one': (target) => cancelInstall(draw.cardIdOf(target)),
    'select-all': () => {
      state.selected = logic.toggleAll(logic.listedTools(state.snapshot), state.selected);
      render();
    },
    more: (target) => openInfo(draw.cardIdOf(target), target),
  };

  document.addEventListener('click', (event) => {
    if (!(event.target instanceof Element)) return;
    const link = event.target.closest('a[data-ext]');
    if (link instanceof HTMLAnchorElement) {
      event.preventDefault();
      openSite(link);
      return;
    }
    const target = event.target.closest('[data-action]');
    if (!(target instanceof HTMLElement) || ('disabled' in target && target.disabled)) return;
    const act = actions[target.dataset.action || ''];
    if (act) act(target);
  });

  // A middle click on an external link must not open it inside the window either.
  document.addEventListener('auxclick', (event) => {
    if (event.target instanceof Element && event.target.closest('a[data-ext]')) event.preventDefault();
  });

  document.addEventListener('change', (event) => {
    if (!(event.target instanceof Element)) return;
    const target = event.target.closest('[data-action]');
    if (!(target instanceof HTMLInputElement)) return;
    if (target.dataset.action === 'pick') {
      const id = draw.cardIdOf(target);
      if (target.checked) state.selected.add(id);
      else state.selected.delete(id);
      state.outcomes.delete(id);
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
})(Quillbeat.logic, Quillbeat.dom, Quillbeat.draw);

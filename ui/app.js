// @ts-check
// The Quillbeat window: the tool list, the settings drawer and the details panel.
//
// The page never works out a tool's state itself: it renders the back end's snapshot (get_state)
// plus what happened to each tool since the window opened. Everything it learns from the back end
// is shown as text. It reaches the back end only through window.__QUILLBEAT__ (invoke, listen).
//
// The file has two halves. The first, PageLogic, only computes: the size and time formats, reading
// what the back end sends, each card's view, the texts of the strip, the dock and a check, the
// overall progress. It keeps no state and touches neither the document nor the bridge, so Node
// loads it for the tests (module.exports). The second half holds the page state, draws it and
// talks to the back end; it runs only where there is a document.

/**
 * The settings record (settings.json), fields in the order they are sent.
 * @typedef {object} Settings
 * @property {boolean} keep_apps_updated
 * @property {string} channel
 * @property {string} install_location
 * @property {boolean} start_at_login
 * @property {string} theme
 */

/**
 * One tool of the snapshot (an entry of its `apps`).
 * @typedef {object} Tool
 * @property {string} id
 * @property {string} name
 * @property {string} summary
 * @property {string} status
 * @property {string | null} installed
 * @property {string | null} latest
 * @property {number | null} size catalogue size in bytes
 * @property {boolean} has_info
 * @property {string | null} error
 */

/**
 * The state snapshot as the page reads it.
 * @typedef {object} Snapshot
 * @property {string | null} catalogue_error
 * @property {Tool[]} apps
 * @property {Settings} settings
 * @property {string} install_root
 * @property {string} version
 */

/** @typedef {'queued' | 'downloading' | 'verifying' | 'installing'} Phase */

/**
 * A tool's last install result since the window opened.
 * @typedef {object} Outcome
 * @property {boolean} ok
 * @property {string} text the result's message
 * @property {string} kind the outcome word
 */

/**
 * Byte counts of a downloading tool.
 * @typedef {object} Download
 * @property {number} done
 * @property {number} total
 */

/**
 * The running install.
 * @typedef {object} Batch
 * @property {string[]} ids in request order
 * @property {Map<string, number>} sizes each id's catalogue size in bytes, 0 when unknown
 * @property {Set<string>} finished
 */

/**
 * One entry of the install command's answer.
 * @typedef {object} InstallResult
 * @property {string} id
 * @property {boolean} ok
 * @property {string} message
 * @property {string} outcome
 */

/**
 * What the logic reads of the page state.
 * @typedef {object} PageFacts
 * @property {Snapshot | null} snapshot the last snapshot, or the fallback one
 * @property {boolean} busy a snapshot load or an install is running
 * @property {Set<string>} selected the ticked tool ids
 * @property {Map<string, Phase>} phases the unfinished tools of the running install
 * @property {Map<string, Outcome>} outcomes
 * @property {Map<string, Download>} downloads
 * @property {Batch | null} batch
 * @property {Date | null} lastChecked when the last snapshot without catalogue error arrived
 * @property {boolean} checkFailed the last load failed or brought a catalogue error
 */

/**
 * @typedef {'working' | 'failed' | 'done' | 'not_installed' | 'up_to_date' | 'update_available'
 *   | 'newer_installed' | 'unavailable'} ViewState
 */

/**
 * The state a tool is shown in.
 * @typedef {object} ToolView
 * @property {ViewState} state
 * @property {Phase | null} phase while working
 * @property {string} text the failure message, or why the tool is unavailable
 * @property {string} kind the outcome word when done
 */

/**
 * @typedef {object} BadgeLook
 * @property {'plain' | 'ok' | 'upd' | 'bad' | 'busy'} style
 * @property {'check' | 'up' | 'bang' | null} sign
 * @property {string} words
 */

/**
 * A progress bar: its fill in percent (null: indeterminate) and its label.
 * @typedef {object} BarView
 * @property {number | null} percent
 * @property {string} label
 */

/**
 * Everything a card shows that can change while the page runs.
 * @typedef {object} CardView
 * @property {ViewState} state
 * @property {'queued' | 'working' | null} phase the card's `data-phase`
 * @property {boolean} busy
 * @property {boolean} pickEnabled
 * @property {boolean} ticked
 * @property {string} sizeText
 * @property {string | null} note
 * @property {BadgeLook} badge
 * @property {string | null} line the line under the badge
 * @property {(BarView & {why: string}) | null} progress the tool's bar and its reason line
 * @property {boolean} live the status column is announced
 */

/**
 * The dock's text: while an install runs its overall progress, else a bold part and plain text.
 * @typedef {object} DockView
 * @property {(BarView & {bold: string, tail: string}) | null} overall
 * @property {string} bold
 * @property {string} plain
 */

/**
 * The strip's and the dock's controls.
 * @typedef {object} ControlsView
 * @property {boolean} goDisabled
 * @property {DockView} dock
 * @property {boolean} checkDisabled
 * @property {boolean} updateAllHidden
 * @property {boolean} updateAllDisabled
 * @property {string} updateAllText
 * @property {boolean} selectAllHidden
 * @property {string} selectAllText
 * @property {string} summary
 * @property {string} checked
 */

/**
 * One tool's details record as the page reads it.
 * @typedef {object} Details
 * @property {string} version
 * @property {string} released
 * @property {string[]} notes
 * @property {string} needs
 * @property {string[]} platforms
 * @property {string | null} site
 * @property {string | null} support
 */

// ==== The page's logic: computes only ========================================================

const PageLogic = (function () {
  'use strict';

  // ---- Fixed tables -------------------------------------------------------------------------

  /** @type {readonly string[]} */
  const PHASES = ['queued', 'downloading', 'verifying', 'installing'];
  /** @type {Readonly<Record<Phase, string>>} */
  const PHASE_WORDS = { queued: 'Waiting', downloading: 'Downloading', verifying: 'Checking', installing: 'Installing' };
  /** @type {Readonly<Record<Phase, string>>} */
  const PHASE_REASONS = {
    queued: '',
    downloading: 'Downloading from the Quillbeat storage.',
    verifying: 'Checking the signature and checksum before anything is installed.',
    installing: 'Copying the app into place.',
  };
  /** @type {readonly string[]} */
  const KNOWN_STATUSES = ['not_installed', 'up_to_date', 'update_available', 'newer_installed'];
  /** @type {readonly string[]} */
  const TICKABLE_STATUSES = ['not_installed', 'update_available'];
  /** @type {readonly string[]} */
  const INSTALLED_STATUSES = ['up_to_date', 'update_available', 'newer_installed'];

  // How many of an icon's 128 pixels the artwork covers, so that every icon fills its tile alike.
  /** @type {Readonly<Record<string, number>>} */
  const ICON_COVERAGE = { vantor: 114, mellic: 114, orlend: 114, pasquen: 120, torvish: 112, quenby: 104 };
  /** @type {readonly string[]} */
  const GLYPH_KEYS = ['vantor', 'mellic', 'orlend', 'quenby'];
  const TILE_PIXELS = 46;

  /** @type {readonly (keyof Settings)[]} */
  const SETTING_FIELDS = ['keep_apps_updated', 'channel', 'install_location', 'start_at_login', 'theme'];
  /** @type {Readonly<Settings>} */
  const DEFAULT_SETTINGS = Object.freeze({
    keep_apps_updated: false,
    channel: 'stable',
    install_location: 'system',
    start_at_login: false,
    theme: 'system',
  });

  const TEXT = Object.freeze({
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
    working: 'Working… you can leave this window open.',
  });

  // ---- Plain values -------------------------------------------------------------------------

  /**
   * An object's members, or none when the value is not an object.
   * @param {unknown} value
   * @returns {Record<string, unknown>}
   */
  function asRecord(value) {
    return value !== null && typeof value === 'object' ? /** @type {Record<string, unknown>} */ (value) : {};
  }

  /** @param {unknown} value */
  function asText(value) {
    return typeof value === 'string' ? value : '';
  }

  /** @param {unknown} value */
  function optionalText(value) {
    return typeof value === 'string' ? value : null;
  }

  /**
   * A rejection from the bridge is a plain string; anything else is turned into one.
   * @param {unknown} reason
   */
  function messageOf(reason) {
    if (typeof reason === 'string') return reason;
    const members = asRecord(reason);
    if (typeof members.message === 'string') return members.message;
    return String(reason);
  }

  /** @param {unknown} value */
  function textList(value) {
    return Array.isArray(value) ? value.filter((item) => typeof item === 'string') : [];
  }

  // ---- Formats ------------------------------------------------------------------------------

  /**
   * A byte count as the page shows it; empty for 0 or an unknown size. Halves round up.
   * @param {unknown} bytes
   * @returns {string}
   */
  function formatSize(bytes) {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '';
    if (bytes < 1048576) return Math.max(1, Math.round(bytes / 1024)) + ' KB';
    if (bytes < 10485760) return (Math.round((bytes * 10) / 1048576) / 10).toFixed(1) + ' MB';
    return Math.round(bytes / 1048576) + ' MB';
  }

  /**
   * A progress count: "0 KB" before the first byte, rather than nothing.
   * @param {number} bytes
   * @returns {string}
   */
  function formatCount(bytes) {
    return formatSize(bytes) || '0 KB';
  }

  // Making a time format is far slower than using one, and the checked line is written on every
  // install event: each locale's format is made once.
  /** @type {Map<string, Intl.DateTimeFormat>} */
  const clockFormats = new Map();

  /**
   * The time of day on the 12-hour clock, in the given locale (the user's when absent).
   * @param {Date} date
   * @param {string} [locale]
   * @returns {string}
   */
  function formatClock(date, locale) {
    const key = locale || '';
    let format = clockFormats.get(key);
    if (!format) {
      format = new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit', hour12: true });
      clockFormats.set(key, format);
    }
    return format.format(date);
  }

  /**
   * @param {number} done
   * @param {number} total above 0
   * @returns {number}
   */
  function percentOf(done, total) {
    return Math.min(100, Math.floor((100 * done) / total));
  }

  // ---- Reading what the back end sends ------------------------------------------------------

  /**
   * @param {unknown} raw
   * @returns {Settings}
   */
  function readSettings(raw) {
    const settings = asRecord(raw);
    return {
      keep_apps_updated: settings.keep_apps_updated === true,
      channel: asText(settings.channel),
      install_location: asText(settings.install_location),
      start_at_login: settings.start_at_login === true,
      theme: settings.theme === undefined ? 'system' : asText(settings.theme),
    };
  }

  /**
   * @param {unknown} raw
   * @returns {Tool}
   */
  function readTool(raw) {
    const tool = asRecord(raw);
    const size = typeof tool.size === 'number' && Number.isFinite(tool.size) && tool.size >= 0 ? tool.size : null;
    return {
      id: asText(tool.id),
      name: asText(tool.name),
      summary: asText(tool.summary),
      status: asText(tool.status),
      installed: optionalText(tool.installed),
      latest: optionalText(tool.latest),
      size,
      has_info: tool.has_info === true,
      error: optionalText(tool.error),
    };
  }

  /**
   * @param {unknown} raw the answer of get_state
   * @returns {Snapshot}
   */
  function readSnapshot(raw) {
    const snapshot = asRecord(raw);
    const error = snapshot.catalogue_error;
    return {
      catalogue_error: error === null || error === undefined ? null : messageOf(error),
      apps: Array.isArray(snapshot.apps) ? snapshot.apps.map(readTool) : [],
      settings: readSettings(snapshot.settings),
      install_root: asText(snapshot.install_root),
      version: asText(snapshot.version),
    };
  }

  /**
   * What takes the snapshot's place when the very first load fails.
   * @param {string} error
   * @returns {Snapshot}
   */
  function fallbackSnapshot(error) {
    return { catalogue_error: error, apps: [], settings: { ...DEFAULT_SETTINGS }, install_root: '', version: '' };
  }

  /**
   * The install command's answer: the results for the asked ids, malformed entries left out.
   * @param {unknown} raw
   * @param {string[]} ids
   * @returns {InstallResult[]}
   */
  function readResults(raw, ids) {
    if (!Array.isArray(raw)) return [];
    return raw.filter((entry) => entry && typeof entry === 'object').map((entry) => {
      const result = asRecord(entry);
      return { id: asText(result.id), ok: result.ok === true, message: asText(result.message), outcome: asText(result.outcome) };
    }).filter((result) => ids.includes(result.id));
  }

  /**
   * An install-phase event: the tool, its phase word and, for "downloading {done} {total}", the
   * byte counts. Null when the event is not one the page understands.
   * @param {unknown} payload
   * @returns {{id: string, phase: Phase, download: Download | null} | null}
   */
  function readPhaseEvent(payload) {
    const event = asRecord(payload);
    if (typeof event.id !== 'string' || typeof event.phase !== 'string') return null;
    const [word, done, total] = event.phase.split(' ');
    if (!PHASES.includes(word)) return null;
    const phase = /** @type {Phase} */ (word);
    let download = null;
    if (phase === 'downloading' && total !== undefined) {
      const doneBytes = Number(done);
      const totalBytes = Number(total);
      if (Number.isFinite(doneBytes) && Number.isFinite(totalBytes) && doneBytes >= 0 && totalBytes >= 0) {
        download = { done: doneBytes, total: totalBytes };
      }
    }
    return { id: event.id, phase, download };
  }

  /**
   * An install-result event: the tool and its outcome, or null.
   * @param {unknown} payload
   * @returns {{id: string, outcome: Outcome} | null}
   */
  function readResultEvent(payload) {
    const event = asRecord(payload);
    if (typeof event.id !== 'string') return null;
    return { id: event.id, outcome: { ok: event.ok === true, text: asText(event.message), kind: asText(event.outcome) } };
  }

  /**
   * @param {unknown} raw the answer of app_info
   * @returns {Details}
   */
  function readDetails(raw) {
    const details = asRecord(raw);
    return {
      version: asText(details.version),
      released: asText(details.released),
      notes: textList(details.notes),
      needs: asText(details.needs),
      platforms: textList(details.platforms),
      site: optionalText(details.site),
      support: optionalText(details.support),
    };
  }

  // ---- Tools and ticks ----------------------------------------------------------------------

  /**
   * The tools the list shows: none without a snapshot or with a catalogue error.
   * @param {Snapshot | null} snapshot
   */
  function listedTools(snapshot) {
    return snapshot && !snapshot.catalogue_error ? snapshot.apps : [];
  }

  /**
   * @param {Snapshot | null} snapshot
   * @param {string} id
   */
  function findTool(snapshot, id) {
    return listedTools(snapshot).find((tool) => tool.id === id) || null;
  }

  /**
   * @param {Tool} tool
   * @returns {boolean}
   */
  function isTickable(tool) {
    return TICKABLE_STATUSES.includes(tool.status);
  }

  /**
   * The ticked tools that can be installed, in list order.
   * @param {PageFacts} page
   */
  function chosenTools(page) {
    return listedTools(page.snapshot).filter((tool) => isTickable(tool) && page.selected.has(tool.id));
  }

  /**
   * The ids of the tools with an update, in list order.
   * @param {Snapshot | null} snapshot
   */
  function updateIds(snapshot) {
    return listedTools(snapshot).filter((tool) => tool.status === 'update_available').map((tool) => tool.id);
  }

  /**
   * Ticks each tool that has become installable once; drops ticks of tools that are no longer
   * listed or installable. `seen` holds the tools already ticked by default while they stay
   * installable. Gives new sets.
   * @param {Tool[]} tools
   * @param {Set<string>} selected
   * @param {Set<string>} seen
   */
  function defaultTicking(tools, selected, seen) {
    const nextSelected = new Set(selected);
    const nextSeen = new Set(seen);
    for (const tool of tools) {
      if (!isTickable(tool)) {
        nextSeen.delete(tool.id);
      } else if (!nextSeen.has(tool.id)) {
        nextSeen.add(tool.id);
        nextSelected.add(tool.id);
      }
    }
    for (const id of nextSelected) {
      const tool = tools.find((candidate) => candidate.id === id);
      if (!tool || !isTickable(tool)) nextSelected.delete(id);
    }
    return { selected: nextSelected, seen: nextSeen };
  }

  /**
   * "Select all" and "Clear selection": unticks every tickable tool when all are ticked, else
   * ticks them all. Gives a new set.
   * @param {Tool[]} tools
   * @param {Set<string>} selected
   */
  function toggleAll(tools, selected) {
    const tickable = tools.filter(isTickable);
    const allTicked = tickable.every((tool) => selected.has(tool.id));
    const next = new Set(selected);
    for (const tool of tickable) {
      if (allTicked) next.delete(tool.id);
      else next.add(tool.id);
    }
    return next;
  }

  // ---- A card's view ------------------------------------------------------------------------

  /**
   * The state a tool is shown in: the first that applies of its install phase, its last
   * install's failure or success, its status word, else unavailable.
   * @param {Tool} tool
   * @param {PageFacts} page
   * @returns {ToolView}
   */
  function toolView(tool, page) {
    const phase = page.phases.get(tool.id);
    if (phase) return { state: 'working', phase, text: '', kind: '' };
    const outcome = page.outcomes.get(tool.id);
    if (outcome && !outcome.ok) return { state: 'failed', phase: null, text: outcome.text, kind: '' };
    if (outcome && outcome.ok && tool.status !== 'up_to_date') return { state: 'done', phase: null, text: '', kind: outcome.kind };
    if (KNOWN_STATUSES.includes(tool.status)) return { state: /** @type {ViewState} */ (tool.status), phase: null, text: '', kind: '' };
    return { state: 'unavailable', phase: null, text: tool.error || TEXT.unreachable, kind: '' };
  }

  /**
   * @param {Tool} tool
   * @param {ToolView} view
   * @param {PageFacts} page
   * @returns {BadgeLook}
   */
  function badgeLook(tool, view, page) {
    const outcome = page.outcomes.get(tool.id);
    switch (view.state) {
      case 'working': {
        const phase = view.phase || 'queued';
        return { style: 'busy', sign: null, words: PHASE_WORDS[phase] + (phase === 'queued' ? '' : '…') };
      }
      case 'failed':
        return { style: 'bad', sign: 'bang', words: 'Failed' };
      case 'done':
        return {
          style: 'ok', sign: 'check',
          words: view.kind === 'updated' ? 'Updated just now'
            : view.kind === 'already_installed' ? 'Already up to date' : 'Installed just now',
        };
      case 'not_installed':
        return { style: 'plain', sign: null, words: 'Not installed' };
      case 'up_to_date':
        return { style: 'ok', sign: 'check', words: outcome && outcome.ok ? 'Installed just now' : 'Installed' };
      case 'update_available':
        return { style: 'upd', sign: 'up', words: 'Update available' };
      case 'newer_installed':
        return { style: 'plain', sign: 'check', words: 'Installed' };
      default:
        return { style: 'bad', sign: null, words: 'Unavailable' };
    }
  }

  /**
   * The line under the badge, or null.
   * @param {Tool} tool
   * @param {ToolView} view
   * @returns {string | null}
   */
  function statusLine(tool, view) {
    switch (view.state) {
      case 'failed':
        return isTickable(tool) ? 'Tick it to try again' : null;
      case 'not_installed':
        return tool.latest !== null ? 'Version ' + tool.latest : null;
      case 'up_to_date':
        return tool.installed !== null ? 'Version ' + tool.installed : null;
      case 'update_available':
        return (tool.installed || '') + ' to ' + (tool.latest || '');
      case 'newer_installed':
        return tool.installed !== null ? 'Version ' + tool.installed + ' is newer' : null;
      default:
        return null;
    }
  }

  /**
   * A working tool's bar: filled by its byte counts while it downloads with a known total, else
   * moving and labelled with the phase.
   * @param {Phase} phase
   * @param {Download | undefined} download
   * @returns {BarView & {why: string}}
   */
  function toolProgress(phase, download) {
    if (phase === 'downloading' && download && download.total > 0) {
      const percent = percentOf(download.done, download.total);
      return {
        percent,
        label: formatCount(download.done) + ' of ' + formatSize(download.total) + ' (' + percent + '%)',
        why: PHASE_REASONS[phase],
      };
    }
    return { percent: null, label: PHASE_WORDS[phase] + '…', why: PHASE_REASONS[phase] };
  }

  /**
   * @param {Tool} tool
   * @param {PageFacts} page
   * @returns {CardView}
   */
  function cardView(tool, page) {
    const view = toolView(tool, page);
    const working = view.state === 'working';
    const tickable = isTickable(tool);
    const showSize = tickable && (tool.size || 0) > 0 && !working && view.state !== 'done';
    return {
      state: view.state,
      phase: !working ? null : view.phase === 'queued' ? 'queued' : 'working',
      busy: page.busy,
      pickEnabled: tickable && !page.busy && !working,
      ticked: tickable && page.selected.has(tool.id),
      sizeText: showSize ? formatSize(tool.size) + ' download' : '',
      note: view.state === 'unavailable' || view.state === 'failed' ? view.text : null,
      badge: badgeLook(tool, view, page),
      line: statusLine(tool, view),
      progress: working && view.phase && view.phase !== 'queued' ? toolProgress(view.phase, page.downloads.get(tool.id)) : null,
      live: working,
    };
  }

  /**
   * The drawn size of a tool's icon ("51.6px"), or null when the tool has no icon.
   * @param {string} key
   * @returns {string | null}
   */
  function iconFit(key) {
    if (!Object.prototype.hasOwnProperty.call(ICON_COVERAGE, key)) return null;
    return ((TILE_PIXELS * 128) / ICON_COVERAGE[key]).toFixed(1) + 'px';
  }

  /**
   * @param {string} key
   * @returns {boolean}
   */
  function hasGlyph(key) {
    return GLYPH_KEYS.includes(key);
  }

  /**
   * The letter a tile shows without icon or glyph.
   * @param {string} name
   * @returns {string}
   */
  function tileLetter(name) {
    const first = Array.from(name.trim())[0];
    return first ? first.toUpperCase() : '?';
  }

  // ---- The strip, the dock and the status texts ---------------------------------------------

  /**
   * @param {Snapshot | null} snapshot
   * @returns {string}
   */
  function summaryText(snapshot) {
    if (!snapshot) return TEXT.loading;
    if (snapshot.catalogue_error !== null) return 'Could not check for updates';
    const updates = snapshot.apps.filter((tool) => tool.status === 'update_available').length;
    if (updates > 0) return updates + (updates === 1 ? ' update available' : ' updates available');
    if (snapshot.apps.some((tool) => INSTALLED_STATUSES.includes(tool.status))) return 'Everything you have installed is up to date';
    return 'Nothing installed yet. Tick the tools you want.';
  }

  /**
   * @param {Date | null} lastChecked
   * @param {boolean} checkFailed
   * @param {string} [locale]
   * @returns {string}
   */
  function checkedText(lastChecked, checkFailed, locale) {
    if (lastChecked) {
      const time = formatClock(lastChecked, locale);
      return checkFailed ? 'Last check failed. Last good check ' + time : 'Last checked ' + time;
    }
    return checkFailed ? 'Last check failed' : '';
  }

  /**
   * What a finished check says.
   * @param {PageFacts} page
   * @param {string} [locale]
   * @returns {string}
   */
  function checkResultText(page, locale) {
    if (page.checkFailed || !page.lastChecked) return TEXT.checkFailed;
    const ready = listedTools(page.snapshot).filter(isTickable).length;
    const tail = ready === 0 ? 'Everything you have installed is up to date.'
      : ready === 1 ? '1 tool is ready to install or update, ticked in the list.'
        : ready + ' tools are ready to install or update, ticked in the list.';
    return 'Checked at ' + formatClock(page.lastChecked, locale) + '. ' + tail;
  }

  /**
   * The overall progress of an install: bold "Installing {k} of {n}", the byte counts when the
   * sizes are known, and the overall bar.
   * @param {Batch} batch
   * @param {Map<string, Download>} downloads
   * @returns {BarView & {bold: string, tail: string}}
   */
  function overallProgress(batch, downloads) {
    const count = batch.ids.length;
    let total = 0;
    let done = 0;
    for (const id of batch.ids) {
      const size = batch.sizes.get(id) || 0;
      total += size;
      const download = downloads.get(id);
      if (batch.finished.has(id)) done += size;
      else if (download) done += Math.min(download.done, size > 0 ? size : download.total);
    }
    return {
      bold: 'Installing ' + Math.min(count, batch.finished.size + 1) + ' of ' + count,
      tail: total > 0 ? ', ' + formatCount(done) + ' of ' + formatSize(total) : '',
      percent: total > 0 ? percentOf(done, total) : null,
      label: 'Overall progress',
    };
  }

  /**
   * @param {PageFacts} page
   * @returns {DockView}
   */
  function dockView(page) {
    if (page.busy && page.batch) return { overall: overallProgress(page.batch, page.downloads), bold: '', plain: '' };
    if (page.busy) return { overall: null, bold: '', plain: TEXT.working };
    const picked = chosenTools(page);
    if (picked.length === 0) return { overall: null, bold: '', plain: 'Nothing selected' };
    const bytes = formatSize(picked.reduce((sum, tool) => sum + (tool.size || 0), 0));
    return { overall: null, bold: picked.length + ' selected', plain: bytes ? ', ' + bytes + ' to download' : '' };
  }

  /**
   * @param {PageFacts} page
   * @param {string} [locale]
   * @returns {ControlsView}
   */
  function controlsView(page, locale) {
    const tools = listedTools(page.snapshot);
    const tickable = tools.filter(isTickable);
    const updates = tools.filter((tool) => tool.status === 'update_available').length;
    return {
      goDisabled: page.busy || chosenTools(page).length === 0,
      dock: dockView(page),
      checkDisabled: page.busy,
      updateAllHidden: updates === 0,
      updateAllDisabled: page.busy,
      updateAllText: updates > 1 ? 'Update all (' + updates + ')' : 'Update all',
      selectAllHidden: page.busy || tickable.length < 2,
      selectAllText: tickable.every((tool) => page.selected.has(tool.id)) ? 'Clear selection' : 'Select all',
      summary: summaryText(page.snapshot),
      checked: checkedText(page.lastChecked, page.checkFailed, locale),
    };
  }

  /**
   * The status lines after an install: the messages of the successes joined in one line, then
   * one line per failure named by the tool (its id when it is no longer listed).
   * @param {InstallResult[]} results
   * @param {Snapshot | null} snapshot
   * @returns {{kind: 'ok' | 'bad', text: string}[]}
   */
  function installLines(results, snapshot) {
    /** @type {{kind: 'ok' | 'bad', text: string}[]} */
    const lines = [];
    const good = results.filter((result) => result.ok).map((result) => result.message);
    if (good.length > 0) lines.push({ kind: 'ok', text: good.join(' ') });
    for (const result of results.filter((candidate) => !candidate.ok)) {
      const tool = findTool(snapshot, result.id);
      lines.push({ kind: 'bad', text: (tool ? tool.name : result.id) + ': ' + result.message });
    }
    return lines;
  }

  /**
   * @param {string} version
   * @returns {string}
   */
  function aboutText(version) {
    return 'Quillbeat' + (version ? ' ' + version : '') + '. The tool list is fetched each time this app opens. ' +
      'Every download is checked against a signed list and a checksum before it is installed, ' +
      'and nothing is installed until you press a button.';
  }

  /**
   * @param {string} installRoot
   * @returns {string}
   */
  function locationNote(installRoot) {
    return installRoot ? 'Now: ' + installRoot : '';
  }

  /**
   * @param {Details} details
   * @returns {string}
   */
  function versionLine(details) {
    return 'Version ' + details.version + ' · ' + details.released;
  }

  /**
   * A site link's text: its address without the leading "https://".
   * @param {string} address
   * @returns {string}
   */
  function siteLinkText(address) {
    return address.startsWith('https://') ? address.slice(8) : address;
  }

  // ---- Settings -----------------------------------------------------------------------------

  /**
   * What a save sends for a radio group: the chosen value; with none chosen, the held value when
   * the group offers it, else the default.
   * @param {string | null} picked
   * @param {string | null} held
   * @param {string[]} offered
   * @param {'channel' | 'install_location' | 'theme'} field
   */
  function groupValue(picked, held, offered, field) {
    if (picked !== null) return picked;
    return held !== null && offered.includes(held) ? held : DEFAULT_SETTINGS[field];
  }

  /**
   * Whether a save did not stick: some field is stored other than chosen. When set_settings
   * answered with an error, start at login does not count (its own error is then shown).
   * @param {Settings} stored
   * @param {Settings} wanted
   * @param {boolean} saveFailed
   * @returns {boolean}
   */
  function settingsLost(stored, wanted, saveFailed) {
    return SETTING_FIELDS.some((field) => !(field === 'start_at_login' && saveFailed) && stored[field] !== wanted[field]);
  }

  return Object.freeze({
    TEXT,
    DEFAULT_SETTINGS,
    messageOf,
    formatSize,
    formatCount,
    formatClock,
    readSnapshot,
    fallbackSnapshot,
    readResults,
    readPhaseEvent,
    readResultEvent,
    readDetails,
    listedTools,
    findTool,
    isTickable,
    chosenTools,
    updateIds,
    defaultTicking,
    toggleAll,
    toolView,
    cardView,
    iconFit,
    hasGlyph,
    tileLetter,
    summaryText,
    checkedText,
    checkResultText,
    overallProgress,
    dockView,
    controlsView,
    installLines,
    aboutText,
    locationNote,
    versionLine,
    siteLinkText,
    groupValue,
    settingsLost,
  });
})();

if (typeof module !== 'undefined' && module.exports) module.exports = PageLogic;

// ==== The window: page state, drawing and the bridge =========================================

/**
 * What the host offers the page as window.__QUILLBEAT__: commands, and an event channel where the
 * host has one.
 * @typedef {object} Bridge
 * @property {(command: string, args: object) => unknown} invoke
 * @property {(event: string, handler: (payload: unknown) => void) => unknown} [listen]
 */

/**
 * The page state, for the life of the window; nothing of it is stored.
 * @typedef {object} PageState
 * @property {Snapshot | null} snapshot the last snapshot, or the fallback one
 * @property {boolean} settingsKnown a snapshot from the back end is held, so its settings are the stored ones
 * @property {number} loadSerial each load takes the next number; only the newest load's answer counts
 * @property {boolean} loading the newest load has not answered yet
 * @property {(() => void)[]} loadWaiters called when the newest load has answered
 * @property {boolean} startUpRunDone
 * @property {Date | null} lastChecked
 * @property {boolean} checkFailed
 * @property {Set<string>} selected the ticked tool ids
 * @property {Set<string>} seen the ids already ticked by default while they stay tickable
 * @property {Map<string, Phase>} phases
 * @property {Map<string, Outcome>} outcomes
 * @property {Map<string, Download>} downloads
 * @property {Batch | null} batch
 * @property {Set<HTMLButtonElement>} checking check buttons inside their "Checking…" time
 * @property {Map<HTMLElement, number>} checkResults output line -> number of the check whose result it shows
 * @property {string} dockLook what the dock shows outside an install, to leave it alone when nothing changed
 * @property {{bold: HTMLElement, tail: Text, bar: HTMLElement} | null} dockOverall the dock's parts while an install runs
 * @property {Element | null} drawerOpener what had the focus when the drawer opened
 * @property {boolean} drawerOpen
 * @property {number} infoToken each details opening takes the next value; each closing moves it on
 * @property {Element | null} infoOpener
 * @property {boolean} infoOpen
 * @property {Map<HTMLElement, number>} hideTimers panel or scrim -> its pending hide
 */

if (typeof document !== 'undefined') {
  (function (logic) {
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
      startUpRunDone: false,
      lastChecked: null,
      checkFailed: false,
      selected: new Set(),
      seen: new Set(),
      phases: new Map(),
      outcomes: new Map(),
      downloads: new Map(),
      batch: null,
      checking: new Set(),
      checkResults: new Map(),
      dockLook: '',
      dockOverall: null,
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

    // ---- Elements and small helpers ---------------------------------------------------------

    /**
     * @param {string} id
     * @returns {HTMLElement}
     */
    function byId(id) {
      const node = document.getElementById(id);
      if (!node) throw new Error('The page has no #' + id + '.');
      return node;
    }

    /**
     * The first element under `parent` that matches.
     * @param {ParentNode} parent
     * @param {string} selector
     * @returns {HTMLElement}
     */
    function find(parent, selector) {
      const node = parent.querySelector(selector);
      if (!(node instanceof HTMLElement)) throw new Error('The page has no ' + selector + '.');
      return node;
    }

    /** @param {string} id */
    const button = (id) => /** @type {HTMLButtonElement} */ (byId(id));
    /** @param {string} id */
    const checkbox = (id) => /** @type {HTMLInputElement} */ (byId(id));

    const elements = {
      shell: byId('shell'), openSettings: button('open-settings'), summary: byId('summary'), checked: byId('checked'),
      check: button('check'), updateAll: button('update-all'), selectAll: button('select-all'), list: byId('list'),
      dockText: byId('dock-text'), go: button('go'), msg: byId('msg'), scrim: byId('scrim'),
      drawer: byId('drawer'), closeSettings: button('close-settings'), check2: button('check2'),
      drawerCheckMsg: byId('settings-check-msg'), auto: checkbox('auto'), login: checkbox('login'),
      locationNote: byId('locNote'), about: byId('about'), drawerMsg: byId('drawer-msg'),
      info: byId('info'), infoTitle: byId('info-title'), closeInfo: button('close-info'), infoBody: byId('info-body'),
      infoMsg: byId('info-msg'),
    };
    /** @type {HTMLInputElement[]} */
    const options = Array.from(document.querySelectorAll('#drawer input[data-action="save"]'));

    /**
     * A copy of a template's element.
     * @param {string} templateId
     * @returns {HTMLElement}
     */
    function clone(templateId) {
      const template = /** @type {HTMLTemplateElement} */ (byId(templateId));
      return /** @type {HTMLElement} */ (template.content.firstElementChild?.cloneNode(true));
    }

    /**
     * @param {string} tag
     * @param {string | null} [className]
     * @param {string} [text]
     */
    function make(tag, className, text) {
      const node = document.createElement(tag);
      if (className) node.className = className;
      if (text !== undefined) node.textContent = text;
      return node;
    }

    // Changes a text, an attribute or a property only when its value differs, so that a node left
    // alone keeps its transitions and a live region announces only what changed.
    /**
     * @param {Node} node
     * @param {string} text
     */
    function setText(node, text) {
      if (node.textContent !== text) node.textContent = text;
    }

    /**
     * @param {Element} node
     * @param {string} name
     * @param {string | null} value null removes the attribute
     */
    function setAttr(node, name, value) {
      if (value === null) {
        if (node.hasAttribute(name)) node.removeAttribute(name);
      } else if (node.getAttribute(name) !== value) {
        node.setAttribute(name, value);
      }
    }

    /**
     * @template {object} T
     * @template {keyof T} K
     * @param {T} node
     * @param {K} name
     * @param {T[K]} value
     */
    function setProperty(node, name, value) {
      if (node[name] !== value) node[name] = value;
    }

    /** @param {number} ms */
    function sleep(ms) {
      return new Promise((resolve) => setTimeout(resolve, ms));
    }

    function reducedMotion() {
      return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    }

    const host = /** @type {Window & {__QUILLBEAT__?: Bridge, applyTheme?: (mode: string) => void}} */ (window);

    /** @param {string} mode */
    function applyTheme(mode) {
      if (typeof host.applyTheme === 'function') host.applyTheme(mode);
    }

    // ---- Bridge -----------------------------------------------------------------------------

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

    // ---- Card drawing -----------------------------------------------------------------------

    /**
     * @param {Tool} tool
     * @param {HTMLElement} art
     */
    function tileArt(tool, art) {
      const fit = logic.iconFit(tool.id);
      if (fit === null) {
        art.replaceChildren(glyphOrLetter(tool));
        return;
      }
      const picture = document.createElement('img');
      picture.alt = '';
      picture.draggable = false;
      picture.src = 'icons/' + tool.id + '.png';
      picture.style.width = fit;
      picture.style.height = fit;
      picture.addEventListener('error', () => {
        art.classList.remove('has-icon');
        art.replaceChildren(glyphOrLetter(tool));
      });
      art.classList.add('has-icon');
      art.replaceChildren(picture);
    }

    /** @param {Tool} tool */
    function glyphOrLetter(tool) {
      if (logic.hasGlyph(tool.id)) return clone('t-glyph-' + tool.id);
      return make('span', 'letter', logic.tileLetter(tool.name));
    }

    /** @type {WeakMap<Element, string>} */
    const badgeLooks = new WeakMap();

    /**
     * @param {HTMLElement} node
     * @param {BadgeLook} look
     */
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

    /**
     * @param {HTMLElement} node the bar, whose first child is its fill
     * @param {BarView} bar
     */
    function paintBar(node, bar) {
      setAttr(node, 'aria-label', bar.label);
      node.classList.toggle('indeterminate', bar.percent === null);
      setAttr(node, 'aria-valuenow', bar.percent === null ? null : String(bar.percent));
      const width = bar.percent === null ? '' : bar.percent + '%';
      const fill = /** @type {HTMLElement} */ (node.firstElementChild);
      if (fill.style.width !== width) fill.style.width = width;
    }

    /**
     * The direct child of the given class: added at the end when wanted and missing, removed when
     * not wanted (then null).
     * @param {HTMLElement} parent
     * @param {string} className
     * @param {boolean} wanted
     * @param {() => HTMLElement} create
     * @returns {HTMLElement | null}
     */
    function child(parent, className, wanted, create) {
      let node = /** @type {HTMLElement | null} */ (parent.querySelector(':scope > .' + className));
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
    /**
     * @param {HTMLElement} column
     * @param {CardView} view
     */
    function paintStatus(column, view) {
      if (view.live) setAttr(column, 'aria-live', 'polite');
      paintBadge(find(column, '.badge'), view.badge);
      const line = child(column, 'line', view.line !== null, () => make('span', 'line'));
      if (line) setText(line, view.line || '');
      const group = child(column, 'prog', view.progress !== null, () => clone('t-progress'));
      if (group && view.progress) {
        paintBar(find(group, '.bar'), view.progress);
        setText(find(group, '.bar-label'), view.progress.label);
        setText(find(group, '.why'), view.progress.why);
      }
    }

    // Brings a card in line with its view, changing only what differs: the same card then carries
    // a tool through its whole install, so its transitions run and its focus stays.
    /**
     * @param {HTMLElement} card
     * @param {CardView} view
     */
    function paintCard(card, view) {
      setAttr(card, 'data-state', view.state);
      setAttr(card, 'data-phase', view.phase);
      setAttr(card, 'data-busy', view.busy ? '1' : null);
      const pick = /** @type {HTMLInputElement} */ (find(card, '.pick'));
      setProperty(pick, 'disabled', !view.pickEnabled);
      setProperty(pick, 'checked', view.ticked);
      setText(find(card, '.size'), view.sizeText);
      const note = child(find(card, '.text'), 'note', view.note !== null, () => make('span', 'note'));
      if (note) setText(note, view.note || '');
      paintStatus(find(card, '.status'), view);
    }

    /**
     * @param {Tool} tool
     * @param {PageFacts} page
     */
    function cardFor(tool, page) {
      const card = clone('t-card');
      card.dataset.id = tool.id;
      find(card, '.pick').setAttribute('aria-label', 'Select ' + tool.name);
      tileArt(tool, find(card, '.art'));
      find(card, '.name').textContent = tool.name;
      find(card, '.sum').textContent = tool.summary;
      if (tool.has_info) {
        const more = clone('t-more');
        more.setAttribute('aria-label', 'More about ' + tool.name);
        card.classList.add('has-more');
        card.append(more);
      }
      paintCard(card, logic.cardView(tool, page));
      return card;
    }

    /**
     * @param {string} title
     * @param {string[]} lines
     */
    function emptyItem(title, lines) {
      const item = clone('t-empty');
      find(item, '.empty-title').textContent = title;
      const body = find(item, '.empty-text');
      lines.forEach((line, index) => {
        if (index > 0) body.append(make('br'));
        body.append(document.createTextNode(line));
      });
      return item;
    }

    /**
     * @param {string} id
     * @returns {HTMLElement | null}
     */
    function cardOf(id) {
      return elements.list.querySelector(':scope > .card[data-id="' + CSS.escape(id) + '"]');
    }

    /** @param {Element} node a node inside a card */
    function cardIdOf(node) {
      const card = node.closest('.card');
      return card instanceof HTMLElement ? card.dataset.id || '' : '';
    }

    // ---- Full redraw and controls -----------------------------------------------------------

    function render() {
      const focused = document.activeElement;
      const focusedId = focused && focused.classList.contains('pick') ? cardIdOf(focused) : null;
      const page = facts();
      const snapshot = state.snapshot;

      const items = [];
      if (!snapshot) {
        items.push(clone('t-placeholder'), clone('t-placeholder'));
      } else if (snapshot.catalogue_error !== null) {
        items.push(emptyItem('The tool list could not be loaded', [
          snapshot.catalogue_error,
          'Nothing was installed or changed. Press Check for updates to try again.',
        ]));
      } else if (snapshot.apps.length === 0) {
        items.push(emptyItem('No tools are listed yet', ['Press Check for updates later.']));
      } else {
        for (const tool of snapshot.apps) items.push(cardFor(tool, page));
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
      if (tool && card) paintCard(card, logic.cardView(tool, page));
      syncControls(page);
    }

    // Brings every card up to date in place, then the controls.
    function refreshCards() {
      const page = facts();
      for (const card of /** @type {NodeListOf<HTMLElement>} */ (elements.list.querySelectorAll('.card'))) {
        const tool = logic.findTool(page.snapshot, card.dataset.id || '');
        if (tool) paintCard(card, logic.cardView(tool, page));
      }
      syncControls(page);
    }

    // The dock while an install runs keeps its parts from one change to the next, so that the
    // overall bar widens smoothly.
    /** @param {BarView & {bold: string, tail: string}} overall */
    function paintOverall(overall) {
      let parts = state.dockOverall;
      if (!parts || !parts.bar.isConnected) {
        const bar = make('span', 'bar overall');
        bar.setAttribute('role', 'progressbar');
        bar.setAttribute('aria-valuemin', '0');
        bar.setAttribute('aria-valuemax', '100');
        bar.append(make('span', 'fill'));
        parts = { bold: make('b'), tail: document.createTextNode(''), bar };
        elements.dockText.replaceChildren(parts.bold, parts.tail, parts.bar);
        state.dockOverall = parts;
        state.dockLook = '';
      }
      setText(parts.bold, overall.bold);
      if (parts.tail.data !== overall.tail) parts.tail.data = overall.tail;
      paintBar(parts.bar, overall);
    }

    /** @param {DockView} dock */
    function paintDock(dock) {
      if (dock.overall) {
        paintOverall(dock.overall);
        return;
      }
      const look = dock.bold + '\n' + dock.plain;
      if (state.dockLook === look) return;
      state.dockLook = look;
      state.dockOverall = null;
      /** @type {Node[]} */
      const parts = dock.bold ? [make('b', null, dock.bold)] : [];
      if (dock.plain) parts.push(document.createTextNode(dock.plain));
      elements.dockText.replaceChildren(...parts);
    }

    function syncControls(page = facts()) {
      const controls = logic.controlsView(page);
      setProperty(elements.go, 'disabled', controls.goDisabled);
      paintDock(controls.dock);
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

    // ---- Status line ------------------------------------------------------------------------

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

    /** @param {string} text */
    function say(text) {
      writeStatus(() => (text ? [document.createTextNode(text)] : []));
    }

    /** @param {{kind: string, text: string}[]} lines */
    function sayLines(lines) {
      writeStatus(() => lines.map((line) => make('span', 'msg-line ' + line.kind, line.text)));
    }

    // ---- Loading and checking ---------------------------------------------------------------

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

    /** @param {Snapshot} snapshot */
    function takeSnapshot(snapshot) {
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
      say(message);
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
        takeSnapshot(snapshot);
        render();
        say('');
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
      writeCheckResult(output, result);
      // A later check on the same output owns it from then on: this one's time clears only its own result.
      const mine = (state.checkResults.get(output) || 0) + 1;
      state.checkResults.set(output, mine);
      setTimeout(() => {
        if (state.checkResults.get(output) !== mine || busy()) return;
        if (output.textContent === result && result.startsWith('Checked')) writeCheckResult(output, resting);
      }, CHECK_RESULT_MS);
    }

    // ---- Installing -------------------------------------------------------------------------

    /** @param {string[]} ids */
    async function install(ids) {
      /** @type {Map<string, number>} */
      const sizes = new Map();
      for (const id of ids) {
        const tool = logic.findTool(state.snapshot, id);
        sizes.set(id, tool && tool.size ? tool.size : 0);
      }
      /** @type {Batch} */
      const batch = { ids: ids.slice(), sizes, finished: new Set() };
      state.batch = batch;
      for (const id of ids) {
        state.phases.set(id, 'queued');
        state.outcomes.delete(id);
        state.downloads.delete(id);
      }
      // The cards stay where they are, so that their rings fade in.
      refreshCards();
      say(TEXT.installing);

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
        state.outcomes.set(result.id, { ok: result.ok, text: result.message, kind: result.outcome });
      }
      state.selected.clear();
      await load();

      const lines = logic.installLines(results, state.snapshot);
      if (lines.length > 0) sayLines(lines);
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
      state.selected.delete(event.id);
      state.outcomes.set(event.id, event.outcome);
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

    // ---- Settings drawer --------------------------------------------------------------------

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

    // ---- Panels -----------------------------------------------------------------------------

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

    // ---- Details panel ----------------------------------------------------------------------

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

    // ---- Site links -------------------------------------------------------------------------

    /** @param {HTMLAnchorElement} link */
    function openSite(link) {
      call('open_link', { url: link.href }).catch((reason) => say(logic.messageOf(reason)));
    }

    // ---- Delegated handlers -----------------------------------------------------------------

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
      'select-all': () => {
        state.selected = logic.toggleAll(logic.listedTools(state.snapshot), state.selected);
        render();
      },
      more: (target) => openInfo(cardIdOf(target), target),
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
        const id = cardIdOf(target);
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
  })(PageLogic);
}

// @ts-check
// The page's logic: the size and time formats, reading what the back end sends, each card's view,
// the texts of the strip, the dock and a check, the overall progress and the settings rules. It
// computes only: it keeps no state and touches neither the document nor the bridge, so the tests run
// it under Node as well as in the page. Adds `logic` to the page's one global, Quillbeat.

var Quillbeat = Quillbeat || {};

Quillbeat.logic = (function () {
  'use strict';

  // ---- Fixed tables -------------------------------------------------------------------------

  /** @type {readonly string[]} */
  const PHASES = ['queued', 'waiting', 'downloading', 'verifying', 'installing'];
  /** @type {Readonly<Record<Phase, string>>} */
  const PHASE_WORDS = {
    queued: 'Waiting', waiting: 'On hold', downloading: 'Downloading', verifying: 'Checking', installing: 'Installing',
  };
  /** @type {Readonly<Record<Phase, string>>} */
  const PHASE_REASONS = {
    queued: '',
    waiting: 'Another install of this tool is under way. This one goes on when it ends.',
    downloading: 'Downloading from the Quillbeat storage.',
    verifying: 'Checking the signature and checksum before anything is installed.',
    installing: 'Copying the app into place.',
  };
  // The phases a tool can still be cancelled in: once it is checked its placing begins, and that ends.
  /** @type {readonly string[]} */
  const CANCELLABLE_PHASES = ['queued', 'waiting', 'downloading'];
  /** @type {readonly string[]} */
  const KNOWN_STATUSES = ['not_installed', 'up_to_date', 'update_available', 'newer_installed'];
  /** @type {readonly string[]} */
  const TICKABLE_STATUSES = ['not_installed', 'update_available'];
  /** @type {readonly string[]} */
  const INSTALLED_STATUSES = ['up_to_date', 'update_available', 'newer_installed'];
  // The systems the maker's tools are made for: a manifest can name packages for these alone, so on
  // any other system (a build for Linux) no tool can be installed, whatever the list says.
  /** @type {readonly string[]} */
  const MADE_FOR_SYSTEMS = ['windows', 'macos'];
  // The back end's sentence for a manifest with no package for this computer.
  const NO_PACKAGE = /^Version \S+ has no package for [^.]+\.$/;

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
    notMadeHere: 'These tools are not made for this computer yet: they run on Windows and macOS.',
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
      platform: asText(snapshot.platform),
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
    return { catalogue_error: error, apps: [], settings: { ...DEFAULT_SETTINGS }, platform: '', install_root: '', version: '' };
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
   * @returns {{id: string, outcome: ResultWords} | null}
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
   * Whether the snapshot is of a system the tools are made for; a snapshot that does not say is
   * taken to be.
   * @param {Snapshot | null} snapshot
   * @returns {boolean}
   */
  function madeForHere(snapshot) {
    const system = snapshot ? snapshot.platform.split(' ')[0] : '';
    return system === '' || MADE_FOR_SYSTEMS.includes(system);
  }

  /**
   * Whether the snapshot offers a tool more than its last successful install gave: the tool can be
   * installed again, for another version than the one that install was for. Unknown when the
   * install's version is not known (then it does not).
   * @param {Tool} tool
   * @param {Outcome} outcome
   * @returns {boolean}
   */
  function offersMore(tool, outcome) {
    return isTickable(tool) && typeof outcome.version === 'string' && tool.latest !== null && tool.latest !== outcome.version;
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

  // ---- Install outcomes across reloads ------------------------------------------------------

  /**
   * A tool's install outcome as the result arrives. `since` is the number of the newest load begun
   * by then: a snapshot of that load or an older one was read before the result and cannot show it.
   * @param {ResultWords} result
   * @param {string | null} version the version the list offered when the install began
   * @param {number} since
   * @returns {Outcome}
   */
  function newOutcome(result, version, since) {
    return { ok: result.ok, text: result.text, kind: result.kind, version, since, reloads: 0 };
  }

  /**
   * The outcomes once the snapshot of load `serial` is taken. Each outcome counts the snapshots read
   * after its result. The first of them is the install's own reload, which the outcome colours; from
   * the second on the list has the newer word: a success it does not call up to date (the tool was
   * removed, another version is there, or it cannot be reached) is forgotten. Gives a new map.
   * @param {Map<string, Outcome>} outcomes
   * @param {Snapshot} snapshot
   * @param {number} serial
   */
  function outcomesAfterReload(outcomes, snapshot, serial) {
    const next = new Map();
    for (const [id, outcome] of outcomes) {
      const reloads = outcome.since < serial ? outcome.reloads + 1 : outcome.reloads;
      const tool = findTool(snapshot, id);
      if (outcome.ok && reloads > 1 && tool && tool.status !== 'up_to_date') continue;
      next.set(id, { ...outcome, reloads });
    }
    return next;
  }

  /**
   * The outcomes once the install location has changed away from the folder `root`: a failure that
   * names that folder (it could not be written, had no room, the copy into it failed) is explained by
   * the old choice and is forgotten, so that its card shows what the list says of the new folder.
   * Other failures and every success stay. Gives a new map.
   * @param {Map<string, Outcome>} outcomes
   * @param {string} root the install folder of the choice left
   */
  function outcomesAfterLocationChange(outcomes, root) {
    const next = new Map();
    for (const [id, outcome] of outcomes) {
      if (!outcome.ok && root !== '' && namesFolder(outcome.text, root)) continue;
      next.set(id, outcome);
    }
    return next;
  }

  /**
   * Whether `text` names the folder `root` itself, not a longer name that begins with it.
   * @param {string} text
   * @param {string} root
   */
  function namesFolder(text, root) {
    for (let at = text.indexOf(root); at !== -1; at = text.indexOf(root, at + 1)) {
      const after = text.charAt(at + root.length);
      if (after === '' || after === '/' || !/[\w.-]/.test(after)) return true;
    }
    return false;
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
    if (outcome && !outcome.ok && outcome.kind === 'cancelled') return { state: 'cancelled', phase: null, text: outcome.text, kind: '' };
    if (outcome && !outcome.ok) return { state: 'failed', phase: null, text: outcome.text, kind: '' };
    // Done is for an install that finished after the list was read, or one the list does not call
    // up to date (a newer version left in place); a list read after the install that offers more
    // than it gave shows that offer instead.
    if (outcome && outcome.ok && tool.status !== 'up_to_date' && (outcome.reloads === 0 || !offersMore(tool, outcome))) {
      return { state: 'done', phase: null, text: '', kind: outcome.kind };
    }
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
      case 'cancelled':
        return { style: 'plain', sign: null, words: 'Cancelled' };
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
   * The card's note: why the tool failed or is unavailable. Where no tool is made for this computer
   * the summary says so once, so a card that only has no package for it has no note.
   * @param {ToolView} view
   * @param {Snapshot | null} snapshot
   * @returns {string | null}
   */
  function noteOf(view, snapshot) {
    if (view.state === 'failed') return view.text;
    if (view.state !== 'unavailable') return null;
    return !madeForHere(snapshot) && NO_PACKAGE.test(view.text) ? null : view.text;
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
      note: noteOf(view, page.snapshot),
      badge: badgeLook(tool, view, page),
      line: statusLine(tool, view),
      progress: working && view.phase && view.phase !== 'queued' ? toolProgress(view.phase, page.downloads.get(tool.id)) : null,
      live: working,
      cancel: working && CANCELLABLE_PHASES.includes(view.phase || 'queued')
        ? { label: 'Cancel the install of ' + tool.name, pending: Boolean(page.batch && page.batch.cancelling && page.batch.cancelling.has(tool.id)) }
        : null,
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
    if (snapshot.apps.length > 0 && !madeForHere(snapshot)) return TEXT.notMadeHere;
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
   * Whether every tool of the install is done or asked to stop, so that "Cancel" has nothing left.
   * @param {Batch} batch
   */
  function nothingToCancel(batch) {
    return batch.ids.every((id) => batch.finished.has(id) || (batch.cancelling !== undefined && batch.cancelling.has(id)));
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
      cancelAllHidden: page.batch === null,
      cancelAllDisabled: page.batch === null || nothingToCancel(page.batch),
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
   * one line naming the cancelled tools, then one line per failure named by the tool (its id when
   * it is no longer listed).
   * @param {InstallResult[]} results
   * @param {Snapshot | null} snapshot
   * @returns {StatusLine[]}
   */
  function installLines(results, snapshot) {
    /** @type {StatusLine[]} */
    const lines = [];
    /** @param {InstallResult} result */
    const nameOf = (result) => {
      const tool = findTool(snapshot, result.id);
      return tool ? tool.name : result.id;
    };
    const cancelled = (/** @type {InstallResult} */ result) => !result.ok && result.outcome === 'cancelled';
    const good = results.filter((result) => result.ok).map((result) => result.message);
    if (good.length > 0) lines.push({ kind: 'ok', text: good.join(' ') });
    const stopped = [...new Set(results.filter(cancelled).map(nameOf))];
    if (stopped.length > 0) lines.push({ kind: 'plain', text: 'Cancelled: ' + stopped.join(', ') + '. Nothing was changed for them.' });
    for (const result of results.filter((candidate) => !candidate.ok && !cancelled(candidate))) {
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
    newOutcome,
    outcomesAfterReload,
    outcomesAfterLocationChange,
    readDetails,
    listedTools,
    findTool,
    isTickable,
    madeForHere,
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

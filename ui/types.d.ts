// The shapes the page's scripts pass between them, for the type check (tsc) alone: this file is not
// one of the page files and never reaches the window. The scripts name these types in their JSDoc.

/** The settings record (settings.json), fields in the order they are sent. */
interface Settings {
  keep_apps_updated: boolean;
  channel: string;
  install_location: string;
  start_at_login: boolean;
  theme: string;
}

/** One tool of the snapshot (an entry of its `apps`). */
interface Tool {
  id: string;
  name: string;
  summary: string;
  status: string;
  installed: string | null;
  latest: string | null;
  /** catalogue size in bytes */
  size: number | null;
  has_info: boolean;
  error: string | null;
}

/** The state snapshot as the page reads it. */
interface Snapshot {
  catalogue_error: string | null;
  apps: Tool[];
  settings: Settings;
  /** the build's system word and processor word ("linux x86_64"), empty when not known */
  platform: string;
  install_root: string;
  version: string;
}

type Phase = 'queued' | 'waiting' | 'downloading' | 'verifying' | 'installing';

/** A tool's last install result since the window opened. */
interface Outcome {
  ok: boolean;
  /** the result's message */
  text: string;
  /** the outcome word */
  kind: string;
  /** the version the list offered when the install began, null when unknown */
  version: string | null;
  /** the newest load begun when the result arrived */
  since: number;
  /** snapshots read since the result arrived */
  reloads: number;
}

/** What an install result says, as the page keeps it. */
interface ResultWords {
  ok: boolean;
  text: string;
  kind: string;
}

/** Byte counts of a downloading tool. */
interface Download {
  done: number;
  total: number;
}

/** The running install. */
interface Batch {
  /** in request order */
  ids: string[];
  /** each id's catalogue size in bytes, 0 when unknown */
  sizes: Map<string, number>;
  /** each id's offered version when the install began, null when unknown */
  versions: Map<string, string | null>;
  finished: Set<string>;
  /** the ids whose cancel was asked for; absent: none */
  cancelling?: Set<string>;
}

/** One entry of the install command's answer. */
interface InstallResult {
  id: string;
  ok: boolean;
  message: string;
  outcome: string;
}

/** What the logic reads of the page state. */
interface PageFacts {
  /** the last snapshot, or the fallback one */
  snapshot: Snapshot | null;
  /** a snapshot load or an install is running */
  busy: boolean;
  /** the ticked tool ids */
  selected: Set<string>;
  /** the unfinished tools of the running install */
  phases: Map<string, Phase>;
  outcomes: Map<string, Outcome>;
  downloads: Map<string, Download>;
  batch: Batch | null;
  /** when the last snapshot without catalogue error arrived */
  lastChecked: Date | null;
  /** the last load failed or brought a catalogue error */
  checkFailed: boolean;
}

type ViewState = 'working' | 'failed' | 'cancelled' | 'done' | 'not_installed' | 'up_to_date' | 'update_available'
  | 'newer_installed' | 'unavailable';

/** The state a tool is shown in. */
interface ToolView {
  state: ViewState;
  /** while working */
  phase: Phase | null;
  /** the failure message, or why the tool is unavailable */
  text: string;
  /** the outcome word when done */
  kind: string;
}

interface BadgeLook {
  style: 'plain' | 'ok' | 'upd' | 'bad' | 'busy';
  sign: 'check' | 'up' | 'bang' | null;
  words: string;
}

/** A progress bar: its fill in percent (null: indeterminate) and its label. */
interface BarView {
  percent: number | null;
  label: string;
}

/** Everything a card shows that can change while the page runs. */
interface CardView {
  state: ViewState;
  /** the card's `data-phase` */
  phase: 'queued' | 'working' | null;
  busy: boolean;
  pickEnabled: boolean;
  ticked: boolean;
  sizeText: string;
  note: string | null;
  badge: BadgeLook;
  /** the line under the badge */
  line: string | null;
  /** the tool's bar and its reason line */
  progress: (BarView & { why: string }) | null;
  /** the status column is announced */
  live: boolean;
  /** the card's own cancel control while its tool is queued or downloading, else null */
  cancel: { label: string; pending: boolean } | null;
}

/** The dock's text: while an install runs its overall progress, else a bold part and plain text. */
interface DockView {
  overall: (BarView & { bold: string; tail: string }) | null;
  bold: string;
  plain: string;
}

/** The strip's and the dock's controls. */
interface ControlsView {
  goDisabled: boolean;
  /** the dock's "Cancel": shown while an install runs, disabled once every tool is done or cancelled */
  cancelAllHidden: boolean;
  cancelAllDisabled: boolean;
  dock: DockView;
  checkDisabled: boolean;
  updateAllHidden: boolean;
  updateAllDisabled: boolean;
  updateAllText: string;
  selectAllHidden: boolean;
  selectAllText: string;
  summary: string;
  checked: string;
}

/** One tool's details record as the page reads it. */
interface Details {
  version: string;
  released: string;
  notes: string[];
  needs: string;
  platforms: string[];
  site: string | null;
  support: string | null;
}

/**
 * What the dock shows, as drawn: outside an install the text it was last given, to leave it alone
 * when nothing changed; while an install runs its parts, kept from one change to the next.
 */
interface DockDrawing {
  look: string;
  overall: { bold: HTMLElement; tail: HTMLElement; bar: HTMLElement } | null;
}

/**
 * What the host offers the page as window.__QUILLBEAT__: commands, and an event channel where the
 * host has one.
 */
interface Bridge {
  invoke: (command: string, args: object) => unknown;
  listen?: (event: string, handler: (payload: unknown) => void) => unknown;
}

/** One line of an install's result in the status line. */
interface StatusLine {
  kind: 'ok' | 'bad' | 'plain';
  text: string;
}

/** The status line's two parts. */
interface StatusParts {
  /** the latest notice, or empty */
  notice: string;
  /** the notice is a load's own message, taken away when the newest load answers */
  noticeLoad: boolean;
  /** the install's part: its running line, its result lines, or none */
  install: 'running' | StatusLine[] | null;
}

/** The page state, for the life of the window; nothing of it is stored. */
interface PageState {
  /** the last snapshot, or the fallback one */
  snapshot: Snapshot | null;
  /** a snapshot from the back end is held, so its settings are the stored ones */
  settingsKnown: boolean;
  /** each load takes the next number; only the newest load's answer counts */
  loadSerial: number;
  /** the newest load has not answered yet */
  loading: boolean;
  /** called when the newest load has answered */
  loadWaiters: (() => void)[];
  /** each drawing of the list takes the next number; cards left to build for an older one are not built */
  drawSerial: number;
  startUpRunDone: boolean;
  lastChecked: Date | null;
  checkFailed: boolean;
  /** the ticked tool ids */
  selected: Set<string>;
  /** the ids already ticked by default while they stay tickable */
  seen: Set<string>;
  phases: Map<string, Phase>;
  outcomes: Map<string, Outcome>;
  downloads: Map<string, Download>;
  batch: Batch | null;
  /** each install takes the next number */
  installSerial: number;
  /** what the status line is drawn from */
  status: StatusParts;
  /** check buttons inside their "Checking…" time */
  checking: Set<HTMLButtonElement>;
  /** output line -> number of the check whose result it shows */
  checkResults: Map<HTMLElement, number>;
  /** what the dock shows */
  dock: DockDrawing;
  /** what had the focus when the drawer opened */
  drawerOpener: Element | null;
  drawerOpen: boolean;
  /** each details opening takes the next value; each closing moves it on */
  infoToken: number;
  infoOpener: Element | null;
  infoOpen: boolean;
  /** panel or scrim -> its pending hide */
  hideTimers: Map<HTMLElement, number>;
}

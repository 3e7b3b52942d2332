// @ts-check
// Drawing a card and the dock: each function brings the nodes it is given in line with the view it
// is given (from the logic) and keeps no page state, changing only what differs, so that the same
// card carries a tool through its whole install and its transitions run and its focus stays. Adds
// `draw` to the page's one global, Quillbeat.

var Quillbeat = Quillbeat || {};

Quillbeat.draw = (function (logic, dom) {
  'use strict';

  const { find, clone, make, setText, setSizedText, setAttr, setProperty } = dom;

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
    const cancel = /** @type {HTMLButtonElement | null} */ (child(column, 'cancel', view.cancel !== null, () => {
      const control = make('button', 'link cancel', 'Cancel');
      control.setAttribute('type', 'button');
      control.dataset.action = 'cancel-one';
      return control;
    }));
    if (cancel && view.cancel) {
      setAttr(cancel, 'aria-label', view.cancel.label);
      setText(cancel, view.cancel.pending ? 'Cancelling…' : 'Cancel');
      setProperty(cancel, 'disabled', view.cancel.pending);
    }
    const group = child(column, 'prog', view.progress !== null, () => clone('t-progress'));
    // The bar goes before the cancel control, which is never moved, so that its focus stays.
    if (group && cancel && group.nextElementSibling !== cancel) column.insertBefore(group, cancel);
    if (group && view.progress) {
      paintBar(find(group, '.bar'), view.progress);
      setSizedText(find(group, '.bar-label'), view.progress.label);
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
    setSizedText(find(card, '.size'), view.sizeText);
    const note = child(find(card, '.text'), 'note', view.note !== null, () => make('span', 'note'));
    if (note) setText(note, view.note || '');
    paintStatus(find(card, '.status'), view);
  }

  /**
   * A new card for a tool, drawn in its view.
   * @param {Tool} tool
   * @param {CardView} view
   */
  function card(tool, view) {
    const node = clone('t-card');
    node.dataset.id = tool.id;
    find(node, '.pick').setAttribute('aria-label', 'Select ' + tool.name);
    tileArt(tool, find(node, '.art'));
    find(node, '.name').textContent = tool.name;
    find(node, '.sum').textContent = tool.summary;
    if (tool.has_info) {
      const more = clone('t-more');
      more.setAttribute('aria-label', 'More about ' + tool.name);
      node.classList.add('has-more');
      node.append(more);
    }
    paintCard(node, view);
    return node;
  }

  /**
   * A list item that stands in for the cards: a title and lines of text.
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
   * The id of the card a node sits in, or '' outside any card.
   * @param {Element} node
   */
  function cardIdOf(node) {
    const found = node.closest('.card');
    return found instanceof HTMLElement ? found.dataset.id || '' : '';
  }

  // The dock while an install runs keeps its parts from one change to the next, so that the
  // overall bar widens smoothly.
  /**
   * @param {HTMLElement} text the dock's text
   * @param {BarView & {bold: string, tail: string}} overall
   * @param {DockDrawing} drawn
   * @returns {DockDrawing}
   */
  function paintOverall(text, overall, drawn) {
    let parts = drawn.overall;
    if (!parts || !parts.bar.isConnected) {
      const bar = make('span', 'bar overall');
      bar.setAttribute('role', 'progressbar');
      bar.setAttribute('aria-valuemin', '0');
      bar.setAttribute('aria-valuemax', '100');
      bar.append(make('span', 'fill'));
      parts = { bold: make('b'), tail: make('span'), bar };
      text.replaceChildren(parts.bold, parts.tail, parts.bar);
    }
    setText(parts.bold, overall.bold);
    setSizedText(parts.tail, overall.tail);
    paintBar(parts.bar, overall);
    return { look: '', overall: parts };
  }

  /**
   * Brings the dock's text in line with its view, given what it shows now; gives what it shows then.
   * @param {HTMLElement} text the dock's text
   * @param {DockView} dock
   * @param {DockDrawing} drawn
   * @returns {DockDrawing}
   */
  function paintDock(text, dock, drawn) {
    if (dock.overall) return paintOverall(text, dock.overall, drawn);
    const look = dock.bold + '\n' + dock.plain;
    if (drawn.look === look) return drawn;
    /** @type {Node[]} */
    const parts = dock.bold ? [make('b', null, dock.bold)] : [];
    text.replaceChildren(...parts);
    if (dock.plain) {
      const plain = make('span');
      setSizedText(plain, dock.plain);
      text.append(plain);
    }
    return { look, overall: null };
  }

  return Object.freeze({ card, paintCard, emptyItem, cardIdOf, paintDock });
})(Quillbeat.logic, Quillbeat.dom);

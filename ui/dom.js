// @ts-check
// The page's small DOM helper: finding elements (a missing one is a fault of the page, thrown at
// once), copies of <template> elements, new elements with their text, and changing a text, an
// attribute or a property only where it differs, keeping each size in a text whole. Adds `dom` to
// the page's one global, Quillbeat.

var Quillbeat = Quillbeat || {};

Quillbeat.dom = (function () {
  'use strict';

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
   * A new element, with its class and its text when given.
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

  // A size ("200 MB") is one piece of text: the space between its number and its unit never breaks.
  const SIZE = /\d+(?:\.\d+)? [KM]B/g;

  /**
   * setText for a text that may hold sizes: each size is drawn in an element of its own that does
   * not wrap, and the node's text stays exactly the given text.
   * @param {Element} node
   * @param {string} text
   */
  function setSizedText(node, text) {
    if (node.textContent === text) return;
    /** @type {(string | Node)[]} */
    const parts = [];
    let last = 0;
    for (const match of text.matchAll(SIZE)) {
      const at = match.index || 0;
      if (at > last) parts.push(text.slice(last, at));
      parts.push(make('span', 'nowrap', match[0]));
      last = at + match[0].length;
    }
    if (last < text.length) parts.push(text.slice(last));
    node.replaceChildren(...parts);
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

  return Object.freeze({ byId, find, clone, make, setText, setSizedText, setAttr, setProperty });
})();

// @ts-check
// Sets the page's light or dark look before anything is drawn. The mode is "system", "light" or
// "dark"; in "system" mode the page follows the computer's colour-scheme preference for as long as
// it runs, and a computer that states no preference gets the dark look. Runs first, in the head, and
// adds `theme` to the page's one global, Quillbeat.

var Quillbeat = Quillbeat || {};

Quillbeat.theme = (function () {
  'use strict';

  const prefersLight = typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: light)')
    : null;
  /** @type {'system' | 'light' | 'dark'} */
  let mode = 'system';

  function paint() {
    const systemLook = prefersLight && prefersLight.matches ? 'light' : 'dark';
    document.documentElement.setAttribute('data-theme', mode === 'system' ? systemLook : mode);
  }

  // Forces "light" or "dark"; any other value, absent included, means "system".
  /** @param {unknown} wanted */
  function apply(wanted) {
    mode = wanted === 'light' || wanted === 'dark' ? wanted : 'system';
    paint();
  }

  if (prefersLight) {
    prefersLight.addEventListener('change', function () {
      if (mode === 'system') paint();
    });
  }
  paint();
  return Object.freeze({ apply });
})();

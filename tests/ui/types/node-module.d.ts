// Under Node, ui/app.js hands its logic to the tests through `module.exports`; in the page there is
// no `module`. This is all the type check of the page's scripts needs to know of it.
declare var module: { exports: unknown } | undefined;

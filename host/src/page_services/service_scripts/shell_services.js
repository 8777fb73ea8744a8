// The shell's own services for scripts in the page, on the global object `jorvelShell`: the
// program's name and version, and the state of the page's window. Every operation is a service
// command through the bridge, and the shell's permission tables decide which of them the page may
// call; the others reject with the shell's refusal. Added after the bridge script, before the
// page's own script, which uses none of it.
(() => {
  'use strict';
  const host = window.jorvelHost;
  if (!host || window.jorvelShell) return;
  const invoke = host.invoke;
  const call = (service, command, args) =>
    invoke(`${service}|${command}`, args === undefined ? {} : args);

  const app = Object.freeze({
    getName: () => call('app', 'name'),
    getVersion: () => call('app', 'version'),
    getIdentifier: () => call('app', 'identifier'),
    getShellVersion: () => call('app', 'shell_version'),
  });

  // Operations on the window whose page calls them.
  const currentWindow = Object.freeze({
    title: () => call('window', 'title'),
    innerSize: () => call('window', 'inner_size'),
    outerPosition: () => call('window', 'outer_position'),
    isVisible: () => call('window', 'is_visible'),
    isFocused: () => call('window', 'is_focused'),
    show: () => call('window', 'show'),
    hide: () => call('window', 'hide'),
    close: () => call('window', 'close'),
    setSize: (width, height) => call('window', 'set_size', { width, height }),
  });

  // Not frozen: the scripts of the registered services attach their operations to it.
  const shell = {};
  for (const [name, value] of [['app', app], ['window', currentWindow]]) {
    Object.defineProperty(shell, name, { value, enumerable: true });
  }
  Object.defineProperty(window, 'jorvelShell', {
    value: shell,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

// The start-at-login service's operations, attached to the shell's global object when it is
// there. The permission tables refuse all three to the page.
(() => {
  'use strict';
  const shell = window.jorvelShell;
  const host = window.jorvelHost;
  if (!shell || !host || 'autostart' in shell) return;
  const invoke = host.invoke;
  const call = (command) => invoke(`autostart|${command}`, {});
  Object.defineProperty(shell, 'autostart', {
    value: Object.freeze({
      enable: () => call('enable'),
      disable: () => call('disable'),
      isEnabled: () => call('is_enabled'),
    }),
    enumerable: true,
  });
})();

// The page's one way to the host, added before the page's own script runs. The page may replace
// globals later, so everything used here is taken now.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.jorvel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const reject = Promise.reject.bind(Promise);
  const then = Promise.prototype.then;

  // WebKit rejects with an Error object; the page expects the host's error text itself.
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  const invoke = (name, args) => {
    let message;
    try {
      message = stringify({ cmd: name, args: args === undefined ? {} : args });
    } catch (e) {
      return reject(errorText(e));
    }
    const answer = post(message);
    if (!(answer instanceof PromiseCtor)) return reject('the host did not answer');
    return then.call(answer, (text) => parse(text), (e) => { throw errorText(e); });
  };

  Object.defineProperty(window, 'jorvelHost', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

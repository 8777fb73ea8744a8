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
  const apply = Reflect.apply;
  const isArray = Array.isArray;
  const freeze = Object.freeze;
  const values = Object.values;
  const remembered = new Map(); // call text -> { number, value }, oldest first
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapKeys = Map.prototype.keys;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get;
  const keysNext = Object.getPrototypeOf(remembered.keys()).next;
  const push = Array.prototype.push;
  const pop = Array.prototype.pop;
  const includes = Array.prototype.includes;

  // WebKit rejects with an Error object; the page expects the host's error text itself.
  const errorText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

  // The page reads every storage folder's tasks and members again at every poll, and the reply
  // is mostly the same text as the time before. For these commands the host numbers each reply
  // it sends; when the page asks again holding reply number n and the new reply is the very same
  // text, the host answers with n alone and the value decoded before is handed out again. Such a
  // value is shared between calls, so it is frozen: a caller copies what it changes.
  const REPEATED = ['list_tasks', 'read_members'];
  const REMEMBERED_CALLS = 32;

  const deepFreeze = (root) => {
    const stack = [root];
    while (stack.length) {
      const value = apply(pop, stack, []);
      freeze(value);
      const inner = values(value);
      for (let i = 0; i < inner.length; i++) {
        if (inner[i] !== null && typeof inner[i] === 'object') apply(push, stack, [inner[i]]);
      }
    }
    return root;
  };

  const remember = (key, number, value) => {
    apply(mapDelete, remembered, [key]);
    apply(mapSet, remembered, [key, { number, value }]);
    if (apply(mapSize, remembered, []) > REMEMBERED_CALLS) {
      apply(mapDelete, remembered, [apply(keysNext, apply(mapKeys, remembered, []), []).value]);
    }
  };

  const invoke = (name, args) => {
    let key;
    let message;
    let held;
    const repeated = apply(includes, REPEATED, [name]);
    try {
      const sent = args === undefined ? {} : args;
      key = stringify({ cmd: name, args: sent });
      held = repeated ? apply(mapGet, remembered, [key]) : undefined;
      // "have": the number of the reply held for this call, 0 for none.
      message = repeated ? stringify({ cmd: name, args: sent, have: held ? held.number : 0 }) : key;
    } catch (e) {
      return reject(errorText(e));
    }
    const answer = post(message);
    if (!(answer instanceof PromiseCtor)) return reject('the host did not answer');
    return then.call(answer, (reply) => {
      if (typeof reply === 'string') return parse(reply);
      if (typeof reply === 'number' && held && reply === held.number) return held.value;
      if (isArray(reply) && reply.length === 2 && typeof reply[0] === 'number' && typeof reply[1] === 'string') {
        const value = parse(reply[1]);
        if (value !== null && typeof value === 'object') deepFreeze(value);
        remember(key, reply[0], value);
        return value;
      }
      throw 'the host gave a malformed reply';
    }, (e) => { throw errorText(e); });
  };

  Object.defineProperty(window, 'jorvelHost', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();

/*
 * Builds the page-side bridge scripts as JavaScript source, with fill putting the private event
 * names and the handler name into their placeholders. The main-world script numbers each request,
 * parks its promise callbacks in a map and dispatches the request text as a document event. The
 * relay forwards that text to the native handler and dispatches the reply back as {id, envelope},
 * which settles the parked promise.
 */
#include "lib/desktop/bridge_scripts.hpp"

#include <utility>

namespace desktop::detail {

namespace {

// Event names private to the two halves of the bridge.
constexpr const char* kRequestEvent = "desktop-bridge:request";
constexpr const char* kAnswerEvent = "desktop-bridge:answer";

std::string fill(std::string s) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"@REQUEST@", kRequestEvent},
                            {"@ANSWER@", kAnswerEvent},
                            {"@HANDLER@", kMessageHandler}}) {
    // Each search resumes after the inserted value, so substituted text is never rescanned; every
    // occurrence is replaced, e.g. '@REQUEST@' becomes "desktop-bridge:request".
    for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at)) {
      s.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return s;
}

}  // namespace

std::string main_world_script() {
  // Returns early when window.__DESKTOP__ exists, so a second injection does nothing. Answers are
  // matched by id and removed; only envelope.ok === true resolves, anything else rejects. listen
  // stores the handler only after the back end returns its id, and unlisten drops it locally
  // before asking. _dispatch iterates a copy, so a handler that unlistens mid-dispatch does not
  // disturb the loop.
  return fill(R"JS((() => {
  'use strict';
  if (window.__DESKTOP__) return;
  const REQUEST = '@REQUEST@', ANSWER = '@ANSWER@';
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  document.addEventListener(ANSWER, (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m && m.id);
    if (!p) return;
    pending.delete(m.id);
    const env = m.envelope;
    if (env && env.ok === true) p.resolve(env.value);
    else p.reject(env && 'error' in env ? env.error : 'invalid answer from the back end');
  });
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (err) {
        reject('arguments of ' + String(command) + ' cannot be sent: ' + String(err));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: text }));
    });
  }
  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen: the handler must be a function';
    const id = await invoke('event.listen', { event });
    let m = handlers.get(event);
    if (!m) handlers.set(event, (m = new Map()));
    m.set(id, handler);
    return id;
  }
  async function unlisten(event, id) {
    const m = handlers.get(event);
    if (m) {
      m.delete(id);
      if (m.size === 0) handlers.delete(event);
    }
    await invoke('event.unlisten', { event, id });
  }
  function _dispatch(event, payloadText) {
    const m = handlers.get(event);
    if (!m) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (_) { return; }
    for (const h of Array.from(m.values())) {
      try { h(payload, event); } catch (err) { console.error(err); }
    }
  }
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-desktop-drag-region]')) return;
    if (e.target.closest('button, a, input, select, textarea, [data-desktop-no-drag]')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging', {})
      .catch((err) => console.error(err));
  }, true);
  Object.defineProperty(window, '__DESKTOP__', {
    value: Object.freeze({ invoke, listen, unlisten, _dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS");
}

std::string relay_script() {
  // Only requests with a safe-integer id are forwarded, because the answer is built by splicing
  // the id and reply text into JSON. A non-string reply or a rejected postMessage becomes an error
  // envelope.
  return fill(R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const answer = (id, envelopeText) => document.dispatchEvent(new CustomEvent('@ANSWER@',
    { detail: '{"id":' + id + ',"envelope":' + envelopeText + '}' }));
  document.addEventListener('@REQUEST@', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    if (!Number.isSafeInteger(id)) return;
    handler.postMessage(e.detail).then(
      (text) => answer(id, typeof text === 'string' ? text
        : '{"ok":false,"error":"invalid answer from the back end"}'),
      (err) => answer(id, JSON.stringify({ ok: false, error: String(err && err.message || err) })));
  });
})();)JS");
}

}  // namespace desktop::detail

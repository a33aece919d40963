// One WebSocket to the server's event stream, opened while some page listens and reconnected
// after a drop. The socket cannot send a header, so the token rides in its address.
import { withToken, getSession } from './api.js';

const handlers = new Set();
let socket = null;
let retry = 0;
let retryTimer = 0;

function connect() {
  if (socket || handlers.size === 0 || !getSession()) return;
  const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${proto}//${location.host}${withToken('/api/ws')}`);
  socket.onopen = () => {
    retry = 0;
  };
  socket.onmessage = (msg) => {
    let event;
    try {
      event = JSON.parse(msg.data);
    } catch {
      return;
    }
    handlers.forEach((h) => (!h.topic || h.topic === event.topic) && h.fn(event.payload || {}));
  };
  socket.onclose = () => {
    socket = null;
    if (handlers.size === 0) return;
    retry = Math.min(retry + 1, 6);
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, 500 * 2 ** retry);
  };
}

// Resolves once the socket is open, so a caller can start work whose events it must not miss.
export function onEvent(topic, fn) {
  const h = { topic, fn };
  handlers.add(h);
  connect();
  const ready = new Promise((resolve) => {
    if (socket && socket.readyState === WebSocket.OPEN) return resolve();
    const s = socket;
    if (!s) return resolve();
    const done = () => resolve();
    s.addEventListener('open', done, { once: true });
    s.addEventListener('close', done, { once: true });
  });
  const off = () => {
    handlers.delete(h);
    if (handlers.size === 0 && socket) {
      socket.onclose = null;
      socket.close();
      socket = null;
    }
  };
  off.ready = ready;
  return off;
}

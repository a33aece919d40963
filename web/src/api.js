// Talks to the server: keeps the session (access and refresh token), sends the access token as
// a header on every fetch, and renews it with the refresh token shortly before it runs out.
const STORE_KEY = 'corvanta.session';
const RENEW_EARLY_MS = 60_000;

let session = load();
let renewTimer = 0;
let renewing = null;
const listeners = new Set();

function load() {
  try {
    return JSON.parse(localStorage.getItem(STORE_KEY)) || null;
  } catch {
    return null;
  }
}

function adopt(next) {
  session = next;
  scheduleRenew();
  listeners.forEach((fn) => fn(session));
}

function save(next) {
  if (next) localStorage.setItem(STORE_KEY, JSON.stringify(next));
  else localStorage.removeItem(STORE_KEY);
  adopt(next);
}

export function getSession() {
  return session;
}

export function onSession(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function accessToken() {
  return session ? session.access : '';
}

// Elements that load an address themselves (video, img, track) and the WebSocket cannot send a
// header, so their addresses carry the token as a query key instead.
export function withToken(path) {
  const sep = path.includes('?') ? '&' : '?';
  return `${path}${sep}token=${encodeURIComponent(accessToken())}`;
}

export class ApiError extends Error {
  constructor(status, message, unavailable) {
    super(message);
    this.status = status;
    // The server answers unknown API paths with a plain 404: the feature is not on this server.
    this.unavailable = unavailable;
  }
}

async function send(path, { method = 'GET', body, query, keepalive } = {}) {
  let url = path;
  if (query) {
    const q = new URLSearchParams();
    Object.entries(query).forEach(([k, v]) => v !== undefined && v !== null && q.set(k, String(v)));
    url += (url.includes('?') ? '&' : '?') + q;
  }
  const headers = {};
  if (session) headers.Authorization = `Bearer ${session.access}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  return fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body), keepalive });
}

async function parse(res) {
  const text = await res.text();
  if (res.status === 404 && text.trim() === '404 page not found') {
    throw new ApiError(404, 'not available', true);
  }
  let value = null;
  if (text) {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (!res.ok) {
    const message = (value && (value.error || value.message)) || res.statusText || String(res.status);
    throw new ApiError(res.status, message, false);
  }
  // Envelope answers carry a code; anything but 0 is a failure even with status 200.
  if (value && typeof value === 'object' && 'code' in value && 'message' in value) {
    if (value.code !== 0) throw new ApiError(res.status, value.message, false);
  }
  return value;
}

// One call to the API; renews the session once and retries when the access token was refused.
export async function api(path, opts) {
  let res = await send(path, opts);
  if (res.status === 401 && session && session.refresh) {
    if (await renew()) res = await send(path, opts);
  }
  return parse(res);
}

// The data of an envelope answer.
export async function apiData(path, opts) {
  const value = await api(path, opts);
  return value && typeof value === 'object' && 'data' in value ? value.data : value;
}

function fromPair(access, refresh, expiresIn, user) {
  return { access, refresh, expiresAt: Date.now() + (expiresIn || 3600) * 1000, user };
}

export async function signIn(username, password) {
  const res = await api('/api/auth/login', { method: 'POST', body: { username, password } });
  const t = res.tokens;
  save(fromPair(t.access_token, t.refresh_token, t.expires_in, res.user));
  return res.user;
}

// Registration may return no tokens; the account then signs in as usual.
export async function register(username, password) {
  const res = await api('/api/auth/register', { method: 'POST', body: { username, password } });
  if (!res.tokens) return signIn(username, password);
  const t = res.tokens;
  save(fromPair(t.access_token, t.refresh_token, t.expires_in, res.user));
  return res.user;
}

export async function signOut() {
  try {
    if (session) await api('/api/me/logout', { method: 'POST' });
  } catch {
    // The tokens are dropped here whatever the server says.
  }
  save(null);
}

export function updateUser(user) {
  if (session) save({ ...session, user });
}

function renew() {
  if (!renewing) {
    renewing = doRenew().finally(() => {
      renewing = null;
    });
  }
  return renewing;
}

async function doRenew() {
  // Another tab may have renewed already; its pair replaces ours, whose refresh token is spent.
  const stored = load();
  if (stored && session && stored.refresh !== session.refresh && stored.expiresAt > Date.now() + RENEW_EARLY_MS) {
    save(stored);
    return true;
  }
  const current = session;
  if (!current || !current.refresh) return false;
  try {
    const res = await fetch('/api/auth/refresh', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refresh_token: current.refresh }),
    });
    const body = await res.json();
    if (!res.ok || body.code !== 0) throw new Error(body.message);
    const d = body.data;
    save(fromPair(d.token, d.refresh_token, d.expires_in, current.user));
    return true;
  } catch {
    // A refresh token that was refused cannot be used again: sign out.
    save(null);
    return false;
  }
}

function scheduleRenew() {
  clearTimeout(renewTimer);
  if (!session) return;
  const wait = Math.max(session.expiresAt - Date.now() - RENEW_EARLY_MS, 0);
  renewTimer = setTimeout(renew, wait);
}

// Tabs share one session: a sign-in, sign-out or renewal in one is taken over by the others.
window.addEventListener('storage', (e) => e.key === STORE_KEY && adopt(load()));

scheduleRenew();

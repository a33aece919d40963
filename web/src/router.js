// A small history-based router: paths like /media/:id map to pages.
import { useEffect, useState } from 'preact/hooks';
import { jsx } from 'preact/jsx-runtime';

const listeners = new Set();

export function navigate(to, { replace = false } = {}) {
  if (to === location.pathname + location.search) return;
  if (replace) history.replaceState(null, '', to);
  else history.pushState(null, '', to);
  listeners.forEach((fn) => fn());
  window.scrollTo(0, 0);
}

window.addEventListener('popstate', () => listeners.forEach((fn) => fn()));

export function useLocation() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const fn = () => setTick((n) => n + 1);
    listeners.add(fn);
    return () => listeners.delete(fn);
  }, []);
  return { path: location.pathname, query: new URLSearchParams(location.search) };
}

// Returns the parameters of the first pattern that matches, with the pattern's index.
export function match(patterns, path) {
  const parts = path.split('/').filter(Boolean);
  for (let i = 0; i < patterns.length; i++) {
    const want = patterns[i].split('/').filter(Boolean);
    if (want.length !== parts.length) continue;
    const params = {};
    const ok = want.every((w, j) => {
      if (w.startsWith(':')) {
        params[w.slice(1)] = decodeURIComponent(parts[j]);
        return true;
      }
      return w === parts[j];
    });
    if (ok) return { index: i, params };
  }
  return null;
}

// A link that moves inside the client without reloading the page.
export function Link({ href, children, ...rest }) {
  const onClick = (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    navigate(href);
  };
  return jsx('a', { href, onClick, ...rest, children });
}

// Home: continue watching, recently added, the libraries.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { Link } from '../router.js';
import { Loaded, MediaGrid, formatClock, useLoad } from '../ui.jsx';

// History entries with a position that were not watched to the end.
export function unfinished(items) {
  const seen = new Set();
  return (items || []).filter((h) => {
    if (!h.media || seen.has(h.media_id)) return false;
    seen.add(h.media_id);
    return h.position_ms > 0 && !h.completed;
  });
}

export function Home() {
  const history = useLoad(() => api('/api/history'), []);
  const recent = useLoad(() => api('/api/media', { query: { q: '', limit: 12 } }), []);
  const libraries = useLoad(() => api('/api/libraries'), []);
  return (
    <>
      {/* Accounts without the history flag get 403 here and no such section. */}
      {!(history.error && history.error.status === 403) && (
        <section aria-labelledby="h-continue">
          <h2 id="h-continue">{t('continueWatching')}</h2>
          <Loaded state={history}>
            {(d) => {
              const rows = unfinished(d && d.items);
              return (
                <MediaGrid
                  items={rows.map((h) => h.media)}
                  note={(m) => {
                    const h = rows.find((r) => r.media.id === m.id);
                    return t('progress', { pos: formatClock(h.position_ms / 1000), dur: formatClock(h.duration_ms / 1000) });
                  }}
                />
              );
            }}
          </Loaded>
        </section>
      )}
      <section aria-labelledby="h-recent">
        <h2 id="h-recent">{t('recentlyAdded')}</h2>
        <Loaded state={recent}>{(d) => <MediaGrid items={d && d.items} />}</Loaded>
      </section>
      <section aria-labelledby="h-libraries">
        <h2 id="h-libraries">{t('libraries')}</h2>
        <Loaded state={libraries}>{(list) => <LibraryList libraries={list} />}</Loaded>
      </section>
    </>
  );
}

function LibraryList({ libraries }) {
  if (!libraries || libraries.length === 0) return <p class="muted">{t('nothingYet')}</p>;
  return (
    <ul class="libraries">
      {libraries.map((l) => (
        <li key={l.id}>
          <Link href={`/library/${l.id}`} class="library-link">
            {l.name}
          </Link>
          <span class="muted"> · {t(l.type) || l.type}</span>
        </li>
      ))}
    </ul>
  );
}

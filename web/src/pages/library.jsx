// One library: a paged poster grid, or seasons and episodes for tv and anime, and a search.
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { Link } from '../router.js';
import { Loaded, MediaGrid, useLoad } from '../ui.jsx';

const PAGE_SIZE = 24;
const EPISODIC = new Set(['tv', 'anime']);

export function Library({ id }) {
  const libraries = useLoad(() => api('/api/libraries'), [id]);
  const [query, setQuery] = useState('');
  const [submitted, setSubmitted] = useState('');
  return (
    <Loaded state={libraries}>
      {(list) => {
        const lib = (list || []).find((l) => l.id === id);
        if (!lib) return <p class="muted">{t('nothingYet')}</p>;
        return (
          <section aria-labelledby="h-library">
            <h1 id="h-library">{lib.name}</h1>
            <form
              role="search"
              class="inline"
              onSubmit={(e) => {
                e.preventDefault();
                setSubmitted(query.trim());
              }}
            >
              <label class="field">
                <span>{t('searchIn')}</span>
                <input type="search" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
              </label>
              <button type="submit">{t('search')}</button>
              {submitted && (
                <button
                  type="button"
                  onClick={() => {
                    setQuery('');
                    setSubmitted('');
                  }}
                >
                  {t('clear')}
                </button>
              )}
            </form>
            {submitted ? (
              <SearchResults libraryId={id} query={submitted} />
            ) : EPISODIC.has(lib.type) ? (
              <Seasons libraryId={id} />
            ) : (
              <PagedGrid libraryId={id} />
            )}
          </section>
        );
      }}
    </Loaded>
  );
}

function SearchResults({ libraryId, query }) {
  const state = useLoad(() => api('/api/media', { query: { q: query, limit: 200 } }), [query]);
  return (
    <Loaded state={state}>
      {(d) => <MediaGrid items={((d && d.items) || []).filter((m) => m.library_id === libraryId)} />}
    </Loaded>
  );
}

function PagedGrid({ libraryId }) {
  const [page, setPage] = useState(1);
  const state = useLoad(() => api(`/api/libraries/${libraryId}/media`, { query: { page, page_size: PAGE_SIZE } }), [page]);
  return (
    <Loaded state={state}>
      {(d) => {
        const pages = Math.max(1, Math.ceil((d.total || 0) / PAGE_SIZE));
        return (
          <>
            <MediaGrid items={d.items} />
            {pages > 1 && (
              <nav class="pager" aria-label={t('pageOf', { page, pages })}>
                <button type="button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
                  {t('previous')}
                </button>
                <span>{t('pageOf', { page, pages })}</span>
                <button type="button" disabled={page >= pages} onClick={() => setPage(page + 1)}>
                  {t('next')}
                </button>
              </nav>
            )}
          </>
        );
      }}
    </Loaded>
  );
}

function Seasons({ libraryId }) {
  const state = useLoad(() => api(`/api/libraries/${libraryId}/seasons`), [libraryId]);
  return (
    <Loaded state={state}>
      {(d) => {
        const seasons = (d && d.seasons) || [];
        if (seasons.length === 0) return <p class="muted">{t('nothingYet')}</p>;
        return seasons.map((s) => (
          <section key={s.season} aria-label={s.season ? t('season', { n: s.season }) : t('noSeason')}>
            <h2>{s.season ? t('season', { n: s.season }) : t('noSeason')}</h2>
            <ol class="episodes">
              {s.episodes.map((m) => (
                <li key={m.id}>
                  {m.episode_num > 0 && <span class="muted">{t('episode', { n: m.episode_num })} · </span>}
                  <Link href={`/media/${m.id}`}>{m.title}</Link>
                </li>
              ))}
            </ol>
          </section>
        ));
      }}
    </Loaded>
  );
}

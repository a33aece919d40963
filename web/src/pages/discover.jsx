// Trending and popular lists from the metadata provider, and the AI search assistant.
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { ErrorText, Loaded, MediaGrid, Poster, Unavailable, useLoad } from '../ui.jsx';

function MatchList({ items }) {
  if (!items || items.length === 0) return <p class="muted">{t('nothingYet')}</p>;
  return (
    <ul class="grid">
      {items.map((m) => (
        <li class="card" key={`${m.tmdb_id}-${m.title}`}>
          <Poster media={m} />
          <span class="card-title">{m.title}</span>
          {m.year > 0 && <span class="card-note muted">{m.year}</span>}
        </li>
      ))}
    </ul>
  );
}

function DiscoverList({ kind, label }) {
  const state = useLoad(() => api(`/api/discover/${kind}`), [kind]);
  return (
    <section aria-labelledby={`h-${kind}`}>
      <h2 id={`h-${kind}`}>{label}</h2>
      <Loaded state={state}>{(d) => <MatchList items={d && d.items} />}</Loaded>
    </section>
  );
}

function AiSearch() {
  const status = useLoad(() => api('/api/ai/status'), []);
  const [query, setQuery] = useState('');
  const [result, setResult] = useState(null);
  const [error, setError] = useState(null);
  if (status.error && status.error.unavailable) return <Unavailable />;
  if (status.data && !status.data.enabled) return <p class="muted">{t('aiOff')}</p>;
  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    try {
      setResult(await api('/api/ai/search', { method: 'POST', body: { query } }));
    } catch (err) {
      setError(err);
    }
  };
  return (
    <>
      <form role="search" class="inline" onSubmit={submit}>
        <label class="field">
          <span>{t('aiQuery')}</span>
          <input type="search" required value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        </label>
        <button type="submit">{t('search')}</button>
      </form>
      <ErrorText error={error} />
      {result && <MediaGrid items={result.items} />}
      <AiRecommend />
    </>
  );
}

function AiRecommend() {
  const state = useLoad(() => api('/api/ai/recommend'), []);
  return (
    <section aria-labelledby="h-recommend">
      <h3 id="h-recommend">{t('aiRecommend')}</h3>
      <Loaded state={state}>
        {(d) =>
          d && d.titles && d.titles.length ? (
            <ul>
              {d.titles.map((title) => (
                <li>{title}</li>
              ))}
            </ul>
          ) : (
            <p class="muted">{t('nothingYet')}</p>
          )
        }
      </Loaded>
    </section>
  );
}

export function Discover() {
  return (
    <>
      <h1>{t('discover')}</h1>
      <DiscoverList kind="trending" label={t('trending')} />
      <DiscoverList kind="popular" label={t('popular')} />
      <section aria-labelledby="h-ai">
        <h2 id="h-ai">{t('aiSearch')}</h2>
        <AiSearch />
      </section>
    </>
  );
}

// The caller's playlists and one playlist's items.
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { Link, navigate } from '../router.js';
import { ActionButton, ErrorText, Field, Loaded, MediaCard, useLoad } from '../ui.jsx';

export function Playlists() {
  const state = useLoad(() => api('/api/playlists'), []);
  const [name, setName] = useState('');
  const [isPublic, setPublic] = useState(false);
  const [error, setError] = useState(null);
  const create = async (e) => {
    e.preventDefault();
    setError(null);
    try {
      await api('/api/playlists', { method: 'POST', body: { name, is_public: isPublic } });
      setName('');
      state.reload();
    } catch (err) {
      setError(err);
    }
  };
  return (
    <section aria-labelledby="h-playlists">
      <h1 id="h-playlists">{t('playlists')}</h1>
      <Loaded state={state}>
        {(d) => {
          const items = (d && d.items) || [];
          if (items.length === 0) return <p class="muted">{t('nothingYet')}</p>;
          return (
            <ul class="libraries">
              {items.map((p) => (
                <li key={p.id}>
                  <Link href={`/playlists/${p.id}`}>{p.name}</Link>
                  {p.is_public && <span class="muted"> · {t('isPublic')}</span>}
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
      <form class="inline" onSubmit={create} aria-label={t('newPlaylist')}>
        <Field label={t('newPlaylist')} required value={name} onInput={(e) => setName(e.currentTarget.value)} />
        <label class="check">
          <input type="checkbox" checked={isPublic} onChange={(e) => setPublic(e.currentTarget.checked)} />
          {t('isPublic')}
        </label>
        <button type="submit">{t('create')}</button>
        <ErrorText error={error} />
      </form>
    </section>
  );
}

export function PlaylistPage({ id }) {
  const state = useLoad(() => api(`/api/playlists/${id}`), [id]);
  return (
    <Loaded state={state}>
      {(d) => (
        <section aria-labelledby="h-playlist">
          <h1 id="h-playlist">{d.playlist.name}</h1>
          {!d.items || d.items.length === 0 ? (
            <p class="muted">{t('nothingYet')}</p>
          ) : (
            <ul class="grid">
              {d.items.map((m, i) => (
                <MediaCard
                  key={`${m.id}-${i}`}
                  media={m}
                  action={
                    <ActionButton
                      label={t('remove')}
                      run={() => api(`/api/playlists/${id}/items/${m.id}`, { method: 'DELETE' })}
                      onDone={state.reload}
                    />
                  }
                />
              ))}
            </ul>
          )}
          <ActionButton
            label={t('delete')}
            confirm
            run={() => api(`/api/playlists/${id}`, { method: 'DELETE' })}
            onDone={() => navigate('/playlists')}
          />
        </section>
      )}
    </Loaded>
  );
}

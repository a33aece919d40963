// One media record: its details, the player, favourite, playlists and administrator actions.
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { t } from '../i18n.js';
import { navigate } from '../router.js';
import { Player } from '../player.jsx';
import { ActionButton, ErrorText, Field, Loaded, Poster, formatBytes, formatClock, useLoad } from '../ui.jsx';

const quiet = (p) => p.catch(() => null);

export function MediaPage({ id, user }) {
  const state = useLoad(
    () =>
      Promise.all([
        api(`/api/media/${id}`),
        quiet(api('/api/history')),
        quiet(api(`/api/media/${id}/subtitles`)),
      ]),
    [id],
  );
  return (
    <Loaded state={state}>
      {([media, history, subs]) => (
        <MediaView
          media={media}
          saved={savedPosition(history, id)}
          subtitles={(subs && subs.tracks) || []}
          isAdmin={user.role === 'admin'}
        />
      )}
    </Loaded>
  );
}

// The saved position in seconds of the newest unfinished history entry of this record.
export function savedPosition(history, mediaId) {
  const entry = ((history && history.items) || []).find((h) => h.media_id === mediaId);
  if (!entry || entry.completed) return 0;
  return (entry.position_ms || 0) / 1000;
}

function MediaView({ media: initial, saved, subtitles, isAdmin }) {
  const [media, setMedia] = useState(initial);
  const [playFrom, setPlayFrom] = useState(null);
  return (
    <article class="media">
      <div class="media-head">
        <Poster media={media} />
        <div>
          <h1>{media.title}</h1>
          <Facts media={media} />
          {media.overview && <p>{media.overview}</p>}
          <div class="buttons">
            <button type="button" class="primary" onClick={() => setPlayFrom(saved)}>
              {t('play')}
            </button>
            {saved > 0 && (
              <>
                <button type="button" onClick={() => setPlayFrom(0)}>
                  {t('startOver')}
                </button>
                <span class="muted">{t('resumeFrom', { time: formatClock(saved) })}</span>
              </>
            )}
            <FavouriteButton mediaId={media.id} />
          </div>
          <AddToPlaylist mediaId={media.id} />
        </div>
      </div>
      {playFrom !== null && (
        <>
          <Player media={media} start={playFrom} subtitles={subtitles} />
          <button type="button" onClick={() => setPlayFrom(null)}>
            {t('close')}
          </button>
        </>
      )}
      {isAdmin && <AdminActions media={media} onChange={setMedia} />}
    </article>
  );
}

function Facts({ media }) {
  const rows = [
    [t('year'), media.year || ''],
    [t('rating'), media.rating ? media.rating.toFixed(1) : ''],
    [t('duration'), media.duration_sec ? formatClock(media.duration_sec) : ''],
    [t('resolution'), media.width ? `${media.width}×${media.height}` : ''],
    [t('codecs'), [media.video_codec, media.audio_codec].filter(Boolean).join(' / ')],
    [t('size'), media.size_bytes ? formatBytes(media.size_bytes) : ''],
    [t('path'), media.path],
  ].filter(([, v]) => v);
  return (
    <dl class="facts">
      {rows.map(([k, v]) => (
        <>
          <dt>{k}</dt>
          <dd>{v}</dd>
        </>
      ))}
    </dl>
  );
}

function FavouriteButton({ mediaId }) {
  const state = useLoad(() => api('/api/favourites'), [mediaId]);
  const [on, setOn] = useState(null);
  const [error, setError] = useState(null);
  if (state.error) return null; // no favourites for this account
  const current = on !== null ? on : !!((state.data && state.data.items) || []).find((m) => m.id === mediaId);
  const toggle = async () => {
    setError(null);
    try {
      const res = await api(`/api/favourites/${mediaId}`, { method: 'POST' });
      setOn(!!res.favourite);
    } catch (e) {
      setError(e);
    }
  };
  return (
    <>
      <button type="button" aria-pressed={current ? 'true' : 'false'} onClick={toggle} disabled={state.loading}>
        <span aria-hidden="true">{current ? '★ ' : '☆ '}</span>
        {t('favourite')}
      </button>
      <ErrorText error={error} />
    </>
  );
}

function AddToPlaylist({ mediaId }) {
  const state = useLoad(() => api('/api/playlists'), []);
  const [choice, setChoice] = useState('');
  const lists = (state.data && state.data.items) || [];
  if (lists.length === 0) return null;
  const selected = choice || lists[0].id;
  return (
    <div class="inline">
      <label class="field">
        <span>{t('addToPlaylist')}</span>
        <select value={selected} onChange={(e) => setChoice(e.currentTarget.value)}>
          {lists.map((p) => (
            <option value={p.id}>{p.name}</option>
          ))}
        </select>
      </label>
      <ActionButton
        label={t('add')}
        run={() => api(`/api/playlists/${selected}/items`, { method: 'POST', body: { media_id: mediaId } }).then(() => t('added'))}
      />
    </div>
  );
}

function AdminActions({ media, onChange }) {
  const [strm, setStrm] = useState(media.strm_url || '');
  const post = (path) => api(path, { method: 'POST' });
  return (
    <section class="admin-actions" aria-labelledby="h-admin-actions">
      <h2 id="h-admin-actions">{t('adminActions')}</h2>
      <div class="buttons">
        <ActionButton
          label={t('reprobe')}
          run={() => post(`/api/media/${media.id}/probe`).then(() => api(`/api/media/${media.id}`))}
          onDone={onChange}
        />
        <ActionButton label={t('scrape')} run={() => post(`/api/media/${media.id}/scrape`)} onDone={(m) => m && m.id && onChange(m)} />
        <ActionButton label={t('exportNfo')} run={() => post(`/api/media/${media.id}/nfo`).then((r) => r.path)} />
        <ActionButton label={t('organize')} run={() => post(`/api/admin/media/${media.id}/organize`).then((r) => r.path)} />
        <ActionButton
          label={t('moveToRecycle')}
          confirm
          run={() => api(`/api/media/${media.id}`, { method: 'DELETE' })}
          onDone={() => navigate(`/library/${media.library_id}`)}
        />
      </div>
      <div class="inline">
        <Field label={t('strmUrl')} type="url" value={strm} onInput={(e) => setStrm(e.currentTarget.value)} />
        <ActionButton
          label={t('setStrm')}
          run={() => api(`/api/media/${media.id}/strm`, { method: 'PUT', body: { url: strm } })}
          onDone={(r) => onChange({ ...media, strm_url: r.strm_url })}
        />
        <ActionButton
          label={t('clearStrm')}
          run={() => api(`/api/media/${media.id}/strm`, { method: 'DELETE' })}
          onDone={() => {
            setStrm('');
            onChange({ ...media, strm_url: '' });
          }}
        />
      </div>
    </section>
  );
}

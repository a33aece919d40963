// The caller's favourites and watch history.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { Loaded, MediaGrid, formatClock, formatDate, useLoad } from '../ui.jsx';

export function Favourites() {
  const state = useLoad(() => api('/api/favourites'), []);
  return (
    <section aria-labelledby="h-fav">
      <h1 id="h-fav">{t('favourites')}</h1>
      <Loaded state={state}>{(d) => <MediaGrid items={d && d.items} />}</Loaded>
    </section>
  );
}

export function HistoryPage() {
  const state = useLoad(() => api('/api/history'), []);
  return (
    <section aria-labelledby="h-history">
      <h1 id="h-history">{t('history')}</h1>
      <Loaded state={state}>
        {(d) => {
          const rows = ((d && d.items) || []).filter((h) => h.media);
          const byMedia = new Map(rows.map((h) => [h.media.id, h]));
          return (
            <MediaGrid
              items={[...byMedia.values()].map((h) => h.media)}
              note={(m) => {
                const h = byMedia.get(m.id);
                return `${t('watchedAt', { when: formatDate(h.watched_at) })} · ${formatClock(h.position_ms / 1000)}`;
              }}
            />
          );
        }}
      </Loaded>
    </section>
  );
}

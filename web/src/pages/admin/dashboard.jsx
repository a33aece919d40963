// Dashboard: catalogue counts, host use and the storage breakdown.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { Loaded, MediaGrid, Table, formatBytes, formatClock, useLoad } from '../../ui.jsx';

const percent = (used, total) => (total ? `${Math.round((used / total) * 100)}%` : '');

export function AdminDashboard() {
  const stats = useLoad(() => api('/api/stats'), []);
  const storage = useLoad(() => api('/api/storage'), []);
  return (
    <>
      <Loaded state={stats}>
        {(s) => {
          const hw = s.hardware || {};
          return (
            <>
              <dl class="facts">
                <dt>{t('libraries')}</dt>
                <dd>{s.libraries}</dd>
                <dt>{t('media')}</dt>
                <dd>{s.media_count}</dd>
                <dt>{t('users')}</dt>
                <dd>{s.users_count}</dd>
                <dt>{t('size')}</dt>
                <dd>{formatBytes(s.total_size_bytes)}</dd>
                <dt>{t('duration')}</dt>
                <dd>{formatClock(s.total_seconds)}</dd>
                <dt>{t('cpu')}</dt>
                <dd>{(hw.cpu_percent || 0).toFixed(1)}%</dd>
                <dt>{t('memory')}</dt>
                <dd>
                  {formatBytes(hw.memory_used)} / {formatBytes(hw.memory_total)} {percent(hw.memory_used, hw.memory_total)}
                </dd>
                <dt>{t('disk')}</dt>
                <dd>
                  {formatBytes(hw.disk_used)} / {formatBytes(hw.disk_total)} {percent(hw.disk_used, hw.disk_total)}
                </dd>
              </dl>
              <h3>{t('recentlyAdded')}</h3>
              <MediaGrid items={s.recently_added} />
            </>
          );
        }}
      </Loaded>
      <h3>{t('storage')}</h3>
      <Loaded state={storage}>
        {(b) => (
          <>
            <Table
              columns={[
                [t('library'), (l) => l.name],
                [t('count'), (l) => l.media_count],
                [t('size'), (l) => formatBytes(l.total_bytes)],
                [t('duration'), (l) => formatClock(l.total_seconds)],
              ]}
              rows={b.by_library}
            />
            <Table
              columns={[
                [t('type'), (c) => c.container],
                [t('count'), (c) => c.count],
                [t('size'), (c) => formatBytes(c.bytes)],
              ]}
              rows={b.by_container}
            />
          </>
        )}
      </Loaded>
    </>
  );
}

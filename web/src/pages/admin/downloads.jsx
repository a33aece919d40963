// Download clients, the download queue and RSS subscriptions.
import { api, apiData } from '../../api.js';
import { t } from '../../i18n.js';
import { TestAndDelete } from './record_actions.jsx';
import { ActionButton, Loaded, RecordList, SimpleForm, Table, Unavailable, formatDate, useLoad } from '../../ui.jsx';

const CLIENT_TYPES = [
  ['qbittorrent', 'qBittorrent'],
  ['transmission', 'Transmission'],
  ['aria2', 'aria2'],
];

function DownloadClients() {
  const state = useLoad(() => apiData('/api/download-clients'), []);
  return (
    <RecordList
      state={state}
      columns={[
        [t('name'), (c) => c.name],
        [t('type'), (c) => c.type],
        [t('host'), (c) => c.host],
        [t('isDefault'), (c) => (c.is_default ? '✓' : '')],
        [t('action'), (c) => <TestAndDelete path={`/api/download-clients/${c.id}`} onDeleted={state.reload} />],
      ]}
    >
      <SimpleForm
        title={t('create')}
        fields={[
          { name: 'name', label: t('name'), required: true },
          { name: 'type', label: t('type'), options: CLIENT_TYPES },
          { name: 'host', label: t('host'), type: 'url', required: true },
          { name: 'username', label: t('username') },
          { name: 'password', label: t('password'), type: 'password' },
          { name: 'is_default', label: t('isDefault'), type: 'checkbox' },
        ]}
        submitLabel={t('create')}
        onSubmit={(body) => api('/api/download-clients', { method: 'POST', body: { type: 'qbittorrent', ...body } }).then(state.reload)}
      />
    </RecordList>
  );
}

function DownloadQueue() {
  const state = useLoad(() => api('/api/downloads'), []);
  if (state.error && state.error.unavailable) return <Unavailable />;
  return (
    <>
      <Loaded state={state}>
        {(d) => (
          <>
            <Table
              columns={[
                [t('url'), (x) => <code>{x.url}</code>],
                [t('savePath'), (x) => x.save_path],
                [t('result'), (x) => x.status],
              ]}
              rows={d.tasks}
            />
            <h3>{t('transfers')}</h3>
            <Table
              columns={[
                [t('name'), (x) => x.name],
                [t('result'), (x) => `${x.state} ${Math.round((x.progress || 0) * 100)}%`],
                [
                  t('action'),
                  (x) => <ActionButton label={t('delete')} confirm run={() => api(`/api/downloads/${x.hash}`, { method: 'DELETE' })} onDone={state.reload} />,
                ],
              ]}
              rows={d.torrents}
            />
          </>
        )}
      </Loaded>
      <SimpleForm
        title={t('add')}
        fields={[
          { name: 'url', label: t('url'), required: true },
          { name: 'save_path', label: t('savePath') },
        ]}
        submitLabel={t('add')}
        onSubmit={(body) => api('/api/downloads', { method: 'POST', body }).then(state.reload)}
      />
      <ActionButton label={t('reload')} run={() => api('/api/downloads/reload', { method: 'POST' })} />
    </>
  );
}

export function AdminDownloads() {
  return (
    <>
      <DownloadClients />
      <h3>{t('downloads')}</h3>
      <DownloadQueue />
    </>
  );
}

export function AdminSubscriptions() {
  const state = useLoad(() => api('/api/subscriptions'), []);
  return (
    <RecordList
      state={state}
      rows={(d) => d.items}
      columns={[
        [t('name'), (s) => s.name],
        [t('feedUrl'), (s) => <code>{s.feed_url}</code>],
        [t('filter'), (s) => s.filter],
        [t('lastRun'), (s) => formatDate(s.last_run_at)],
        [
          t('action'),
          (s) => (
            <div class="buttons">
              <ActionButton label={t('run')} run={() => api(`/api/subscriptions/${s.id}/run`, { method: 'POST' }).then((r) => String(r.queued))} onDone={state.reload} />
              <ActionButton label={t('delete')} confirm run={() => api(`/api/subscriptions/${s.id}`, { method: 'DELETE' })} onDone={state.reload} />
            </div>
          ),
        ],
      ]}
    >
      <SimpleForm
        title={t('create')}
        fields={[
          { name: 'name', label: t('name'), required: true },
          { name: 'feed_url', label: t('feedUrl'), type: 'url', required: true },
          { name: 'filter', label: t('filter') },
          { name: 'enabled', label: t('enabled'), type: 'checkbox', initial: true },
        ]}
        submitLabel={t('create')}
        onSubmit={(body) => api('/api/subscriptions', { method: 'POST', body }).then(state.reload)}
      />
    </RecordList>
  );
}

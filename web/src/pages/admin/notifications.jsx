// Notification channels and the settings-based notifier's test.
import { api, apiData } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, Loaded, SimpleForm, Table, Unavailable, useLoad } from '../../ui.jsx';

export function AdminNotifications() {
  const channels = useLoad(() => apiData('/api/notify-channels'), []);
  const types = useLoad(() => apiData('/api/notify-channels/types'), []);
  if (channels.error && channels.error.unavailable) return <Unavailable />;
  const typeOptions = ((types.data || []).length ? types.data : [{ type: 'webhook', name: 'Webhook' }]).map((x) => [x.type, x.name]);
  return (
    <>
      <Loaded state={channels}>
        {(rows) => (
          <Table
            columns={[
              [t('name'), (c) => c.name],
              [t('type'), (c) => c.type],
              [t('enabled'), (c) => (c.enabled ? '✓' : '–')],
              [t('events'), (c) => c.events],
              [
                t('action'),
                (c) => (
                  <div class="buttons">
                    <ActionButton label={t('test')} run={() => api(`/api/notify-channels/${c.id}/test`, { method: 'POST' }).then((r) => r.message)} />
                    <ActionButton label={t('delete')} confirm run={() => api(`/api/notify-channels/${c.id}`, { method: 'DELETE' })} onDone={channels.reload} />
                  </div>
                ),
              ],
            ]}
            rows={rows}
          />
        )}
      </Loaded>
      <SimpleForm
        title={t('create')}
        fields={[
          { name: 'name', label: t('name'), required: true },
          { name: 'type', label: t('type'), options: typeOptions },
          { name: 'config', label: t('config'), type: 'json', required: true },
          { name: 'events', label: t('events'), type: 'list' },
          { name: 'enabled', label: t('enabled'), type: 'checkbox', initial: true },
        ]}
        submitLabel={t('create')}
        onSubmit={(body) => api('/api/notify-channels', { method: 'POST', body: { type: typeOptions[0][0], ...body } }).then(channels.reload)}
      />
      <SimpleForm
        title={t('sendTest')}
        fields={[
          { name: 'title', label: t('title'), required: true },
          { name: 'body', label: t('body'), required: true },
        ]}
        submitLabel={t('sendTest')}
        onSubmit={(body) => api('/api/admin/notify/test', { method: 'POST', body }).then((r) => r.message)}
      />
    </>
  );
}

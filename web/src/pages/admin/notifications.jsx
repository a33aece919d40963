// Notification channels and the settings-based notifier's test.
import { api, apiData } from '../../api.js';
import { t } from '../../i18n.js';
import { RecordList, SimpleForm, useLoad } from '../../ui.jsx';
import { TestAndDelete } from './record_actions.jsx';

export function AdminNotifications() {
  const channels = useLoad(() => apiData('/api/notify-channels'), []);
  const types = useLoad(() => apiData('/api/notify-channels/types'), []);
  const typeOptions = ((types.data || []).length ? types.data : [{ type: 'webhook', name: 'Webhook' }]).map((x) => [x.type, x.name]);
  return (
    <RecordList
      state={channels}
      columns={[
        [t('name'), (c) => c.name],
        [t('type'), (c) => c.type],
        [t('enabled'), (c) => (c.enabled ? '✓' : '–')],
        [t('events'), (c) => c.events],
        [t('action'), (c) => <TestAndDelete path={`/api/notify-channels/${c.id}`} onDeleted={channels.reload} />],
      ]}
    >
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
    </RecordList>
  );
}

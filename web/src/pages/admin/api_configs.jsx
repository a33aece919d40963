// Provider API configurations: keys, base addresses and connection tests.
import { api, apiData } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, RecordList, SimpleForm, formatDate, useLoad } from '../../ui.jsx';

export function AdminApiConfigs() {
  const configs = useLoad(() => apiData('/api/api-config'), []);
  const providers = useLoad(() => apiData('/api/api-config/providers/list'), []);
  const options = (providers.data || []).map((p) => [p.id, p.name]);
  return (
    <RecordList
      state={configs}
      columns={[
        [t('provider'), (c) => c.provider],
        [t('baseUrl'), (c) => c.base_url || ''],
        [t('enabled'), (c) => (c.enabled ? '✓' : '–')],
        [t('result'), (c) => (c.test_result ? `${c.test_result} · ${formatDate(c.last_tested_at)}` : '')],
        [
          t('action'),
          (c) => (
            <div class="buttons">
              <ActionButton
                label={t('test')}
                run={() => apiData(`/api/api-config/${c.provider}/test`, { method: 'POST' }).then((d) => d.result)}
                onDone={configs.reload}
              />
              <ActionButton label={t('delete')} confirm run={() => api(`/api/api-config/${c.provider}`, { method: 'DELETE' })} onDone={configs.reload} />
            </div>
          ),
        ],
      ]}
    >
      {options.length > 0 && (
        <SimpleForm
          title={t('save')}
          fields={[
            { name: 'provider', label: t('provider'), options },
            { name: 'api_key', label: t('apiKey'), type: 'password' },
            { name: 'base_url', label: t('baseUrl'), type: 'url' },
            { name: 'enabled', label: t('enabled'), type: 'checkbox', initial: true },
          ]}
          onSubmit={({ provider, ...body }) =>
            api(`/api/api-config/${provider || options[0][0]}`, { method: 'POST', body }).then(configs.reload)
          }
        />
      )}
    </RecordList>
  );
}

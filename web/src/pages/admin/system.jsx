// Settings, the scheduler's jobs and the audit log.
import { useState } from 'preact/hooks';
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, ErrorText, Field, RecordList, formatDate, useLoad } from '../../ui.jsx';

export function AdminSettings() {
  const state = useLoad(() => api('/api/admin/settings'), []);
  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const [error, setError] = useState(null);
  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    try {
      await api('/api/admin/settings', { method: 'PUT', body: { key, value } });
      setKey('');
      setValue('');
      state.reload();
    } catch (err) {
      setError(err);
    }
  };
  return (
    <>
      <RecordList
        state={state}
        columns={[
          [t('key'), (s) => <code>{s.key}</code>],
          [t('value'), (s) => s.value],
          [t('updated'), (s) => formatDate(s.updated_at)],
          [
            t('action'),
            (s) => (
              <button
                type="button"
                onClick={() => {
                  setKey(s.key);
                  setValue('');
                }}
              >
                {t('edit')}
              </button>
            ),
          ],
        ]}
      />
      <form class="inline" onSubmit={submit}>
        <Field label={t('key')} required value={key} onInput={(e) => setKey(e.currentTarget.value)} />
        <Field label={t('value')} value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="submit">{t('save')}</button>
        <ErrorText error={error} />
      </form>
    </>
  );
}

export function AdminScheduler() {
  const state = useLoad(() => api('/api/admin/scheduler'), []);
  return (
    <RecordList
      state={state}
      rows={(d) => d && d.jobs}
      columns={[
        [t('name'), (j) => j.name],
        [t('interval'), (j) => j.interval],
        [t('lastRun'), (j) => formatDate(j.last_run)],
        [t('lastError'), (j) => j.last_err || ''],
        [
          t('action'),
          (j) => (
            <ActionButton
              label={t('run')}
              run={() => api(`/api/admin/scheduler/${encodeURIComponent(j.name)}/run`, { method: 'POST' })}
              onDone={state.reload}
            />
          ),
        ],
      ]}
    />
  );
}

export function AdminAudit() {
  const state = useLoad(() => api('/api/admin/logs'), []);
  return (
    <RecordList
      state={state}
      columns={[
        [t('time'), (l) => formatDate(l.created_at)],
        [t('action'), (l) => l.action],
        [t('target'), (l) => l.target],
        [t('address'), (l) => l.ip],
        [t('detail'), (l) => l.detail],
      ]}
    />
  );
}

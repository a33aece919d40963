// Database backups and duplicate detection.
import { useState } from 'preact/hooks';
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, Loaded, Table, Unavailable, formatBytes, formatDate, useLoad } from '../../ui.jsx';

export function AdminBackups() {
  const state = useLoad(() => api('/api/admin/backups'), []);
  if (state.error && state.error.unavailable) return <Unavailable />;
  const byName = (b) => ({ query: { filename: b.filename } });
  return (
    <>
      <ActionButton label={t('create')} run={() => api('/api/admin/backups', { method: 'POST' }).then((b) => b.filename)} onDone={state.reload} />
      <Loaded state={state}>
        {(d) => (
          <Table
            columns={[
              [t('file'), (b) => b.filename],
              [t('size'), (b) => formatBytes(b.size)],
              [t('time'), (b) => formatDate(b.created_at)],
              [
                t('action'),
                (b) => (
                  <div class="buttons">
                    <ActionButton
                      label={t('restore')}
                      confirm
                      run={() => api('/api/admin/backups/restore', { method: 'POST', ...byName(b) }).then((r) => r.message)}
                    />
                    <ActionButton label={t('delete')} confirm run={() => api('/api/admin/backups', { method: 'DELETE', ...byName(b) })} onDone={state.reload} />
                  </div>
                ),
              ],
            ]}
            rows={d.items}
          />
        )}
      </Loaded>
    </>
  );
}

export function AdminDuplicates() {
  const libraries = useLoad(() => api('/api/libraries'), []);
  const [library, setLibrary] = useState('');
  const [report, setReport] = useState(null);
  const query = { query: library ? { library_id: library } : {} };
  return (
    <>
      <div class="inline">
        <label class="field">
          <span>{t('library')}</span>
          <select value={library} onChange={(e) => setLibrary(e.currentTarget.value)}>
            <option value="">{t('allLibraries')}</option>
            {(libraries.data || []).map((l) => (
              <option value={l.id}>{l.name}</option>
            ))}
          </select>
        </label>
        <ActionButton label={t('scan')} run={() => api('/api/duplicates/scan', { method: 'POST', ...query })} onDone={setReport} />
        <ActionButton label={t('unmark')} run={() => api('/api/duplicates/unmark', { method: 'POST', ...query }).then((r) => String(r.unmarked))} />
      </div>
      {report && (
        <dl class="facts">
          <dt>{t('media')}</dt>
          <dd>{report.total_scanned}</dd>
          <dt>{t('duplicates')}</dt>
          <dd>{report.groups_found}</dd>
          <dt>{t('count')}</dt>
          <dd>{report.items_marked}</dd>
        </dl>
      )}
    </>
  );
}

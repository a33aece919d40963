// The recycle bin: deleted media, to restore or to remove for good.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, RecordList, useLoad } from '../../ui.jsx';

export function AdminRecycle() {
  const state = useLoad(() => api('/api/recycle'), []);
  return (
    <RecordList
      state={state}
      rows={(d) => d && d.items}
      columns={[
        [t('title'), (m) => m.title],
        [t('path'), (m) => <code>{m.path}</code>],
        [
          t('action'),
          (m) => (
            <div class="buttons">
              <ActionButton label={t('restore')} run={() => api(`/api/media/${m.id}/restore`, { method: 'POST' })} onDone={state.reload} />
              <ActionButton label={t('purge')} confirm run={() => api(`/api/media/${m.id}/purge`, { method: 'DELETE' })} onDone={state.reload} />
            </div>
          ),
        ],
      ]}
    />
  );
}

// The test and delete buttons of a stored configuration record (notification channel, download
// client), both answered with the envelope whose message says how the test went.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton } from '../../ui.jsx';

export function TestAndDelete({ path, onDeleted }) {
  return (
    <div class="buttons">
      <ActionButton label={t('test')} run={() => api(`${path}/test`, { method: 'POST' }).then((r) => r.message)} />
      <ActionButton label={t('delete')} confirm run={() => api(path, { method: 'DELETE' })} onDone={onDeleted} />
    </div>
  );
}

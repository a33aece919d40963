// Users: roles, deletion and the per-user permission flags.
import { useState } from 'preact/hooks';
import { api, apiData } from '../../api.js';
import { t } from '../../i18n.js';
import { ActionButton, ErrorText, Loaded, Table, formatDate, useLoad } from '../../ui.jsx';

const FLAG_PREFIX = 'can_';

export function AdminUsers({ user: me }) {
  const state = useLoad(() => api('/api/admin/users'), []);
  const [editing, setEditing] = useState(null);
  return (
    <>
      <Loaded state={state}>
        {(users) => (
          <Table
            columns={[
              [t('username'), (u) => u.username],
              [t('role'), (u) => <RoleSelect user={u} onChanged={state.reload} />],
              [t('lastLogin'), (u) => formatDate(u.last_login_at)],
              [
                t('action'),
                (u) => (
                  <div class="buttons">
                    <button type="button" onClick={() => setEditing(u)}>
                      {t('permissions')}
                    </button>
                    {u.id !== me.id && (
                      <ActionButton
                        label={t('delete')}
                        confirm
                        run={() => api(`/api/admin/users/${u.id}`, { method: 'DELETE' })}
                        onDone={state.reload}
                      />
                    )}
                  </div>
                ),
              ],
            ]}
            rows={users}
          />
        )}
      </Loaded>
      {editing && <Permissions key={editing.id} user={editing} onClose={() => setEditing(null)} />}
    </>
  );
}

function RoleSelect({ user, onChanged }) {
  const [error, setError] = useState(null);
  const change = async (e) => {
    setError(null);
    try {
      await api(`/api/admin/users/${user.id}/role`, { method: 'PATCH', body: { role: e.currentTarget.value } });
      onChanged();
    } catch (err) {
      setError(err);
    }
  };
  return (
    <>
      <select aria-label={`${t('role')}: ${user.username}`} value={user.role} onChange={change}>
        <option value="admin">admin</option>
        <option value="user">user</option>
      </select>
      <ErrorText error={error} />
    </>
  );
}

function Permissions({ user, onClose }) {
  const state = useLoad(() => apiData(`/api/admin/users/${user.id}/permissions`), [user.id]);
  const [flags, setFlags] = useState(null);
  return (
    <section class="panel" aria-labelledby="h-perms">
      <h3 id="h-perms">
        {t('permissions')}: {user.username}
      </h3>
      <Loaded state={state}>
        {(record) => {
          const current = flags || Object.fromEntries(Object.entries(record).filter(([k]) => k.startsWith(FLAG_PREFIX)));
          return (
            <>
              <fieldset class="flags">
                <legend>{t('permissions')}</legend>
                {Object.entries(current).map(([k, v]) => (
                  <label class="check" key={k}>
                    <input type="checkbox" checked={v} onChange={(e) => setFlags({ ...current, [k]: e.currentTarget.checked })} />
                    {k}
                  </label>
                ))}
              </fieldset>
              <div class="buttons">
                <ActionButton
                  label={t('save')}
                  run={() => api(`/api/admin/users/${user.id}/permissions`, { method: 'PUT', body: { permissions: current } }).then(() => t('saved'))}
                />
                <ActionButton
                  label={t('reset')}
                  run={() => api(`/api/admin/users/${user.id}/permissions/reset`, { method: 'POST' })}
                  onDone={() => {
                    setFlags(null);
                    state.reload();
                  }}
                />
                <button type="button" onClick={onClose}>
                  {t('close')}
                </button>
              </div>
            </>
          );
        }}
      </Loaded>
    </section>
  );
}

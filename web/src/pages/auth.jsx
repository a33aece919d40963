// Sign-in, registration and the forced password change.
import { useState } from 'preact/hooks';
import { api, register, signIn, updateUser } from '../api.js';
import { t } from '../i18n.js';
import { ErrorText, Field } from '../ui.jsx';

// A new password must have at least 6 characters, as the server requires.
function PasswordField({ label, name, isNew, value, set }) {
  return (
    <Field
      label={label}
      name={name}
      type="password"
      autocomplete={isNew ? 'new-password' : 'current-password'}
      required
      minLength={isNew ? 6 : undefined}
      value={value}
      onInput={(e) => set(e.currentTarget.value)}
    />
  );
}

export function SignIn() {
  const [mode, setMode] = useState('login');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const registering = mode === 'register';

  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await (registering ? register(username, password) : signIn(username, password));
    } catch (err) {
      setError(err);
      setBusy(false);
    }
  };

  return (
    <form class="auth" onSubmit={submit}>
      <h1>{registering ? t('createAccount') : t('signIn')}</h1>
      <Field
        label={t('username')}
        name="username"
        autocomplete="username"
        required
        value={username}
        onInput={(e) => setUsername(e.currentTarget.value)}
      />
      <PasswordField label={t('password')} name="password" isNew={registering} value={password} set={setPassword} />
      {registering && <p class="muted">{t('passwordMin')} · {t('firstAdminHint')}</p>}
      <ErrorText error={error} />
      <button type="submit" class="primary" disabled={busy}>
        {registering ? t('createAccount') : t('signIn')}
      </button>
      <button
        type="button"
        class="link"
        onClick={() => {
          setMode(registering ? 'login' : 'register');
          setError(null);
        }}
      >
        {registering ? t('haveAccount') : t('createAccount')}
      </button>
    </form>
  );
}

export function ForcePassword() {
  const [oldPassword, setOld] = useState('');
  const [newPassword, setNew] = useState('');
  const [error, setError] = useState(null);

  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    try {
      await api('/api/me/password', { method: 'POST', body: { old_password: oldPassword, new_password: newPassword } });
      updateUser(await api('/api/me'));
    } catch (err) {
      setError(err);
    }
  };

  return (
    <form class="auth" onSubmit={submit}>
      <h1>{t('changePassword')}</h1>
      <p>{t('mustChangePassword')}</p>
      <PasswordField label={t('oldPassword')} value={oldPassword} set={setOld} />
      <PasswordField label={t('newPassword')} isNew value={newPassword} set={setNew} />
      <ErrorText error={error} />
      <button type="submit" class="primary">
        {t('changePassword')}
      </button>
    </form>
  );
}

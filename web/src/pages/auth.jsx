// Sign-in, registration and the forced password change.
import { useState } from 'preact/hooks';
import { api, register, signIn, updateUser } from '../api.js';
import { t } from '../i18n.js';
import { ErrorText, Field } from '../ui.jsx';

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
      <Field
        label={t('password')}
        name="password"
        type="password"
        autocomplete={registering ? 'new-password' : 'current-password'}
        required
        minLength={registering ? 6 : undefined}
        value={password}
        onInput={(e) => setPassword(e.currentTarget.value)}
      />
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
      <Field
        label={t('oldPassword')}
        type="password"
        autocomplete="current-password"
        required
        value={oldPassword}
        onInput={(e) => setOld(e.currentTarget.value)}
      />
      <Field
        label={t('newPassword')}
        type="password"
        autocomplete="new-password"
        required
        minLength={6}
        value={newPassword}
        onInput={(e) => setNew(e.currentTarget.value)}
      />
      <ErrorText error={error} />
      <button type="submit" class="primary">
        {t('changePassword')}
      </button>
    </form>
  );
}

// The shell: sign-in gate, navigation, language control and the page for the current address.
import { useEffect, useState } from 'preact/hooks';
import { apiData, getSession, onSession, signOut } from './api.js';
import { useLoad } from './ui.jsx';
import { LANGUAGES, lang, setLang, t } from './i18n.js';
import { Link, match, navigate, useLocation } from './router.js';
import { ForcePassword, SignIn } from './pages/auth.jsx';
import { Home } from './pages/home.jsx';
import { Library } from './pages/library.jsx';
import { MediaPage } from './pages/media.jsx';
import { Favourites, HistoryPage } from './pages/lists.jsx';
import { PlaylistPage, Playlists } from './pages/playlists.jsx';
import { Discover } from './pages/discover.jsx';
import { Admin } from './pages/admin/index.jsx';

const ROUTES = [
  ['/', Home],
  ['/library/:id', Library],
  ['/media/:id', MediaPage],
  ['/favourites', Favourites],
  ['/history', HistoryPage],
  ['/playlists', Playlists],
  ['/playlists/:id', PlaylistPage],
  ['/discover', Discover],
  ['/admin', Admin],
  ['/admin/:section', Admin],
];

export function LanguageSelect({ onChange }) {
  return (
    <label class="lang">
      <span>{t('language')}</span>
      <select
        value={lang()}
        onChange={(e) => {
          setLang(e.currentTarget.value);
          onChange();
        }}
      >
        {LANGUAGES.map((l) => (
          <option value={l.code}>{l.label}</option>
        ))}
      </select>
    </label>
  );
}

// The features an account's flags offer; everything while they are unknown.
function offers(perms, ...flags) {
  if (!perms || perms.is_super) return true;
  return flags.some((f) => perms.permissions && perms.permissions[f]);
}

function Nav({ user }) {
  const { path } = useLocation();
  const perms = useLoad(() => apiData('/api/auth/permissions').catch(() => null), [user.id]).data;
  const links = [
    ['/', 'home'],
    ['/favourites', 'favourites'],
    ['/history', 'history'],
    ['/playlists', 'playlists'],
  ];
  if (offers(perms, 'can_view_discover', 'can_use_ai')) links.push(['/discover', 'discover']);
  if (user.role === 'admin') links.push(['/admin', 'administration']);
  const current = (href) => (href === '/' ? path === '/' : path.startsWith(href));
  return (
    <nav aria-label={t('mainNav')}>
      <ul>
        {links.map(([href, key]) => (
          <li>
            <Link href={href} aria-current={current(href) ? 'page' : undefined}>
              {t(key)}
            </Link>
          </li>
        ))}
      </ul>
    </nav>
  );
}

export function App() {
  const [session, setSession] = useState(getSession());
  const [, setLangTick] = useState(0);
  const { path } = useLocation();
  useEffect(() => onSession(setSession), []);
  const relang = () => setLangTick((n) => n + 1);

  if (!session) {
    return (
      <main class="auth-page">
        <LanguageSelect onChange={relang} />
        <SignIn />
      </main>
    );
  }
  const user = session.user || {};
  if (user.force_password_reset) {
    return (
      <main class="auth-page">
        <LanguageSelect onChange={relang} />
        <ForcePassword user={user} />
      </main>
    );
  }
  const hit = match(
    ROUTES.map((r) => r[0]),
    path,
  );
  const Page = hit ? ROUTES[hit.index][1] : Home;
  return (
    <div class="shell">
      <header class="top">
        <Link href="/" class="brand">
          {t('appName')}
        </Link>
        <Nav user={user} />
        <div class="top-right">
          <LanguageSelect onChange={relang} />
          <span class="muted user-name">{user.username}</span>
          <button type="button" onClick={() => signOut().then(() => navigate('/'))}>
            {t('signOut')}
          </button>
        </div>
      </header>
      <main>
        <Page key={path} {...(hit ? hit.params : {})} user={user} />
      </main>
    </div>
  );
}

// Administration: one section per area, chosen by the address.
import { t } from '../../i18n.js';
import { Link } from '../../router.js';
import { AdminLibraries } from './libraries.jsx';
import { AdminUsers } from './users.jsx';
import { AdminAudit, AdminScheduler, AdminSettings } from './system.jsx';
import { AdminRecycle } from './recycle.jsx';
import { AdminDashboard } from './dashboard.jsx';
import { AdminNotifications } from './notifications.jsx';
import { AdminDownloads, AdminSubscriptions } from './downloads.jsx';
import { AdminBackups, AdminDuplicates } from './maintenance.jsx';
import { AdminApiConfigs } from './api_configs.jsx';

const SECTIONS = [
  ['libraries', 'libraries', AdminLibraries],
  ['users', 'users', AdminUsers],
  ['settings', 'settings', AdminSettings],
  ['scheduler', 'scheduler', AdminScheduler],
  ['audit', 'auditLog', AdminAudit],
  ['recycle', 'recycleBin', AdminRecycle],
  ['dashboard', 'dashboard', AdminDashboard],
  ['notifications', 'notifications', AdminNotifications],
  ['downloads', 'downloads', AdminDownloads],
  ['subscriptions', 'subscriptions', AdminSubscriptions],
  ['backups', 'backups', AdminBackups],
  ['duplicates', 'duplicates', AdminDuplicates],
  ['api-configs', 'apiConfigs', AdminApiConfigs],
];

export function Admin({ section = 'libraries', user }) {
  const current = SECTIONS.find((s) => s[0] === section) || SECTIONS[0];
  const Section = current[2];
  return (
    <div class="admin">
      <h1>{t('administration')}</h1>
      <nav aria-label={t('adminSections')} class="tabs">
        <ul>
          {SECTIONS.map(([id, key]) => (
            <li>
              <Link href={`/admin/${id}`} aria-current={id === current[0] ? 'page' : undefined}>
                {t(key)}
              </Link>
            </li>
          ))}
        </ul>
      </nav>
      <section aria-label={t(current[1])}>
        <h2>{t(current[1])}</h2>
        <Section user={user} />
      </section>
    </div>
  );
}

// Libraries: create (with a folder picker where the server offers a file browser), scan with
// live progress from the event stream, fetch metadata, export NFO, organize, delete.
import { useState } from 'preact/hooks';
import { api } from '../../api.js';
import { onEvent } from '../../events.js';
import { t } from '../../i18n.js';
import { Link } from '../../router.js';
import { ActionButton, ErrorText, Field, Loaded, Table, useLoad } from '../../ui.jsx';

export function AdminLibraries() {
  const state = useLoad(() => api('/api/libraries'), []);
  return (
    <>
      <Loaded state={state}>
        {(list) => (
          <Table
            columns={[
              [t('name'), (l) => <Link href={`/library/${l.id}`}>{l.name}</Link>],
              [t('type'), (l) => l.type],
              [t('path'), (l) => <code>{l.path}</code>],
              [t('action'), (l) => <LibraryActions lib={l} onDeleted={state.reload} />],
            ]}
            rows={list}
          />
        )}
      </Loaded>
      <CreateLibrary onCreated={state.reload} />
    </>
  );
}

function LibraryActions({ lib, onDeleted }) {
  const post = (path) => api(path, { method: 'POST' });
  return (
    <div class="buttons">
      <ScanButton lib={lib} />
      <ActionButton label={t('scrape')} run={() => post(`/api/libraries/${lib.id}/scrape`).then((r) => r && r.status)} />
      <ActionButton label={t('exportNfo')} run={() => post(`/api/libraries/${lib.id}/nfo`).then((r) => String(r.written))} />
      <ActionButton label={t('organize')} run={() => post(`/api/admin/libraries/${lib.id}/organize`)} />
      <ActionButton label={t('delete')} confirm run={() => api(`/api/libraries/${lib.id}`, { method: 'DELETE' })} onDone={onDeleted} />
    </div>
  );
}

// The scan answers when the walk is done; meanwhile "scan" events tell how far it got.
function ScanButton({ lib }) {
  const [progress, setProgress] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const scan = async () => {
    setBusy(true);
    setError(null);
    setProgress({ visited: 0, added: 0, probed: 0, finished: false });
    let finished;
    const sawEnd = new Promise((resolve) => (finished = resolve));
    const off = onEvent('scan', (p) => {
      if (p.library_id !== lib.id) return;
      setProgress({ ...p, finished: !!p.finished });
      if (p.finished) finished();
    });
    await off.ready;
    try {
      const result = await api(`/api/libraries/${lib.id}/scan`, { method: 'POST' });
      if (result) {
        setProgress({ visited: result.visited, added: result.added, probed: result.probed, finished: true });
      }
      // Events can trail the answer; stay a moment so none of them is cut off.
      await Promise.race([sawEnd, new Promise((resolve) => setTimeout(resolve, 2000))]);
    } catch (e) {
      setError(e);
      setProgress(null);
    } finally {
      off();
      setBusy(false);
    }
  };
  return (
    <span class="action">
      <button type="button" onClick={scan} disabled={busy}>
        {t('scan')}
      </button>
      {progress && (
        <span role="status" class="scan-progress" data-finished={progress.finished ? 'true' : 'false'}>
          {t(progress.finished ? 'scanFinished' : 'scanning', progress)}
        </span>
      )}
      <ErrorText error={error} />
    </span>
  );
}

function CreateLibrary({ onCreated }) {
  const [name, setName] = useState('');
  const [path, setPath] = useState('');
  const [type, setType] = useState('movie');
  const [picking, setPicking] = useState(false);
  const [error, setError] = useState(null);
  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    try {
      await api('/api/libraries', { method: 'POST', body: { name, path, type } });
      setName('');
      setPath('');
      onCreated();
    } catch (err) {
      setError(err);
    }
  };
  return (
    <form class="stack" onSubmit={submit} aria-labelledby="h-create-library">
      <h3 id="h-create-library">{t('createLibrary')}</h3>
      <Field label={t('name')} required value={name} onInput={(e) => setName(e.currentTarget.value)} />
      <div class="inline">
        <Field label={t('folder')} required value={path} onInput={(e) => setPath(e.currentTarget.value)} />
        <button type="button" onClick={() => setPicking(!picking)} aria-expanded={picking ? 'true' : 'false'}>
          {t('browse')}
        </button>
      </div>
      {picking && (
        <FolderPicker
          onPick={(p) => {
            setPath(p);
            setPicking(false);
          }}
        />
      )}
      <label class="field">
        <span>{t('type')}</span>
        <select value={type} onChange={(e) => setType(e.currentTarget.value)}>
          <option value="movie">{t('movie')}</option>
          <option value="tv">{t('tv')}</option>
          <option value="anime">{t('anime')}</option>
        </select>
      </label>
      <ErrorText error={error} />
      <button type="submit" class="primary">
        {t('createLibrary')}
      </button>
    </form>
  );
}

// Browses the server's allowed folders; only offered where the server has a file browser.
function FolderPicker({ onPick }) {
  const [dir, setDir] = useState('');
  const state = useLoad(() => api('/api/files', { query: dir ? { path: dir } : {} }), [dir]);
  return (
    <div class="picker" role="group" aria-label={t('folder')}>
      <Loaded state={state}>
        {(listing) => {
          const dirs = dir ? (listing.entries || []).filter((e) => e.is_dir) : listing.roots || [];
          return (
            <>
              {dir && (
                <p>
                  <code>{listing.path}</code>{' '}
                  <button type="button" onClick={() => onPick(listing.path)}>
                    {t('chooseFolder')}
                  </button>{' '}
                  {listing.parent && (
                    <button type="button" onClick={() => setDir(listing.parent)}>
                      {t('up')}
                    </button>
                  )}
                </p>
              )}
              <ul>
                {dirs.map((e) => (
                  <li key={e.path}>
                    <button type="button" class="link" onClick={() => setDir(e.path)}>
                      {e.label || e.name}
                    </button>
                  </li>
                ))}
              </ul>
            </>
          );
        }}
      </Loaded>
    </div>
  );
}

// Building blocks shared by the pages.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { withToken } from './api.js';
import { t } from './i18n.js';
import { Link } from './router.js';

// Loads data once per change of deps; reload() loads again.
export function useLoad(fn, deps) {
  const [state, setState] = useState({ loading: true, data: null, error: null });
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    fn().then(
      (data) => live && setState({ loading: false, data, error: null }),
      (error) => live && setState({ loading: false, data: null, error }),
    );
    return () => {
      live = false;
    };
  }, [...deps, tick]);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  return { ...state, reload };
}

export function Unavailable() {
  return (
    <p class="notice unavailable" role="status">
      {t('unavailable')}
    </p>
  );
}

export function ErrorText({ error }) {
  if (!error) return null;
  if (error.unavailable) return <Unavailable />;
  return (
    <p class="notice error" role="alert">
      {t('error', { msg: error.message })}
    </p>
  );
}

// Renders children(data) once loaded, else the loading text or the error.
export function Loaded({ state, children }) {
  if (state.error) return <ErrorText error={state.error} />;
  if (state.loading && state.data === null) return <p class="muted">{t('loading')}</p>;
  return children(state.data);
}

// A button that runs an async action and shows what came of it beside itself.
export function ActionButton({ label, run, confirm, onDone, class: cls }) {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState(null);
  const click = async () => {
    if (confirm && !window.confirm(t('confirm'))) return;
    setBusy(true);
    setOutcome(null);
    try {
      const result = await run();
      setOutcome({ ok: true, text: typeof result === 'string' ? result : t('done') });
      onDone && onDone(result);
    } catch (e) {
      setOutcome({ ok: false, error: e });
    } finally {
      setBusy(false);
    }
  };
  return (
    <span class="action">
      <button type="button" class={cls} onClick={click} disabled={busy}>
        {label}
      </button>
      {outcome && outcome.ok && (
        <span class="muted" role="status">
          {outcome.text}
        </span>
      )}
      {outcome && !outcome.ok && <ErrorText error={outcome.error} />}
    </span>
  );
}

export function Field({ label, ...input }) {
  return (
    <label class="field">
      <span>{label}</span>
      <input {...input} />
    </label>
  );
}

export function Poster({ media }) {
  const [failed, setFailed] = useState(false);
  const alt = t('poster', { title: media.title });
  if (!media.poster_url || failed) {
    return (
      <div class="poster placeholder" role="img" aria-label={alt}>
        <span aria-hidden="true">{(media.title || '?').slice(0, 1).toUpperCase()}</span>
      </div>
    );
  }
  // Posters come through the server's image proxy; until it exists the placeholder stands in.
  const src = withToken(`/api/img?url=${encodeURIComponent(media.poster_url)}`);
  return <img class="poster" src={src} alt={alt} loading="lazy" onError={() => setFailed(true)} />;
}

export function MediaCard({ media, note, action }) {
  return (
    <li class="card">
      <Link href={`/media/${media.id}`} class="card-link" aria-label={media.title}>
        <Poster media={media} />
        <span class="card-title">{media.title}</span>
      </Link>
      {note && <span class="card-note muted">{note}</span>}
      {action}
    </li>
  );
}

export function MediaGrid({ items, note }) {
  if (!items || items.length === 0) return <p class="muted">{t('nothingYet')}</p>;
  return (
    <ul class="grid">
      {items.map((m) => (
        <MediaCard key={m.id} media={m} note={note && note(m)} />
      ))}
    </ul>
  );
}

export function formatClock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${rest}` : `${m}:${rest}`;
}

export function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = Number(n) || 0;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(i ? 1 : 0)} ${units[i]}`;
}

export function formatDate(text) {
  if (!text || text.startsWith('0001-')) return t('never');
  const d = new Date(text);
  return isNaN(d) ? text : d.toLocaleString();
}

// A table of records: columns are [label, record => cell].
export function Table({ caption, columns, rows }) {
  if (!rows || rows.length === 0) return <p class="muted">{t('nothingYet')}</p>;
  return (
    <div class="table-wrap">
      <table>
        {caption && <caption>{caption}</caption>}
        <thead>
          <tr>
            {columns.map(([label]) => (
              <th scope="col">{label}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={r.id || r.key || r.name || i}>
              {columns.map(([, cell]) => (
                <td>{cell(r)}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// A small form from a field list: [{ name, label, type?, required?, options?: [[value, label]] }].
// Checkbox fields give booleans; "json" fields are parsed; "list" fields are split at commas.
export function SimpleForm({ title, fields, submitLabel, onSubmit }) {
  const blank = () => Object.fromEntries(fields.map((f) => [f.name, f.type === 'checkbox' ? !!f.initial : f.initial || '']));
  const [values, setValues] = useState(blank);
  const [error, setError] = useState(null);
  const [note, setNote] = useState('');
  const set = (name, v) => setValues({ ...values, [name]: v });
  const submit = async (e) => {
    e.preventDefault();
    setError(null);
    setNote('');
    try {
      const out = {};
      for (const f of fields) {
        const v = values[f.name];
        if (f.type === 'json') out[f.name] = v ? JSON.parse(v) : {};
        else if (f.type === 'list') out[f.name] = v ? v.split(',').map((s) => s.trim()).filter(Boolean) : [];
        else if (f.type === 'checkbox' || v !== '') out[f.name] = v;
      }
      const result = await onSubmit(out);
      setValues(blank());
      setNote(typeof result === 'string' ? result : t('saved'));
    } catch (err) {
      setError(err);
    }
  };
  return (
    <form class="stack" onSubmit={submit} aria-label={title}>
      {title && <h3>{title}</h3>}
      {fields.map((f) => {
        const v = values[f.name];
        if (f.type === 'checkbox') {
          return (
            <label class="check">
              <input type="checkbox" checked={v} onChange={(e) => set(f.name, e.currentTarget.checked)} />
              {f.label}
            </label>
          );
        }
        if (f.options) {
          return (
            <label class="field">
              <span>{f.label}</span>
              <select value={v || f.options[0][0]} onChange={(e) => set(f.name, e.currentTarget.value)}>
                {f.options.map(([value, label]) => (
                  <option value={value}>{label}</option>
                ))}
              </select>
            </label>
          );
        }
        if (f.type === 'json') {
          return (
            <label class="field">
              <span>{f.label}</span>
              <textarea rows={3} required={f.required} value={v} onInput={(e) => set(f.name, e.currentTarget.value)} />
            </label>
          );
        }
        return (
          <Field
            label={f.label}
            type={f.type === 'list' ? 'text' : f.type || 'text'}
            required={f.required}
            value={v}
            onInput={(e) => set(f.name, e.currentTarget.value)}
          />
        );
      })}
      <ErrorText error={error} />
      {note && (
        <p class="muted" role="status">
          {note}
        </p>
      )}
      <button type="submit">{submitLabel || t('save')}</button>
    </form>
  );
}

// The records of one list route as a table, with what follows it (forms, buttons); all of it
// gives way to the not-available notice when the server lacks the route.
export function RecordList({ state, rows = (d) => d, columns, children }) {
  if (state.error && state.error.unavailable) return <Unavailable />;
  return (
    <>
      <Loaded state={state}>{(d) => <Table columns={columns} rows={rows(d)} />}</Loaded>
      {children}
    </>
  );
}

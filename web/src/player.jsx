// The video player: plays the file directly when the browser can, else as HLS through hls.js,
// and reports the position to the watch history.
import { useEffect, useRef, useState } from 'preact/hooks';
import { accessToken, api, withToken } from './api.js';
import { t } from './i18n.js';
import { ErrorText } from './ui.jsx';

const REPORT_EVERY_MS = 10_000;

const DIRECT_TYPES = { mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/mp4', webm: 'video/webm' };
const DIRECT_VIDEO = new Set(['h264', 'vp8', 'vp9', 'av1']);
const DIRECT_AUDIO = new Set(['', 'aac', 'mp3', 'opus', 'vorbis', 'flac']);

// Whether the browser can play the stored file as it is.
export function canPlayDirect(media, video) {
  if (media.strm_url) return true;
  const ext = (media.path || '').split('.').pop().toLowerCase();
  const type = DIRECT_TYPES[ext];
  if (!type || !video.canPlayType(type)) return false;
  const vc = (media.video_codec || '').toLowerCase();
  const ac = (media.audio_codec || '').toLowerCase();
  return (!vc || DIRECT_VIDEO.has(vc)) && DIRECT_AUDIO.has(ac);
}

function report(mediaId, video, keepalive) {
  if (!video || !(video.currentTime > 0)) return;
  const body = {
    media_id: mediaId,
    position_ms: Math.round(video.currentTime * 1000),
    duration_ms: Math.round((video.duration || 0) * 1000),
  };
  api('/api/history', { method: 'POST', body, keepalive }).catch(() => {});
}

async function startHls(media, video, onFatal) {
  const playlist = `/api/hls/${media.id}/index.m3u8`;
  const { default: Hls } = await import('hls.js/light');
  if (!Hls.isSupported()) {
    if (video.canPlayType('application/vnd.apple.mpegurl')) {
      video.src = withToken(playlist);
      return () => {};
    }
    throw new Error('HLS is not supported by this browser');
  }
  // hls.js loads through XHR, so the token can travel as a header. Its light build suffices:
  // the server's streams are plain audio and video.
  const hls = new Hls({
    xhrSetup: (xhr) => xhr.setRequestHeader('Authorization', `Bearer ${accessToken()}`),
    manifestLoadPolicy: {
      default: { maxTimeToFirstByteMs: 35_000, maxLoadTimeMs: 40_000, timeoutRetry: null, errorRetry: null },
    },
  });
  hls.on(Hls.Events.ERROR, (_, data) => data.fatal && onFatal(new Error(`${t('playFailed')} (${data.details})`)));
  hls.loadSource(playlist);
  hls.attachMedia(video);
  return () => hls.destroy();
}

export function Player({ media, start, subtitles }) {
  const ref = useRef(null);
  const [mode, setMode] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    const video = ref.current;
    let stop = () => {};
    let cancelled = false;
    const direct = canPlayDirect(media, video);
    setMode(direct ? 'direct' : 'hls');

    const seekAndPlay = () => {
      if (start > 0 && start < (video.duration || Infinity)) video.currentTime = start;
      video.play().catch(() => {});
    };
    video.addEventListener('loadedmetadata', seekAndPlay, { once: true });

    const useHls = () =>
      startHls(media, video, setError).then(
        (s) => (cancelled ? s() : (stop = s)),
        (e) => setError(e),
      );
    if (direct) {
      let loaded = false;
      let retriedAt = 0;
      video.addEventListener('loadedmetadata', () => (loaded = true), { once: true });
      video.src = withToken(`/api/stream/${media.id}`);
      const onError = () => {
        if (cancelled || media.strm_url) return;
        if (loaded) {
          // A file that played before failed later, most likely on a token that expired since:
          // carry on from the same place with the current one (once; a lasting fault is shown).
          if (Date.now() - retriedAt < 30_000) return setError(new Error(t('playFailed')));
          retriedAt = Date.now();
          const at = video.currentTime;
          video.addEventListener('loadedmetadata', () => (video.currentTime = at), { once: true });
          video.src = withToken(`/api/stream/${media.id}`);
          video.play().catch(() => {});
          return;
        }
        // A file the browser turns down from the start is played as HLS instead.
        video.removeEventListener('error', onError);
        setMode('hls');
        video.addEventListener('loadedmetadata', seekAndPlay, { once: true });
        useHls();
      };
      video.addEventListener('error', onError);
    } else {
      useHls();
    }

    const onPause = () => report(media.id, video, false);
    video.addEventListener('pause', onPause);
    const timer = setInterval(() => !video.paused && report(media.id, video, false), REPORT_EVERY_MS);
    const onLeave = () => report(media.id, video, true);
    window.addEventListener('pagehide', onLeave);
    return () => {
      cancelled = true;
      clearInterval(timer);
      window.removeEventListener('pagehide', onLeave);
      video.removeEventListener('pause', onPause);
      report(media.id, video, true);
      stop();
      video.removeAttribute('src');
      video.load();
    };
  }, [media.id, start]);

  return (
    <div class="player">
      <video ref={ref} controls playsInline preload="metadata" data-mode={mode || ''} aria-label={media.title}>
        {(subtitles || []).map((s, i) => (
          <track
            kind="subtitles"
            label={s.label || s.lang}
            srclang={s.lang === 'und' ? undefined : s.lang}
            src={withToken(`/api/subtitles/${media.id}?path=${encodeURIComponent(s.path)}`)}
            default={i === 0}
          />
        ))}
      </video>
      <ErrorText error={error} />
    </div>
  );
}

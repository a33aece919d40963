// Drives the server's /emby surface with two real client libraries, as the classic apps
// (jellyfin-apiclient) and the newer ones (@jellyfin/sdk) use it: connect, sign in, views,
// items, one item, playback info, the first 64 KiB of the stream; a reported position read
// back as UserData; ffprobe reading a stream URL and a transcoding URL to their end; logout,
// after which the token is refused.
//
//   node drive.mjs BASE_URL USERNAME PASSWORD
//
// BASE_URL is the server's /emby address (http://127.0.0.1:PORT/emby). Exit 0 when every step
// holds; otherwise the failed step is printed and the exit status is 1.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const [base, username, password] = process.argv.slice(2);
if (!base || !username || !password) {
  console.error('usage: node drive.mjs BASE_URL USERNAME PASSWORD');
  process.exit(2);
}

// A browser profile as both apps send it: mp4 and mkv play directly, anything else is transcoded.
const deviceProfile = {
  MaxStreamingBitrate: 120000000,
  DirectPlayProfiles: [
    { Container: 'mp4,m4v', Type: 'Video' },
    { Container: 'mkv', Type: 'Video' },
  ],
  TranscodingProfiles: [{ Container: 'ts', Type: 'Video', Protocol: 'hls' }],
};
const TICKS_PER_SECOND = 10000000;

async function firstBytes(url, headers = {}) {
  const res = await fetch(url, { headers: { Range: 'bytes=0-65535', ...headers } });
  assert.ok(res.status === 206 || res.status === 200, `stream answered ${res.status}`);
  return Buffer.from(await res.arrayBuffer()).length;
}

// Packets ffprobe read of every stream, reading the input to its end.
function probeToEnd(url) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_packets', '-show_entries', 'stream=nb_read_packets',
    '-of', 'json', url], { timeout: 120000 }).toString();
  const streams = JSON.parse(out).streams || [];
  assert.ok(streams.length > 0, `ffprobe found no stream in ${url.replace(/(api_key|token)=[^&]*/g, '$1=…')}`);
  return streams.map((s) => Number(s.nb_read_packets));
}

function pick(items, ext) {
  const item = items.find((i) => i.MediaSources?.[0]?.Container === ext);
  assert.ok(item, `no ${ext} item among ${items.map((i) => i.Name).join(', ')}`);
  return item;
}

async function classicClient() {
  globalThis.self = globalThis; // the bundle was built for browsers
  const lib = (await import('jellyfin-apiclient')).default;
  const client = new lib.ApiClient(base, 'Corvanta Test', '1.0.0', 'Node', 'classic-device');
  const info = await client.getPublicSystemInfo();
  assert.equal(info.Version, '10.10.0');
  const auth = await client.authenticateUserByName(username, password);
  assert.ok(auth.AccessToken, 'no access token');
  assert.equal(auth.ServerId, info.Id);
  client.setAuthenticationInfo(auth.AccessToken, auth.User.Id);
  const userId = auth.User.Id;

  const views = await client.getUserViews({}, userId);
  assert.ok(views.Items.length >= 1, 'no views');
  const items = await client.getItems(userId, { ParentId: views.Items[0].Id, Recursive: true,
    IncludeItemTypes: 'Movie,Episode', SortBy: 'SortName', SortOrder: 'Ascending', StartIndex: 0, Limit: 50 });
  assert.ok(items.TotalRecordCount >= 3, `only ${items.TotalRecordCount} items`);
  const mp4 = pick(items.Items, 'mp4');
  const one = await client.getItem(userId, mp4.Id);
  assert.equal(one.Id, mp4.Id);
  assert.equal(one.MediaType, 'Video');

  const playback = await client.getPlaybackInfo(mp4.Id, { UserId: userId, IsPlayback: true }, deviceProfile);
  const source = playback.MediaSources[0];
  assert.equal(source.SupportsDirectPlay, true);
  assert.equal(source.Protocol, 'File');
  const streamUrl = client.getUrl(`Videos/${mp4.Id}/stream.${source.Container}`,
    { Static: true, mediaSourceId: source.Id, api_key: client.accessToken() });
  const read = await firstBytes(streamUrl);

  // Reported position comes back as the item's UserData.
  const ticks = 1 * TICKS_PER_SECOND;
  await client.reportPlaybackStart({ ItemId: mp4.Id, PositionTicks: 0, PlaySessionId: playback.PlaySessionId });
  await client.reportPlaybackProgress({ ItemId: mp4.Id, PositionTicks: ticks, PlaySessionId: playback.PlaySessionId });
  const after = await client.getItem(userId, mp4.Id);
  assert.equal(after.UserData.PlaybackPositionTicks, ticks);
  await client.updateFavoriteStatus(userId, mp4.Id, true);
  assert.equal((await client.getItem(userId, mp4.Id)).UserData.IsFavorite, true);

  const packets = probeToEnd(streamUrl);
  await client.logout();
  const refused = await fetch(`${base}/Users/${userId}/Views?api_key=${auth.AccessToken}`);
  assert.equal(refused.status, 401, 'the token still works after logout');
  return { read, size: source.Size, packets };
}

async function newerClient() {
  const { Jellyfin } = await import('@jellyfin/sdk');
  const api_ = await import('@jellyfin/sdk/lib/utils/api/index.js');
  const jellyfin = new Jellyfin({ clientInfo: { name: 'Corvanta Test', version: '1.0.0' },
    deviceInfo: { name: 'Node', id: 'sdk-device' } });
  const api = jellyfin.createApi(base);
  const info = (await api_.getSystemApi(api).getPublicSystemInfo()).data;
  assert.equal(info.Version, '10.10.0');
  const auth = (await api_.getAuthenticationApi(api).authenticateUserByName({ authenticateUserByName: {
    Username: username, Pw: password } })).data;
  assert.equal(api.accessToken, auth.AccessToken);
  const userId = auth.User.Id;

  const views = (await api_.getUserViewApi(api).getUserViews({ userId })).data;
  assert.ok(views.Items.length >= 1, 'no views');
  const items = (await api_.getLibraryApi(api).getItems({ userId, parentId: views.Items[0].Id, recursive: true,
    includeItemTypes: ['Movie', 'Episode'], sortBy: ['SortName'], startIndex: 0, limit: 50 })).data;
  assert.ok(items.TotalRecordCount >= 3, `only ${items.TotalRecordCount} items`);
  const mkv = pick(items.Items, 'mkv');
  const avi = pick(items.Items, 'avi');
  const one = (await api_.getLibraryApi(api).getItem({ userId, itemId: mkv.Id })).data;
  assert.equal(one.Id, mkv.Id);

  const mediaInfo = api_.getMediaInfoApi(api);
  const direct = (await mediaInfo.getPostedPlaybackInfo({ itemId: mkv.Id, userId,
    playbackInfoDto: { DeviceProfile: deviceProfile } })).data.MediaSources[0];
  assert.equal(direct.SupportsDirectStream, true);
  const streamUrl = api.getUri(`/Videos/${mkv.Id}/stream`, { static: true, mediaSourceId: direct.Id,
    api_key: api.accessToken });
  const read = await firstBytes(streamUrl);

  const transcoded = (await mediaInfo.getPostedPlaybackInfo({ itemId: avi.Id, userId,
    playbackInfoDto: { DeviceProfile: deviceProfile } })).data.MediaSources[0];
  assert.equal(transcoded.SupportsDirectPlay, false);
  assert.ok(transcoded.TranscodingUrl, 'no transcoding URL');
  assert.ok(!transcoded.TranscodingUrl.includes(api.accessToken), 'the device token is in the transcoding URL');
  const hlsPackets = probeToEnd(api.getUri(transcoded.TranscodingUrl.replace(/^\/emby/, '')));

  const ticks = 15000000;
  await api_.getSessionApi(api).reportPlaybackProgress({ playbackProgressInfo: { ItemId: mkv.Id,
    PositionTicks: ticks } });
  const after = (await api_.getLibraryApi(api).getItem({ userId, itemId: mkv.Id })).data;
  assert.equal(after.UserData.PlaybackPositionTicks, ticks);

  await api_.getSessionApi(api).reportSessionEnded();
  const refused = await fetch(`${base}/UserViews?userId=${userId}`, { headers: { 'X-Emby-Token': auth.AccessToken } });
  assert.equal(refused.status, 401, 'the token still works after logout');
  return { read, size: direct.Size, hlsPackets };
}

try {
  const classic = await classicClient();
  const newer = await newerClient();
  console.log(JSON.stringify({ classic, newer }));
} catch (err) {
  console.error(`emby client drive failed: ${err.stack || err}`);
  process.exit(1);
}

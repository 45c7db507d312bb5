// Where the page finds a server's pictures: its icon is a file of the server's file area (channel 0), which the
// "vl3image" scheme downloads into the image cache on first use and serves from there. A picture the server has
// not got (or that cannot be fetched) is simply not shown. Clients' avatars: `Client.clientAvatar`.

// The file area's folder the icons lie in.
const kRoot = '/';

// The address of the server's (or a channel's) icon, null for none: 0 means no icon, and ids below 1000
// name built-in group images that the page does not carry.
export function iconUrl(connectionId, iconId) {
  const value = Number(iconId);
  if (!Number.isFinite(value)) return null;
  const id = Math.trunc(value) >>> 0;   // the server sends the CRC as a signed number at times
  if (id < 1000) return null;
  return `vl3image://icon_${id}?server=${connectionId}&channel=0&path=${kRoot}`;
}

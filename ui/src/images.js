// Where the page finds a server's pictures: its icon and its clients' avatars are files of the server's file
// area (channel 0), which the "vl3image" scheme downloads into the image cache on first use and serves from
// there. A picture the server has not got (or that cannot be fetched) is simply not shown.

// The file area's folder the icons and avatars lie in.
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

// The letters a client's avatar file is named by: each half-byte of its unique identifier (Base64 of 20 or
// 32 bytes) as a letter from "a" to "p"; null for an identifier that is no such text.
export function avatarLetters(uniqueIdentifier) {
  let bytes;
  try {
    bytes = atob(String(uniqueIdentifier ?? ''));
  } catch (error) {
    return null;
  }
  if (bytes.length !== 20 && bytes.length !== 32) return null;
  let letters = '';
  for (let i = 0; i < bytes.length; i += 1) {
    const byte = bytes.charCodeAt(i);
    letters += String.fromCharCode(97 + (byte >> 4), 97 + (byte & 15));
  }
  return letters;
}

// The address of a client's avatar, null while it has none: its avatar flag (the picture's MD5) is set when
// the server keeps one. The digest is part of the address, so a changed picture is asked for again.
export function avatarUrl(connectionId, client) {
  const digest = client && client.properties ? client.properties.flagAvatar : '';
  if (typeof digest !== 'string' || digest === '') return null;
  const letters = avatarLetters(client.properties.uniqueIdentifier);
  if (!letters) return null;
  return `vl3image://avatar?server=${connectionId}&channel=0&path=${kRoot}&filename=avatar_${letters}` +
    `&md5=${encodeURIComponent(digest)}`;
}

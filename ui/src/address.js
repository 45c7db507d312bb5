// The connect dialog's address field: "host", "host:port", "[v6]", "[v6]:port", a bare IPv6 literal, or a
// server nickname (no dot, no colon), as a person types them.
export const kDefaultPort = 9987;

const kHexGroup = /^[0-9a-fA-F]{1,4}$/;
const kDottedQuad = /^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$/;
const kZone = /^[0-9A-Za-z._~-]+$/;

// An IPv6 address in its text forms: eight groups, "::" standing for one run of zero groups, the last two
// groups as a dotted IPv4 address, and a zone after "%".
export function isIPv6Address(text) {
  let value = String(text);
  const percent = value.indexOf('%');
  if (percent >= 0) {
    if (!kZone.test(value.slice(percent + 1))) return false;
    value = value.slice(0, percent);
  }
  const halves = value.split('::');
  if (halves.length > 2) return false;
  const groupsOf = (part) => (part === '' ? [] : part.split(':'));
  const head = groupsOf(halves[0]);
  const tail = halves.length === 2 ? groupsOf(halves[1]) : [];
  const groups = [...head, ...tail];
  let count = groups.length;
  const last = groups[groups.length - 1];
  if (last !== undefined && last.includes('.')) {
    if (!kDottedQuad.test(last)) return false;
    groups.pop();
    count += 1;   // four bytes, two groups
  }
  if (!groups.every((g) => kHexGroup.test(g))) return false;
  return halves.length === 2 ? count <= 7 : count === 8;
}

// {address, port} or null when the text cannot be a server address.
export function parseAddress(text) {
  return checkAddress(text).target || null;
}

// What is wrong with an address text, if anything: {target} for a server address, else {problem}: "port" when
// the host is fine but the port is no number from 1 to 65535, "address" for anything else.
export function checkAddress(text) {
  const value = String(text ?? '').trim();
  if (value === '' || /\s/.test(value)) return { problem: 'address' };
  let host = value;
  let portText = '';
  if (value.startsWith('[')) {
    const end = value.indexOf(']');
    if (end < 0) return { problem: 'address' };
    host = value.slice(1, end);
    const rest = value.slice(end + 1);
    if (rest !== '') {
      if (!rest.startsWith(':')) return { problem: 'address' };
      portText = rest.slice(1);
    }
    if (!isIPv6Address(host)) return { problem: 'address' };
  } else {
    const colons = value.split(':').length - 1;
    if (colons === 1) {
      [host, portText] = value.split(':');
    } else if (colons > 1) {
      if (!isIPv6Address(value)) return { problem: 'address' };
      host = value;   // an IPv6 literal without brackets takes no port
    }
  }
  if (host === '') return { problem: 'address' };
  let port = kDefaultPort;
  if (portText !== '' || value.endsWith(':')) {
    port = /^[0-9]{1,9}$/.test(portText) ? Number(portText) : 0;
    if (port < 1 || port > 65535) return { problem: 'port' };
  }
  return { target: { address: host, port } };
}

// The text shown for a server and kept in the recent list.
export function formatAddress({ address, port }) {
  const host = address.includes(':') ? `[${address}]` : address;
  return port === kDefaultPort ? host : `${host}:${port}`;
}

// A client link ("vl3server://host[:port][?nickname=…&password=…&channel=…&channelpassword=…]", or the same
// after "velmora://", the client's own scheme, which the desktop and a running instance hand over alike) as the
// connect dialog's values; null for anything else.
export function parseClientUrl(text) {
  const value = String(text ?? '');
  const scheme = ['vl3server://', 'velmora://'].find((s) => value.slice(0, s.length).toLowerCase() === s);
  if (!scheme) return null;
  const rest = value.slice(scheme.length);
  const end = rest.search(/[/?#]/);
  let host = end < 0 ? rest : rest.slice(0, end);
  try {
    host = decodeURIComponent(host);
  } catch (error) {
    return null;
  }
  const target = parseAddress(host);
  if (!target) return null;
  const query = new URLSearchParams(end < 0 ? '' : rest.slice(end).replace(/^[^?]*\?/, '').replace(/#.*$/, ''));
  return {
    target,
    nickname: query.get('nickname') || '',
    serverPassword: query.get('password') || '',
    channel: query.get('channel') || '',
    channelPassword: query.get('channelpassword') || '',
  };
}

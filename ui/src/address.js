// The connect dialog's address field: "host", "host:port", "[v6]", "[v6]:port", a bare IPv6 literal, or a
// server nickname (no dot, no colon), as a person types them.
export const kDefaultPort = 9987;

// {address, port} or null when the text cannot be a server address.
export function parseAddress(text) {
  const value = String(text ?? '').trim();
  if (value === '' || /\s/.test(value)) return null;
  let host = value;
  let portText = '';
  if (value.startsWith('[')) {
    const end = value.indexOf(']');
    if (end < 0) return null;
    host = value.slice(1, end);
    const rest = value.slice(end + 1);
    if (rest !== '') {
      if (!rest.startsWith(':')) return null;
      portText = rest.slice(1);
    }
    if (!host.includes(':')) return null;
  } else {
    const colons = value.split(':').length - 1;
    if (colons === 1) {
      [host, portText] = value.split(':');
    } else if (colons > 1) {
      host = value;   // an IPv6 literal without brackets takes no port
    }
  }
  if (host === '') return null;
  let port = kDefaultPort;
  if (portText !== '' || value.endsWith(':')) {
    if (!/^[0-9]{1,5}$/.test(portText)) return null;
    port = Number(portText);
    if (port < 1 || port > 65535) return null;
  }
  return { address: host, port };
}

// The text shown for a server and kept in the recent list.
export function formatAddress({ address, port }) {
  const host = address.includes(':') ? `[${address}]` : address;
  return port === kDefaultPort ? host : `${host}:${port}`;
}

// A client link ("vl3server://host[:port][?nickname=…&password=…&channel=…&channelpassword=…]") as the
// connect dialog's values; null for anything else.
export function parseClientUrl(text) {
  const value = String(text ?? '');
  const scheme = 'vl3server://';
  if (value.slice(0, scheme.length).toLowerCase() !== scheme) return null;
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

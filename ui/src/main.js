// The bundle's entry: the page's API object, the page state, the window's content.
import { Api } from './api.js';
import { Client } from './client.js';
import { mount } from './app.js';
import { useLanguage } from './i18n.js';
import { installTestHook } from './test_hook.js';

// A language's texts are the bundle's locale file beside the page (the scheme checks it against the bundle's
// digests).
const locales = {
  load: (code) => fetch(`locales/${code}.json`).then((response) => (response.ok ? response.json() : null)),
  use: useLanguage,
};
const client = new Client(new Api(window.vlclient_internal), undefined, locales);
// The kept state first: the connections the shell replays with the device lists are found in it.
client.loadState().catch(() => {}).finally(() => client.loadDevices().catch(() => {}));
client.loadLinks().catch(() => {});
client.loadSettings().catch(() => {});
// The start page tells the shell its title once it has loaded and shows its first picture; the window's title
// (and the start-up benchmark's clock) follow that call.
let loaded = false;
let mounted = false;
const announce = () => {
  if (loaded && mounted && typeof window.setTitle === 'function') window.setTitle(document.title);
};
window.addEventListener('load', () => {
  loaded = true;
  announce();
});
// The first picture comes in the person's language; a native side that does not answer holds it back a
// moment at most.
const show = () => {
  if (mounted) return;
  mounted = true;
  mount(client, document.getElementById('app'));
  // Defined by the bundling step: true only in builds with the end-to-end tests.
  if (VELMORA_UI_TEST_HOOK) installTestHook();
  announce();
};
client.languageReady.then(show);
setTimeout(show, 500);

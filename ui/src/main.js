// The bundle's entry: the page's API object, the page state, the window's content.
import { Api } from './api.js';
import { Client } from './client.js';
import { mount } from './app.js';
import { installTestHook } from './test_hook.js';

const client = new Client(new Api(window.vlclient_internal));
mount(client, document.getElementById('app'));
// Defined by the bundling step: true only in builds with the end-to-end tests.
if (VELMORA_UI_TEST_HOOK) installTestHook();
client.loadState().catch(() => {});
client.loadLinks().catch(() => {});
client.loadSettings().catch(() => {});
client.loadDevices().catch(() => {});

// The start page tells the shell its title once it has loaded; the window's title (and the start-up
// benchmark's clock) follow that call.
window.addEventListener('load', () => {
  if (typeof window.setTitle === 'function') window.setTitle(document.title);
});

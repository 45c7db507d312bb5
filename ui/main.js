// The start page tells the shell its title once it has loaded; the window's title (and the start-up
// benchmark's clock) follow that call.
window.addEventListener('load', () => {
  if (typeof window.setTitle === 'function') window.setTitle(document.title);
});

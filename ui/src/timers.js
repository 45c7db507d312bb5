// The page's clock and timers, replaced in tests. Under node a timer of its own would keep the process alive,
// so it is unreferenced there.
const unref = (handle) => {
  if (handle && typeof handle.unref === 'function') handle.unref();
  return handle;
};

export const realTimers = {
  now: () => Date.now(),
  setTimeout: (f, ms) => unref(setTimeout(f, ms)),
  clearTimeout: (handle) => clearTimeout(handle),
  setInterval: (f, ms) => unref(setInterval(f, ms)),
  clearInterval: (handle) => clearInterval(handle),
};

// The page's one road to the native side: `vlclient_internal`, installed by the renderer in every page.
// A method with a continuation answers once through it; `call` turns that into a promise of the
// continuation's arguments. A call the renderer refuses throws at once; that refusal becomes a rejected
// promise here, so one broken call never stops the page.
export class Api {
  constructor(internal) {
    this.internal = internal || null;
  }

  get available() {
    return this.internal !== null;
  }

  // Calls `name` with `args` and a continuation appended; resolves with the continuation's arguments.
  call(name, ...args) {
    return new Promise((resolve, reject) => {
      if (!this.internal || typeof this.internal[name] !== 'function') {
        reject(new Error(`No API method ${name}`));
        return;
      }
      try {
        this.internal[name](...args, (...results) => resolve(results));
      } catch (error) {
        reject(error);
      }
    });
  }

  // Calls `name` exactly with `args` (methods without a continuation, or with extra callbacks the caller
  // passes itself). Answers whether the renderer took the call.
  send(name, ...args) {
    if (!this.internal || typeof this.internal[name] !== 'function') return false;
    try {
      this.internal[name](...args);
      return true;
    } catch (error) {
      return false;
    }
  }

  // Listens to the event `name`; the listener gets the event's payload.
  on(name, listener) {
    if (!this.internal || typeof this.internal.on !== 'function') return;
    this.internal.on(name, listener);
  }
}

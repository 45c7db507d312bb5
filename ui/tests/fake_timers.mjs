// A hand-driven clock with the timers the page's models take: time moves only when a test says so, and the
// timers due by then run in their order.
export class FakeTimers {
  constructor(start = 1000000) {
    this.time = start;
    this.timers = new Map();   // handle -> {at, every, f}
    this.next = 1;
  }

  now() { return this.time; }

  setTimeout(f, ms) { return this.add(f, ms, 0); }

  setInterval(f, ms) { return this.add(f, ms, ms); }

  clearTimeout(handle) { this.timers.delete(handle); }

  clearInterval(handle) { this.timers.delete(handle); }

  add(f, ms, every) {
    const handle = this.next++;
    this.timers.set(handle, { at: this.time + ms, every, f });
    return handle;
  }

  pending() { return this.timers.size; }

  // Moves the clock on by `ms`, running every timer that comes due on the way (and letting answered promises
  // settle after each).
  async advance(ms) {
    const end = this.time + ms;
    for (;;) {
      let due = null;
      for (const [handle, timer] of this.timers) {
        if (timer.at <= end && (!due || timer.at < due[1].at)) due = [handle, timer];
      }
      if (!due) break;
      const [handle, timer] = due;
      this.time = timer.at;
      if (timer.every > 0) timer.at += timer.every; else this.timers.delete(handle);
      timer.f();
      await new Promise((resolve) => setImmediate(resolve));
    }
    this.time = end;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

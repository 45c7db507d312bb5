// The page's models tell the views that subscribed to them when they changed.
export class Observable {
  constructor() {
    this.listeners = new Set();
  }

  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  notify() {
    for (const listener of this.listeners) listener();
  }
}

// Runs one action of a model that shows its outcome (its `busy` and `message`): marks it busy, clears the last
// outcome, keeps what `work` answers (a message or null) or what `failed` makes of its error's text, and tells
// the views before and after.
export async function runAction(model, name, work, failed) {
  model.busy = name;
  model.message = null;
  model.notify();
  try {
    model.message = await work();
  } catch (error) {
    model.message = failed(String((error && error.message) || error));
  } finally {
    model.busy = '';
    model.notify();
  }
}

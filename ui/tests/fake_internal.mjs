// A recording stand-in for the renderer's `vlclient_internal`: one function per row of the native method
// table (read from the table file itself, so a changed signature changes the fake), each refusing a call
// whose argument count or kinds the renderer would refuse, with the renderer's texts. Calls are recorded;
// answers are scripted per method; events are emitted by the test.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const kMethodTable = path.join(here, '..', '..', 'src', 'browser', 'vl', 'binding', 'api_methods.def');

// Splits a parameter list at the commas outside angle brackets.
function splitTypes(list) {
  const out = [];
  let depth = 0;
  let current = '';
  for (const ch of list) {
    if (ch === '<') depth += 1;
    if (ch === '>') depth -= 1;
    if (ch === ',' && depth === 0) {
      out.push(current.trim());
      current = '';
    } else {
      current += ch;
    }
  }
  if (current.trim() !== '') out.push(current.trim());
  return out;
}

// The kind the renderer's check asks of a page value for one parameter type.
function kindOf(type) {
  if (/^(Persistent)?Callback</.test(type)) return 'function';
  if (type.startsWith('std::vector<')) return 'array';
  if (/^(u?int(16|32|64)_t|double|float)$/.test(type)) return 'number';
  if (type === 'std::string') return 'string';
  if (type === 'bool') return 'bool';
  if (type === 'PropertyMap') return 'object';
  if (type === 'VariantType') return 'any';
  throw new Error(`method table type without a rule: ${type}`);
}

// name -> {types, kinds}
export function readMethodTable(file = kMethodTable) {
  const table = new Map();
  const row = /^VL_API_METHOD\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*\w+\s*,\s*\((.*)\)\)\s*$/;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const match = row.exec(line.trim());
    if (!match) continue;
    const types = splitTypes(match[2]);
    table.set(match[1], { types, kinds: types.map(kindOf) });
  }
  return table;
}

function accepts(kind, value) {
  switch (kind) {
    case 'function': return typeof value === 'function';
    case 'array': return Array.isArray(value);
    case 'number': return typeof value === 'number';
    case 'string': return typeof value === 'string';
    case 'bool': return typeof value === 'boolean';
    case 'object': return value !== null && typeof value === 'object';
    case 'any': return typeof value !== 'function';
    default: return false;
  }
}

function kindName(value) {
  if (typeof value === 'function') return 'Function';
  if (typeof value === 'number') return Number.isInteger(value) ? 'int' : 'double';
  if (typeof value === 'string') return 'string';
  if (Array.isArray(value)) return 'array';
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  if (typeof value === 'boolean') return 'bool';
  return 'object';
}

export class FakeInternal {
  constructor(table = readMethodTable()) {
    this.table = table;
    this.calls = [];          // {name, args}
    this.answers = new Map(); // name -> (args) => results array for the continuation, or undefined: no answer
    this.listeners = new Map();
    this.internal = { on: (name, listener) => this.on(name, listener) };
    for (const [name, { kinds }] of table) {
      this.internal[name] = (...args) => this.invoke(name, kinds, args);
    }
  }

  on(name, listener) {
    if (arguments.length !== 2) throw new Error('Wrong number of arguments');
    if (typeof name !== 'string' || typeof listener !== 'function') throw new Error('Wrong argument types');
    if (!this.listeners.has(name)) this.listeners.set(name, []);
    this.listeners.get(name).push(listener);
  }

  invoke(name, kinds, args) {
    if (args.length < kinds.length) throw new Error('Not enough arguments');
    if (args.length > kinds.length) throw new Error('Too many arguments');
    for (let i = kinds.length - 1; i >= 0; i -= 1) {
      if (!accepts(kinds[i], args[i])) {
        throw new Error(`Argument ${i} has wrong type ${kindName(args[i])}, expected ${this.table.get(name).types[i]}`);
      }
    }
    this.calls.push({ name, args });
    const respond = this.answers.get(name);
    const callback = args.findLast((a) => typeof a === 'function');
    if (respond && callback) {
      const results = respond(args);
      // The renderer delivers answers after the call returned, never inside it.
      if (results !== undefined) queueMicrotask(() => callback(...results));
    }
  }

  answer(name, respond) {
    this.answers.set(name, typeof respond === 'function' ? respond : () => respond);
  }

  // The event's values, as the renderer hands them to each listener (one argument each).
  emit(name, ...values) {
    for (const listener of this.listeners.get(name) || []) listener(...values);
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }
}

// Lets answered promises settle.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

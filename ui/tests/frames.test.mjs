// Frames read in place from the frame memory's blocks, with every size checked, and drawn through WebGL.
import test from 'node:test';
import assert from 'node:assert/strict';
import { PixelFormat, planesOf, readPooledBlock, readFrontBack, FrameDrawer, FramePump } from '../src/frames.js';

// A pooled block of `capacity` pixel bytes at 64; fields may be overridden to make it wrong.
function pooled({ format = PixelFormat.I420, width = 4, height = 2, number = 0x10007, version = 1, capacity = 64,
  start = 64, end = start + capacity, size = start + capacity } = {}) {
  const buffer = new ArrayBuffer(size);
  const v = new DataView(buffer);
  [version, end, start, number, width, height, format].forEach((word, i) => v.setUint32(i * 4, word, true));
  new Uint8Array(buffer).fill(7, Math.min(start, size));
  return buffer;
}

test('planes of the four formats are packed rows, chroma halved and rounded up', () => {
  assert.deepEqual(planesOf(PixelFormat.I420, 5, 3).map((p) => [p.offset, p.stride, p.width, p.height]),
    [[0, 5, 5, 3], [15, 3, 3, 2], [21, 3, 3, 2]]);
  assert.deepEqual(planesOf(PixelFormat.NV12, 5, 3).map((p) => [p.offset, p.stride, p.width, p.height, p.texel]),
    [[0, 5, 5, 3, 1], [15, 6, 3, 2, 2]]);
  for (const format of [PixelFormat.ABGR, PixelFormat.BGRA]) {
    assert.deepEqual(planesOf(format, 5, 3).map((p) => [p.stride, p.texel]), [[20, 4]]);
  }
  assert.equal(planesOf(9, 5, 3), null);
});

test('a pooled block gives its frame as a view of its own pixels, without copying', () => {
  const buffer = pooled();
  const frame = readPooledBlock(buffer);
  assert.deepEqual([frame.format, frame.width, frame.height, frame.frameNumber], [PixelFormat.I420, 4, 2, 7]);
  assert.equal(frame.pixels.buffer, buffer);
  assert.deepEqual([frame.pixels.byteOffset, frame.pixels.length], [64, 12]);
  const bgra = readPooledBlock(pooled({ format: PixelFormat.BGRA, width: 4, height: 4 }));
  assert.equal(bgra.pixels.length, 64);
});

test('a block that does not describe itself truthfully gives no frame', () => {
  for (const [name, block] of [
    ['version 2', pooled({ version: 2 })],
    ['unknown format', pooled({ format: 9 })],
    ['no width', pooled({ width: 0 })],
    ['huge height', pooled({ height: 100000 })],
    ['data end beyond the block', pooled({ end: 4096 })],
    ['start after end', pooled({ start: 80, end: 70, size: 128 })],
    ['pixels do not fit the capacity', pooled({ format: PixelFormat.BGRA, width: 8, height: 8 })],
    ['shorter than a header', new ArrayBuffer(20)],
  ]) assert.equal(readPooledBlock(block), null, name);
  assert.equal(readPooledBlock(pooled(), 8, 200), null);   // a range outside the buffer
});

// The two blocks of a pair with a frame of `first` and `second` pixel bytes' size 2x2 I420 (6 bytes each).
function pair(selector, { firstNumber = 1, secondNumber = 2, secondWritten = true } = {}) {
  const first = new ArrayBuffer(128);
  const a = new DataView(first);
  [1, selector, 64 + 32, 64, firstNumber, 2, 2, PixelFormat.I420].forEach((word, i) => a.setUint32(i * 4, word, true));
  const second = new ArrayBuffer(96);
  const b = new DataView(second);
  [secondWritten ? 64 + 32 : 64, 64, secondNumber, 2, 2].forEach((word, i) => b.setUint32(i * 4, word, true));
  return [first, second];
}

test('a front/back pair shows the block the next frame is not written into', () => {
  assert.equal(readFrontBack(...pair(0)).frameNumber, 1);
  const newest = readFrontBack(...pair(1));
  assert.equal(newest.frameNumber, 2);
  assert.equal(newest.pixels.byteOffset, 64);
  assert.equal(readFrontBack(...pair(1, { secondWritten: false })), null);   // no frame in it yet
  assert.equal(readFrontBack(pair(1)[0], null), null);
  assert.equal(readFrontBack(new ArrayBuffer(8), null), null);
});

// A WebGL stand-in that records what is uploaded and drawn.
class FakeGl {
  constructor() {
    Object.assign(this, { LUMINANCE: 'L', LUMINANCE_ALPHA: 'LA', RGBA: 'RGBA', TEXTURE0: 100, TEXTURE_2D: 't2d',
      UNSIGNED_BYTE: 'u8', FLOAT: 'f', TRIANGLE_STRIP: 'strip', ARRAY_BUFFER: 'ab', STATIC_DRAW: 's',
      VERTEX_SHADER: 'vs', FRAGMENT_SHADER: 'fs', COMPILE_STATUS: 'c', LINK_STATUS: 'l', UNPACK_ALIGNMENT: 'ua' });
    this.uploads = [];
    this.draws = 0;
    this.sources = [];
    this.programs = 0;
  }
  createBuffer() { return {}; }
  bindBuffer() {}
  bufferData() {}
  createTexture() { return {}; }
  bindTexture() {}
  texParameteri() {}
  createShader() { return {}; }
  shaderSource(s, source) { this.sources.push(source); }
  compileShader() {}
  getShaderParameter() { return true; }
  createProgram() { this.programs += 1; return {}; }
  attachShader() {}
  linkProgram() {}
  getProgramParameter() { return true; }
  viewport() {}
  useProgram() {}
  pixelStorei(name, value) { this.alignment = value; }
  activeTexture() {}
  texImage2D(target, level, kind, width, height, border, kind2, type, texels) {
    this.uploads.push([kind, width, height, texels.byteOffset, texels.length]);
  }
  getUniformLocation() { return {}; }
  uniform1i() {}
  uniform2f(location, x, y) { this.spread = [x, y]; }
  getAttribLocation() { return 0; }
  enableVertexAttribArray() {}
  vertexAttribPointer() {}
  drawArrays() { this.draws += 1; }
}

test('the drawer uploads each plane in its texel kind and reuses a format\'s program', () => {
  const gl = new FakeGl();
  const canvas = { width: 0, height: 0, getContext: () => gl };
  const drawer = new FrameDrawer(canvas);
  const i420 = readPooledBlock(pooled({ width: 4, height: 2 }));
  assert.equal(drawer.draw(i420), true);
  assert.deepEqual(gl.uploads, [['L', 4, 2, 64, 8], ['L', 2, 1, 72, 2], ['L', 2, 1, 74, 2]]);
  assert.deepEqual([canvas.width, canvas.height, gl.alignment], [4, 2, 1]);
  drawer.draw(i420);
  assert.equal(gl.programs, 1);

  gl.uploads = [];
  drawer.draw(readPooledBlock(pooled({ format: PixelFormat.NV12, width: 4, height: 2 })));
  assert.deepEqual(gl.uploads, [['L', 4, 2, 64, 8], ['LA', 2, 1, 72, 4]]);
  gl.uploads = [];
  drawer.draw(readPooledBlock(pooled({ format: PixelFormat.BGRA, width: 4, height: 2 })));
  assert.deepEqual(gl.uploads, [['RGBA', 4, 2, 64, 32]]);
  assert.match(gl.sources.at(-1), /\.bgr,/);
  drawer.draw(readPooledBlock(pooled({ format: PixelFormat.ABGR, width: 4, height: 2 })));
  assert.match(gl.sources.at(-1), /\.abg,/);
  assert.equal(gl.draws, 5);

  assert.equal(drawer.draw(null), false);
  assert.equal(new FrameDrawer({ getContext: () => null }).draw(i420), false);
});

// An I420 frame of `width` x `height` as the pump hands it to the drawer.
function i420Frame(width, height) {
  const planes = planesOf(PixelFormat.I420, width, height);
  const last = planes[planes.length - 1];
  return { format: PixelFormat.I420, width, height, planes, frameNumber: 1,
    pixels: new Uint8Array(last.offset + last.stride * last.height) };
}

test('a picture is drawn at the size its view shows it, at its own shape, each pixel taking in what it covers', () => {
  const gl = new FakeGl();
  const canvas = { width: 0, height: 0, clientWidth: 480, clientHeight: 270, getContext: () => gl };
  const drawer = new FrameDrawer(canvas);
  for (const [frame, size, spread] of [
    [[1920, 1080], [480, 270], [0.25 / 480, 0.25 / 270]],
    [[640, 480], [360, 270], [0.25 / 360, 0.25 / 270]],
    [[320, 180], [320, 180], [0, 0]],   // smaller than the view: its own size, unblurred
  ]) {
    assert.equal(drawer.draw(i420Frame(...frame)), true);
    assert.deepEqual([canvas.width, canvas.height], size, `${frame}`);
    assert.deepEqual(gl.spread, spread, `${frame}`);
    assert.deepEqual(gl.uploads.at(-3).slice(1, 3), frame);   // the whole picture goes up
  }
  globalThis.devicePixelRatio = 2;
  try {
    drawer.draw(i420Frame(1920, 1080));
    assert.deepEqual([canvas.width, canvas.height], [960, 540]);
  } finally {
    delete globalThis.devicePixelRatio;
  }
  // Not laid out (no size shown yet): the frame's own size.
  canvas.clientWidth = 0;
  drawer.draw(i420Frame(640, 480));
  assert.deepEqual([canvas.width, canvas.height], [640, 480]);
});

test('a drawer prepares its program with a black picture before the first frame comes', () => {
  const gl = new FakeGl();
  const canvas = { width: 0, height: 0, getContext: () => gl };
  const drawer = new FrameDrawer(canvas);
  gl.texImage2D = (target, level, kind, width, height, border, kind2, type, texels) => gl.uploads.push([...texels]);
  assert.equal(drawer.prepare(), true);
  assert.deepEqual(gl.uploads, [[16, 16, 16, 16], [128], [128]]);   // limited-range black
  assert.equal(gl.draws, 1);
  drawer.draw(i420Frame(4, 2));
  assert.equal(gl.programs, 1);   // the frame's draw uses the program made ahead
  assert.equal(new FrameDrawer({ getContext: () => null }).prepare(), false);
});

// The web process's frames object for one session: hands out what `next` holds and records the calls.
function fakeFrames(next) {
  const calls = [];
  return {
    calls,
    next,
    subscribe(id) { calls.push(['subscribe', id]); return true; },
    unsubscribe(id) { calls.push(['unsubscribe', id]); },
    frame(id) { calls.push(['frame', id]); return this.next; },
    drawn(id) { calls.push(['drawn', id]); },
  };
}

test('the pump draws a pooled frame and hands it back, and redraws a pair only when it changed', () => {
  const drawn = [];
  const drawer = { draw: (frame) => { drawn.push(frame.frameNumber); return true; } };
  const frames = fakeFrames(null);
  const pump = new FramePump(frames, 41, drawer);
  assert.equal(pump.tick(), false);   // nothing yet
  frames.next = { block: pooled({ number: 5 }) };
  assert.equal(pump.tick(), true);
  frames.next = { block: pooled({ version: 2 }) };   // unreadable: handed back undrawn
  assert.equal(pump.tick(), false);
  assert.deepEqual(frames.calls.filter(([name]) => name === 'drawn').length, 2);

  frames.next = { block: pair(1)[0], second: pair(1)[1] };
  assert.equal(pump.tick(), true);
  assert.equal(pump.tick(), false);   // the same picture
  frames.next = { block: pair(1, { secondNumber: 3 })[0], second: pair(1, { secondNumber: 3 })[1] };
  assert.equal(pump.tick(), true);
  assert.deepEqual(drawn, [5, 2, 3]);
  assert.equal(frames.calls.filter(([name]) => name === 'drawn').length, 2);   // pairs are not handed back

  pump.stop();
  pump.stop();
  assert.deepEqual(frames.calls.filter(([name]) => name !== 'frame' && name !== 'drawn'),
    [['subscribe', 41], ['unsubscribe', 41]]);
  assert.equal(pump.tick(), false);

  const refusing = fakeFrames(null);
  refusing.subscribe = () => false;
  const idle = new FramePump(refusing, 42, drawer);
  assert.equal(idle.tick(), false);
  idle.stop();
  assert.equal(refusing.calls.length, 0);
});

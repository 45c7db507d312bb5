// A stream's pictures as the web process hands them over: the frame memory's blocks (a pooled block, or the two
// blocks of a front/back pair), each a header and then the pixels, read in place, and drawn through WebGL.
// The memory is the browser's read-only mapping: nothing here copies or writes it, and nothing in it is trusted,
// so every size is checked against the block before a view of the pixels is made.

// The frame memory's pixel formats.
export const PixelFormat = { I420: 0, NV12: 1, ABGR: 2, BGRA: 3 };

// Header offsets (little-endian 32-bit words). A pooled block: version, the frame record, the pixel format. The
// first block of a pair: version, selector, the frame record, the pixel format; its second block: the frame record.
const kPooled = { version: 0, record: 4, format: 24, size: 28 };
const kFront = { version: 0, selector: 4, record: 8, format: 28, size: 32 };
const kBackSize = 20;
// The frame record: data end, data start (both from the block's start), frame number, width, height.
const kRecord = { end: 0, start: 4, number: 8, width: 12, height: 16 };
// No picture is larger than this on a side.
const kMaxSide = 16384;

// The planes of a tightly packed picture: offset from the first pixel, bytes per row, size in texels and bytes
// per texel. Null for an unknown format.
export function planesOf(format, width, height) {
  const cw = Math.ceil(width / 2);
  const ch = Math.ceil(height / 2);
  switch (format) {
    case PixelFormat.I420:
      return [
        { offset: 0, stride: width, width, height, texel: 1 },
        { offset: width * height, stride: cw, width: cw, height: ch, texel: 1 },
        { offset: width * height + cw * ch, stride: cw, width: cw, height: ch, texel: 1 },
      ];
    case PixelFormat.NV12:
      return [
        { offset: 0, stride: width, width, height, texel: 1 },
        { offset: width * height, stride: cw * 2, width: cw, height: ch, texel: 2 },
      ];
    case PixelFormat.ABGR:
    case PixelFormat.BGRA:
      return [{ offset: 0, stride: width * 4, width, height, texel: 4 }];
    default:
      return null;
  }
}

function pictureBytes(planes) {
  const last = planes[planes.length - 1];
  return last.offset + last.stride * last.height;
}

// The frame a record at `at` of `view` describes, its pixels a view into `buffer`; null when the record does not
// fit its block (pixels outside it, a size the pixels cannot hold, no picture yet).
function frameAt(view, at, format, buffer, base, length) {
  if (at + 20 > view.byteLength) return null;
  const end = view.getUint32(at + kRecord.end, true);
  const start = view.getUint32(at + kRecord.start, true);
  const width = view.getUint32(at + kRecord.width, true);
  const height = view.getUint32(at + kRecord.height, true);
  if (width === 0 || height === 0 || width > kMaxSide || height > kMaxSide) return null;
  if (start > end || end > length) return null;
  const planes = planesOf(format, width, height);
  if (!planes) return null;
  const bytes = pictureBytes(planes);
  if (bytes > end - start) return null;
  return {
    format, width, height, planes,
    frameNumber: view.getUint32(at + kRecord.number, true) & 0xffff,
    pixels: new Uint8Array(buffer, base + start, bytes),
  };
}

// A pooled block (an ArrayBuffer, or `length` bytes of it from `offset`): its frame, or null.
export function readPooledBlock(buffer, offset = 0, length = buffer.byteLength - offset) {
  if (offset < 0 || length < kPooled.size || offset + length > buffer.byteLength) return null;
  const view = new DataView(buffer, offset, length);
  if (view.getUint32(kPooled.version, true) !== 1) return null;
  return frameAt(view, kPooled.record, view.getUint32(kPooled.format, true), buffer, offset, length);
}

// A front/back pair: the newest whole frame is in the block the selector does not name for the next write
// (1: the first block is written next).
export function readFrontBack(first, second) {
  if (!first || first.byteLength < kFront.size) return null;
  const head = new DataView(first);
  if (head.getUint32(kFront.version, true) !== 1) return null;
  const format = head.getUint32(kFront.format, true);
  if (head.getUint32(kFront.selector, true) === 0) return frameAt(head, kFront.record, format, first, 0, first.byteLength);
  if (!second || second.byteLength < kBackSize) return null;
  return frameAt(new DataView(second), 0, format, second, 0, second.byteLength);
}

// ---- drawing ----

const kVertex = `
attribute vec2 corner;
varying vec2 at;
void main() {
  at = vec2((corner.x + 1.0) / 2.0, (1.0 - corner.y) / 2.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

// A texel of a plane as the mean of four samples around the pixel's centre, `spread` apart: a picture drawn smaller
// than it is takes in the source texels the pixel covers (each sample filters a 2 x 2 block) instead of skipping
// most of them.
const kPick = `
uniform vec2 spread;
vec4 pick(sampler2D plane) {
  return 0.25 * (texture2D(plane, at - spread) + texture2D(plane, at + spread)
    + texture2D(plane, at + vec2(spread.x, -spread.y)) + texture2D(plane, at + vec2(-spread.x, spread.y)));
}`;

// BT.601 limited range, as the video layer's encoders and decoders use it.
const kYuv = `
  y = 1.1643 * (y - 0.0625);
  u = u - 0.5;
  v = v - 0.5;
  gl_FragColor = vec4(y + 1.5958 * v, y - 0.39173 * u - 0.8129 * v, y + 2.017 * u, 1.0);`;

const kFragments = {
  [PixelFormat.I420]: `precision mediump float;
varying vec2 at;
uniform sampler2D plane0, plane1, plane2;${kPick}
void main() {
  float y = pick(plane0).r, u = pick(plane1).r, v = pick(plane2).r;${kYuv}
}`,
  [PixelFormat.NV12]: `precision mediump float;
varying vec2 at;
uniform sampler2D plane0, plane1;${kPick}
void main() {
  vec4 uv = pick(plane1);
  float y = pick(plane0).r, u = uv.r, v = uv.a;${kYuv}
}`,
  // The bytes of a BGRA texel arrive as r=B, g=G, b=R, a=A; those of ABGR as r=A, g=B, b=G, a=R.
  [PixelFormat.BGRA]: `precision mediump float;
varying vec2 at;
uniform sampler2D plane0;${kPick}
void main() { gl_FragColor = vec4(pick(plane0).bgr, 1.0); }`,
  [PixelFormat.ABGR]: `precision mediump float;
varying vec2 at;
uniform sampler2D plane0;${kPick}
void main() { gl_FragColor = vec4(pick(plane0).abg, 1.0); }`,
};

// Draws frames into a canvas's WebGL context, one program per pixel format made when first needed.
export class FrameDrawer {
  constructor(canvas) {
    this.canvas = canvas;
    this.gl = canvas.getContext('webgl', { alpha: false, antialias: false, preserveDrawingBuffer: false });
    this.programs = new Map();
    this.textures = [];
    if (!this.gl) return;
    const gl = this.gl;
    this.corners = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, this.corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    for (let i = 0; i < 3; i += 1) {
      const texture = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, texture);
      for (const [name, value] of [['TEXTURE_MIN_FILTER', gl.LINEAR], ['TEXTURE_MAG_FILTER', gl.LINEAR],
        ['TEXTURE_WRAP_S', gl.CLAMP_TO_EDGE], ['TEXTURE_WRAP_T', gl.CLAMP_TO_EDGE]]) {
        gl.texParameteri(gl.TEXTURE_2D, gl[name], value);
      }
      this.textures.push(texture);
    }
  }

  get available() {
    return Boolean(this.gl);
  }

  program(format) {
    if (this.programs.has(format)) return this.programs.get(format);
    const gl = this.gl;
    const shader = (kind, source) => {
      const s = gl.createShader(kind);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
    };
    const vertex = shader(gl.VERTEX_SHADER, kVertex);
    const fragment = shader(gl.FRAGMENT_SHADER, kFragments[format]);
    let program = null;
    if (vertex && fragment) {
      program = gl.createProgram();
      gl.attachShader(program, vertex);
      gl.attachShader(program, fragment);
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) program = null;
    }
    this.programs.set(format, program);
    return program;
  }

  // Draws a black picture in the format most streams arrive in, before the first frame comes: the graphics
  // stack makes a program's code at its first draw (with a software renderer a few hundred milliseconds),
  // which the first picture of a stream would otherwise wait for.
  prepare() {
    const planes = planesOf(PixelFormat.I420, 2, 2);
    const pixels = new Uint8Array(pictureBytes(planes)).fill(128);
    pixels.fill(16, 0, 4);   // limited-range black
    return this.draw({ format: PixelFormat.I420, width: 2, height: 2, planes, frameNumber: 0, pixels });
  }

  // The drawing size of a frame: the frame's own, or less where the canvas is shown smaller (in device pixels),
  // at the frame's shape. Every pixel drawn is converted, kept and composited again each frame, so a 1080p
  // picture in a 480 px view is drawn at the view's size.
  sizeFor(frame) {
    const ratio = globalThis.devicePixelRatio || 1;
    const shownWidth = (this.canvas.clientWidth || 0) * ratio;
    const shownHeight = (this.canvas.clientHeight || 0) * ratio;
    if (shownWidth <= 0 || shownHeight <= 0) return [frame.width, frame.height];
    const scale = Math.min(1, shownWidth / frame.width, shownHeight / frame.height);
    return [Math.max(1, Math.round(frame.width * scale)), Math.max(1, Math.round(frame.height * scale))];
  }

  // Draws one frame (of readPooledBlock or readFrontBack); answers whether it was drawn. The pixels are read
  // during the call only: the caller may give the block back once it returns.
  draw(frame) {
    const gl = this.gl;
    if (!gl || !frame || !(frame.format in kFragments)) return false;
    const program = this.program(frame.format);
    if (!program) return false;
    const [width, height] = this.sizeFor(frame);
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    gl.viewport(0, 0, width, height);
    gl.useProgram(program);
    // A quarter of a drawn pixel to each side, in the texture's coordinates; none at the frame's own size,
    // which would only blur it.
    const reduced = width < frame.width || height < frame.height;
    gl.uniform2f(gl.getUniformLocation(program, 'spread'), reduced ? 0.25 / width : 0, reduced ? 0.25 / height : 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const kinds = { 1: gl.LUMINANCE, 2: gl.LUMINANCE_ALPHA, 4: gl.RGBA };
    frame.planes.forEach((plane, i) => {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, this.textures[i]);
      const kind = kinds[plane.texel];
      const texels = frame.pixels.subarray(plane.offset, plane.offset + plane.stride * plane.height);
      gl.texImage2D(gl.TEXTURE_2D, 0, kind, plane.width, plane.height, 0, kind, gl.UNSIGNED_BYTE, texels);
      gl.uniform1i(gl.getUniformLocation(program, `plane${i}`), i);
    });
    const corner = gl.getAttribLocation(program, 'corner');
    gl.bindBuffer(gl.ARRAY_BUFFER, this.corners);
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    return true;
  }
}

// ---- the stream view's pictures ----

// Moves one watched session's pictures from the web process's `vlclient_frames` into a drawer, one tick per
// animation frame: a pooled frame is drawn and then handed back (also one that cannot be read, so the pool is
// never held up); a front/back pair is drawn again only when its frame number changed.
export class FramePump {
  constructor(frames, sessionId, drawer) {
    this.frames = frames;
    this.sessionId = sessionId;
    this.drawer = drawer;
    this.shownPair = null;   // frame number of the pair's picture last drawn
    this.subscribed = false;
    try {
      this.subscribed = frames.subscribe(sessionId) === true;
    } catch (error) {
      this.subscribed = false;
    }
  }

  // Answers whether a picture was drawn.
  tick() {
    if (!this.subscribed) return false;
    let handed;
    try {
      handed = this.frames.frame(this.sessionId);
    } catch (error) {
      return false;
    }
    if (!handed || !(handed.block instanceof ArrayBuffer)) return false;
    if (handed.second instanceof ArrayBuffer) {
      const frame = readFrontBack(handed.block, handed.second);
      if (!frame || frame.frameNumber === this.shownPair) return false;
      this.shownPair = frame.frameNumber;
      return this.drawer.draw(frame);
    }
    const frame = readPooledBlock(handed.block);
    const drawn = frame ? this.drawer.draw(frame) : false;
    this.frames.drawn(this.sessionId);
    return drawn;
  }

  stop() {
    if (!this.subscribed) return;
    this.subscribed = false;
    try {
      this.frames.unsubscribe(this.sessionId);
    } catch (error) {
      // The web process's object went with its page.
    }
  }
}

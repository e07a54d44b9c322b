// node scripts/render-glb.mjs IN.glb OUT.png [width height [azimuth elevation]]
//
// A small headless software rasteriser for the .glb files tgc-inspect
// writes: it walks the default scene (node matrices and TRS), draws every
// TRIANGLES primitive with a depth buffer and simple diffuse light (back
// faces darker, so holes show), then every LINES primitive in its
// material's base colour, three pixels wide, slightly in front of the
// surfaces. An orthographic camera looks at the whole model from the front
// and to the right, above; the picture is rendered at twice the size and
// scaled down. Needs nothing but node.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const [input, output, w = '960', h = '720', az = '35', el = '20'] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node scripts/render-glb.mjs IN.glb OUT.png [width height [azimuth elevation]]');
  process.exit(2);
}
const W = Number(w), H = Number(h), S = 2, WS = W * S, HS = H * S;

// ---- the GLB container
const file = readFileSync(input);
const jsonLength = file.readUInt32LE(12);
const gltf = JSON.parse(file.subarray(20, 20 + jsonLength).toString('utf8'));
let bin = null;
if (20 + jsonLength < file.length) {
  const at = 20 + jsonLength;
  bin = file.subarray(at + 8, at + 8 + file.readUInt32LE(at));
}
function accessor(index) {
  const a = gltf.accessors[index], v = gltf.bufferViews[a.bufferView];
  const n = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[a.type];
  const offset = bin.byteOffset + (v.byteOffset ?? 0) + (a.byteOffset ?? 0);
  const kind = { 5126: Float32Array, 5125: Uint32Array, 5123: Uint16Array, 5121: Uint8Array }[a.componentType];
  return { n, data: new kind(bin.buffer.slice(offset, offset + a.count * n * kind.BYTES_PER_ELEMENT)) };
}

// ---- matrices (column-major, as glTF)
const mul = (a, b) => {
  const r = new Array(16).fill(0);
  for (let c = 0; c < 4; ++c) for (let row = 0; row < 4; ++row)
    for (let k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
};
function local(node) {
  if (node.matrix) return node.matrix;
  const [x, y, z, w0] = node.rotation ?? [0, 0, 0, 1], t = node.translation ?? [0, 0, 0], s = node.scale ?? [1, 1, 1];
  const r = [1 - 2 * (y * y + z * z), 2 * (x * y + z * w0), 2 * (x * z - y * w0), 0,
             2 * (x * y - z * w0), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w0), 0,
             2 * (x * z + y * w0), 2 * (y * z - x * w0), 1 - 2 * (x * x + y * y), 0, 0, 0, 0, 1];
  for (let c = 0; c < 3; ++c) for (let row = 0; row < 3; ++row) r[c * 4 + row] *= s[c];
  r[12] = t[0], r[13] = t[1], r[14] = t[2];
  return r;
}
const apply = (m, p, w1 = 1) => [m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12] * w1,
                                  m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13] * w1,
                                  m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14] * w1];

// ---- collect world-space triangles and segments
const triangles = [], segments = [];
function walk(index, parent) {
  const node = gltf.nodes[index], m = mul(parent, local(node));
  if (node.mesh !== undefined) {
    for (const p of gltf.meshes[node.mesh].primitives) {
      const pos = accessor(p.attributes.POSITION).data;
      const colour = gltf.materials?.[p.material]?.pbrMetallicRoughness?.baseColorFactor ?? [0.6, 0.6, 0.6, 1];
      const point = (i) => apply(m, [pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]]);
      const count = pos.length / 3;
      const idx = p.indices !== undefined ? accessor(p.indices).data : Array.from({ length: count }, (_, i) => i);
      if ((p.mode ?? 4) === 4)
        for (let i = 0; i + 2 < idx.length; i += 3) triangles.push([point(idx[i]), point(idx[i + 1]), point(idx[i + 2]), colour]);
      else if (p.mode === 1)
        for (let i = 0; i + 1 < idx.length; i += 2) segments.push([point(idx[i]), point(idx[i + 1]), colour]);
    }
  }
  for (const c of node.children ?? []) walk(c, m);
}
const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
for (const n of gltf.scenes[gltf.scene ?? 0].nodes) walk(n, identity);

// ---- camera: orthographic, looking at the model's box
const a = (Number(az) * Math.PI) / 180, e = (Number(el) * Math.PI) / 180;
const forward = [-Math.sin(a) * Math.cos(e), -Math.sin(e), -Math.cos(a) * Math.cos(e)];   // from the viewer into the scene
const right = [Math.cos(a), 0, -Math.sin(a)];
const up = [right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
            right[0] * forward[1] - right[1] * forward[0]];
const dot = (p, q) => p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
const all = [...triangles.flatMap((t) => t.slice(0, 3)), ...segments.flatMap((s) => s.slice(0, 2))];
let lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
for (const p of all) {
  const q = [dot(p, right), dot(p, up), dot(p, forward)];
  for (let k = 0; k < 3; ++k) lo[k] = Math.min(lo[k], q[k]), hi[k] = Math.max(hi[k], q[k]);
}
if (!all.length) lo = [-1, -1, -1], hi = [1, 1, 1];
const scale = 0.9 * Math.min(WS / (hi[0] - lo[0] || 1), HS / (hi[1] - lo[1] || 1));
const cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2;
const project = (p) => [WS / 2 + (dot(p, right) - cx) * scale, HS / 2 - (dot(p, up) - cy) * scale, dot(p, forward)];
const bias = 0.004 * (hi[2] - lo[2] || 1);

// ---- raster
const colour = new Float32Array(WS * HS * 3), depth = new Float32Array(WS * HS).fill(Infinity);
for (let y = 0; y < HS; ++y) for (let x = 0; x < WS; ++x) {
  const t = y / HS, i = 3 * (y * WS + x);
  colour[i] = 0.93 - 0.12 * t, colour[i + 1] = 0.94 - 0.12 * t, colour[i + 2] = 0.96 - 0.1 * t;
}
// Light from behind the viewer, above.
const light = (() => {
  const l = [0, 1, 2].map((k) => -forward[k] + 0.7 * up[k]), n = Math.hypot(...l);
  return l.map((v) => v / n);
})();
for (const [p0, p1, p2, c] of triangles) {
  const u = [p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]], v = [p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]];
  let nrm = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const len = Math.hypot(...nrm);
  if (!(len > 0)) continue;
  nrm = nrm.map((x) => x / len);
  const back = dot(nrm, forward) > 0;
  if (back) nrm = nrm.map((x) => -x);
  const shade = (back ? 0.45 : 1) * (0.35 + 0.65 * Math.max(0, dot(nrm, light)));
  const q = [project(p0), project(p1), project(p2)];
  const area = (q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) - (q[1][1] - q[0][1]) * (q[2][0] - q[0][0]);
  if (area === 0) continue;
  const x0 = Math.max(0, Math.floor(Math.min(q[0][0], q[1][0], q[2][0]))), x1 = Math.min(WS - 1, Math.ceil(Math.max(q[0][0], q[1][0], q[2][0])));
  const y0 = Math.max(0, Math.floor(Math.min(q[0][1], q[1][1], q[2][1]))), y1 = Math.min(HS - 1, Math.ceil(Math.max(q[0][1], q[1][1], q[2][1])));
  for (let y = y0; y <= y1; ++y) for (let x = x0; x <= x1; ++x) {
    const px = x + 0.5, py = y + 0.5;
    const w0 = ((q[1][0] - px) * (q[2][1] - py) - (q[1][1] - py) * (q[2][0] - px)) / area;
    const w1 = ((q[2][0] - px) * (q[0][1] - py) - (q[2][1] - py) * (q[0][0] - px)) / area;
    const w2 = 1 - w0 - w1;
    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
    const z = w0 * q[0][2] + w1 * q[1][2] + w2 * q[2][2], k = y * WS + x;
    if (z >= depth[k]) continue;
    depth[k] = z;
    colour[3 * k] = c[0] * shade, colour[3 * k + 1] = c[1] * shade, colour[3 * k + 2] = c[2] * shade;
  }
}
const radius = 1.5 * S;
for (const [p0, p1, c] of segments) {
  const q0 = project(p0), q1 = project(p1);
  const steps = Math.max(1, Math.ceil(Math.hypot(q1[0] - q0[0], q1[1] - q0[1])));
  for (let s = 0; s <= steps; ++s) {
    const t = s / steps, x = q0[0] + t * (q1[0] - q0[0]), y = q0[1] + t * (q1[1] - q0[1]), z = q0[2] + t * (q1[2] - q0[2]) - bias;
    for (let yy = Math.floor(y - radius); yy <= Math.ceil(y + radius); ++yy) for (let xx = Math.floor(x - radius); xx <= Math.ceil(x + radius); ++xx) {
      if (xx < 0 || yy < 0 || xx >= WS || yy >= HS || Math.hypot(xx + 0.5 - x, yy + 0.5 - y) > radius) continue;
      const k = yy * WS + xx;
      if (z > depth[k]) continue;
      colour[3 * k] = c[0], colour[3 * k + 1] = c[1], colour[3 * k + 2] = c[2];
    }
  }
}

// ---- down-sample and write the PNG
const rows = Buffer.alloc(H * (1 + 3 * W));
for (let y = 0; y < H; ++y) {
  rows[y * (1 + 3 * W)] = 0;
  for (let x = 0; x < W; ++x) for (let ch = 0; ch < 3; ++ch) {
    let sum = 0;
    for (let dy = 0; dy < S; ++dy) for (let dx = 0; dx < S; ++dx) sum += colour[3 * ((y * S + dy) * WS + x * S + dx) + ch];
    rows[y * (1 + 3 * W) + 1 + 3 * x + ch] = Math.max(0, Math.min(255, Math.round((255 * sum) / (S * S))));
  }
}
const crcTable = Array.from({ length: 256 }, (_, n) => { let c = n; for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1; return c >>> 0; });
const crc32 = (buf) => { let c = 0xFFFFFFFF; for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return (c ^ 0xFFFFFFFF) >>> 0; };
const chunk = (type, data) => {
  const head = Buffer.alloc(8); head.writeUInt32BE(data.length, 0); head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4); tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
};
const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(W, 0); ihdr.writeUInt32BE(H, 4); ihdr[8] = 8; ihdr[9] = 2;
writeFileSync(output, Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]), chunk('IHDR', ihdr),
                                     chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]));
console.log(`${output}: ${triangles.length} triangles, ${segments.length} segments`);

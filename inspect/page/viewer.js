// The viewer of tgc-inspect --html: the document's glTF export (embedded in
// the page as base64, its images in its buffer), its parts, layers and views,
// the state in the address (#view=front&layers=faces,textures,open&part=3).
// Nothing is fetched from outside the page.
import {
  AmbientLight, BackSide, Box3, Color, DataTexture, DirectionalLight, FrontSide, LineBasicMaterial, Mesh,
  MeshLambertMaterial, NearestFilter, PerspectiveCamera, RepeatWrapping, RGBAFormat, Scene, SRGBColorSpace,
  TextureLoader, Vector2, Vector3, WebGLRenderer,
} from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { LineSegments2 } from 'three/examples/jsm/lines/LineSegments2.js';
import { LineSegmentsGeometry } from 'three/examples/jsm/lines/LineSegmentsGeometry.js';
import { LineMaterial } from 'three/examples/jsm/lines/LineMaterial.js';

const LAYERS = ['faces', 'textures', 'open', 'nonmanifold', 'hinge'];
const VIEWS = {
  front: new Vector3(0, 0, 1),
  side: new Vector3(1, 0, 0),
  top: new Vector3(0, 1, 0),
  'three-quarter': new Vector3(1, 0.75, 1).normalize(),
};
// Line materials of the export, by name, and the layer each one is.
const LINE_LAYERS = { 'open edges': 'open', 'non-manifold edges': 'nonmanifold', 'hinge axis': 'hinge' };
const LINE_COLOURS = { open: 0xff2020, nonmanifold: 0xff9900, hinge: 0x2a8cff };

const info = JSON.parse(document.getElementById('tgc-info').textContent);
// The textures layer is on at first when any image is on the page.
const TEXTURES_FOUND = info.textures.filter((t) => t.state === 'found').length;
const DEFAULT_LAYERS = TEXTURES_FOUND > 0 ? ['faces', 'textures', 'open', 'nonmanifold'] : ['faces', 'open', 'nonmanifold'];
// A texture that is not on the page: missing, unreadable (not "not looked up").
const absent = (t) => t.state === 'missing' || t.state === 'unreadable';
const state = { view: 'three-quarter', layers: new Set(DEFAULT_LAYERS), part: -1 };
let renderer, scene, camera, controls, light;
let parts = [];
let sceneRadius = 1;   // half the diagonal of the whole model's box   // per geometry: { object, layers: { faces: [], open: [], ... } }
const lineMaterials = {};

function fail(message) {
  document.getElementById('message').textContent = message;
  document.body.dataset.error = message;
  console.error(message);
}

function readHash() {
  const params = new URLSearchParams(location.hash.replace(/^#/, ''));
  state.view = VIEWS[params.get('view')] ? params.get('view') : 'three-quarter';
  state.layers = new Set(params.has('layers')
    ? params.get('layers').split(',').filter((l) => LAYERS.includes(l)) : DEFAULT_LAYERS);
  const part = params.has('part') ? Number(params.get('part')) : -1;
  state.part = Number.isInteger(part) && part >= 0 && part < info.parts.length ? part : -1;
}

function writeHash() {
  let hash = `view=${state.view}&layers=${LAYERS.filter((l) => state.layers.has(l)).join(',')}`;
  if (state.part >= 0) hash += `&part=${state.part}`;
  history.replaceState(null, '', `#${hash}`);
}

// The glTF binary: base64 in one or more script elements (a large model is
// split, so that no text comes near the browser's longest string).
async function modelBytes() {
  const pieces = [];
  for (const element of document.querySelectorAll('script.tgc-model')) {
    const text = element.textContent.trim();
    if (Uint8Array.fromBase64) {
      pieces.push(Uint8Array.fromBase64(text));
    } else {
      const response = await fetch(`data:application/octet-stream;base64,${text}`);
      pieces.push(new Uint8Array(await response.arrayBuffer()));
    }
    element.textContent = '';
  }
  if (pieces.length === 1) return pieces[0].buffer;
  const bytes = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes.buffer;
}

// The side panel: totals, layer counts, parts (problems first), materials.
function buildPanel() {
  document.getElementById('totals').textContent = info.totals;
  document.getElementById('version').textContent = info.version;
  const counts = {
    faces: info.triangles, textures: `${TEXTURES_FOUND} of ${info.textures.length}`, open: info.open,
    nonmanifold: info.nonmanifold, hinge: info.hinges,
  };
  for (const layer of LAYERS) {
    document.querySelector(`[data-count="${layer}"]`).textContent = `(${counts[layer]})`;
    const box = document.querySelector(`[data-layer="${layer}"]`);
    box.addEventListener('change', () => {
      if (box.checked) state.layers.add(layer); else state.layers.delete(layer);
      apply(false);
    });
  }
  const list = document.getElementById('parts');
  const order = info.parts.map((p, i) => i);
  const problems = (p) => p.open + p.nonmanifold;
  order.sort((a, b) => (problems(info.parts[b]) > 0) - (problems(info.parts[a]) > 0) ||
    problems(info.parts[b]) - problems(info.parts[a]) || a - b);
  for (const i of order) {
    const p = info.parts[i];
    const li = document.createElement('li');
    li.dataset.part = String(i);
    const name = document.createElement('span');
    name.className = 'pname';
    name.textContent = p.name === '' ? `(part ${i})` : p.name;
    const stats = document.createElement('span');
    stats.className = 'stats';
    const add = (text, cls) => {
      const s = document.createElement('span');
      s.textContent = text;
      if (cls) s.className = cls;
      stats.append(s);
    };
    add(`#${i} · ${p.triangles} triangles`);
    if (p.open) add(` · ${p.open} open`, 'bad');
    if (p.nonmanifold) add(` · ${p.nonmanifold} non-manifold`, 'warn');
    if (p.hinge) add(' · hinge');
    const missing = p.textures.filter((t) => absent(info.textures[t]));
    if (missing.length) {
      add(` · texture ${missing.map((t) => info.textures[t].state).includes('missing') ? 'missing' : 'unreadable'}`,
          'bad');
      li.dataset.texture = 'absent';
    }
    li.append(name, stats);
    li.title = p.name;
    li.addEventListener('click', () => {
      state.part = state.part === i ? -1 : i;
      apply(true);
    });
    list.append(li);
  }
  document.getElementById('all').addEventListener('click', () => {
    state.part = -1;
    apply(true);
  });
  const filter = document.getElementById('filter');
  filter.addEventListener('input', () => {
    const text = filter.value.toLowerCase();
    for (const li of list.children) {
      const p = info.parts[Number(li.dataset.part)];
      li.classList.toggle('hidden', text !== '' && !p.name.toLowerCase().includes(text) && li.dataset.part !== text);
    }
  });
  buildTextures();
  const materials = document.getElementById('materials');
  for (const m of info.materials) {
    const li = document.createElement('li');
    li.textContent = m.name;
    for (const t of m.textures) {
      const tex = document.createElement('span');
      tex.className = 'tex';
      const found = t.texture >= 0 ? info.textures[t.texture].state : '';
      tex.textContent = `${t.channel || 'texture'}: ${t.name}${found && found !== 'found' ? ` (${found})` : ''}`;
      li.append(tex);
    }
    if (m.textures.length === 0) {
      const tex = document.createElement('span');
      tex.className = 'tex';
      tex.textContent = 'no texture';
      li.append(tex);
    }
    materials.append(li);
  }
  for (const button of document.querySelectorAll('[data-view]')) {
    button.addEventListener('click', () => {
      state.view = button.dataset.view;
      apply(true);
    });
  }
  document.getElementById('fit').addEventListener('click', () => {
    frame();
    render();
  });
}

// Every texture the document names: found (its size, and the size shown when
// it was scaled down for the page), missing or unreadable, and its source.
function buildTextures() {
  const note = document.getElementById('texturenote');
  if (info.textures.length === 0) note.textContent = 'the document names no texture';
  else if (!info.textureslookedup) note.textContent = 'not looked up: tgc-inspect --html OUT DOC --textures DIR';
  else note.textContent = `${TEXTURES_FOUND} of ${info.textures.length} found`;
  const list = document.getElementById('textures');
  info.textures.forEach((t, i) => {
    const li = document.createElement('li');
    li.dataset.texture = String(i);
    li.dataset.state = t.state;
    li.textContent = t.name;
    const line = document.createElement('span');
    line.className = 'tstate';
    let text = t.state;
    if (t.state === 'found') {
      text += ` · ${t.width} × ${t.height} ${t.format}`;
      if (t.shown) text += ` · scaled to ${t.shown[0]} × ${t.shown[1]} on this page`;
    }
    if (t.source) text += ` · ${t.state === 'missing' ? 'looked for ' : ''}${t.source}`;
    if (t.lettercase) text += ' (letter case differs)';
    if (t.reason) text += `: ${t.reason}`;
    line.textContent = text;
    li.append(line);
    list.append(li);
  });
}

// The sign of an image that is not on the page: a magenta-and-black checker,
// four squares a side per unit of texture space.
function checkerMaterial() {
  const pixels = new Uint8Array([255, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255, 255]);
  const texture = new DataTexture(pixels, 2, 2, RGBAFormat);
  texture.colorSpace = SRGBColorSpace;
  texture.magFilter = texture.minFilter = NearestFilter;
  texture.wrapS = texture.wrapT = RepeatWrapping;
  texture.repeat.set(4, 4);
  texture.needsUpdate = true;
  return faceMaterial(texture);
}

function faceMaterial(map) {
  return new MeshLambertMaterial({
    color: map ? 0xffffff : 0xa0a0a0, map, side: FrontSide, polygonOffset: true, polygonOffsetFactor: 1,
    polygonOffsetUnits: 1,
  });
}

function lineMaterial(layer) {
  if (!lineMaterials[layer]) {
    lineMaterials[layer] = new LineMaterial({ color: LINE_COLOURS[layer], linewidth: layer === 'hinge' ? 2 : 2.5 });
  }
  return lineMaterials[layer];
}

// The loaded scene's parts: faces get a grey front (or, on the textures
// layer, their image, or the checker where it is not on the page) and a
// coloured back, lines their layer's colour and a width in pixels.
function prepare(gltf) {
  const root = gltf.scene.children[0];
  const front = faceMaterial(null);
  let checker = null;
  const textured = new Map();   // loaded map -> its material
  const hidden = new LineBasicMaterial({ visible: false });
  const back = new MeshLambertMaterial({
    color: 0xb060c8, side: BackSide, polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
  });
  parts = info.parts.map((p, i) => {
    const object = root.children[i];
    const part = { object, layers: { faces: [], open: [], nonmanifold: [], hinge: [] } };
    const found = [];
    object.traverse((o) => found.push(o));
    for (const o of found) {
      if (o.isMesh) {
        // Faces with texture coordinates whose material draws a texture.
        const material = info.materials.find((m) => m.id === o.material.userData.id);
        const drawn = material && o.geometry.getAttribute('uv') ? material.drawn : -1;
        if (drawn >= 0) {
          const map = info.textures[drawn].state === 'found' ? o.material.map : null;
          if (map && !textured.has(map)) textured.set(map, faceMaterial(map));
          if (!map && !checker) checker = checkerMaterial();
          o.userData.textured = map ? textured.get(map) : checker;
        }
        o.material = front;
        o.userData.front = front;
        const b = new Mesh(o.geometry, back);
        o.add(b);
        part.layers.faces.push(o);
      } else if (o.isLineSegments) {
        const layer = LINE_LAYERS[o.material.name];
        if (!layer) continue;
        // Drawn as lines a few pixels wide, in place of the loader's.
        const fat = new LineSegments2(new LineSegmentsGeometry().fromLineSegments(o), lineMaterial(layer));
        o.material = hidden;
        o.add(fat);
        part.layers[layer].push(fat);
      }
    }
    return part;
  });
  scene.add(gltf.scene);
  const all = new Box3().setFromObject(gltf.scene);
  if (!all.isEmpty()) sceneRadius = all.getSize(new Vector3()).length() / 2;
}

// The part's objects, or every part's, that show the faces; their bounds.
function bounds() {
  const box = new Box3();
  const shown = state.part >= 0 ? [parts[state.part]] : parts;
  for (const p of shown) {
    for (const layer of ['faces', 'open', 'nonmanifold']) {
      for (const o of p.layers[layer]) box.expandByObject(o);
    }
  }
  if (box.isEmpty()) box.set(new Vector3(-1, -1, -1), new Vector3(1, 1, 1));
  return box;
}

// The camera along the view's direction, as close as it can be with every
// corner of the shown parts' box inside the picture.
function frame() {
  const box = bounds();
  const centre = box.getCenter(new Vector3());
  const back = VIEWS[state.view].clone();
  const up = state.view === 'top' ? new Vector3(0, 0, -1) : new Vector3(0, 1, 0);
  const right = new Vector3().crossVectors(up, back).normalize();
  up.crossVectors(back, right).normalize();
  const tanV = Math.tan((camera.fov * Math.PI) / 360), tanH = tanV * camera.aspect;
  let distance = 0, depth = 0;
  for (let i = 0; i < 8; ++i) {
    const corner = new Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                               i & 4 ? box.max.z : box.min.z).sub(centre);
    const z = corner.dot(back);
    distance = Math.max(distance, z + Math.abs(corner.dot(right)) / tanH, z + Math.abs(corner.dot(up)) / tanV);
    depth = Math.max(depth, corner.length());
  }
  distance = Math.max(distance * 1.08, 1e-3);
  camera.up.copy(up);
  camera.position.copy(centre).addScaledVector(back, distance);
  // Room to zoom out, and nothing of the model cut off behind the part.
  camera.near = distance / 500;
  camera.far = 20 * (distance + depth + sceneRadius);
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
}

// The state onto the scene and the panel; reframes when asked.
function apply(reframe) {
  const textures = state.layers.has('textures');
  parts.forEach((p, i) => {
    p.object.visible = state.part < 0 || state.part === i;
    for (const layer of LAYERS) {
      for (const o of p.layers[layer] || []) o.visible = state.layers.has(layer);
    }
    for (const o of p.layers.faces) o.material = textures && o.userData.textured ? o.userData.textured : o.userData.front;
  });
  for (const layer of LAYERS) document.querySelector(`[data-layer="${layer}"]`).checked = state.layers.has(layer);
  for (const li of document.getElementById('parts').children) {
    const selected = Number(li.dataset.part) === state.part;
    if (selected && !li.classList.contains('selected')) li.scrollIntoView({ block: 'nearest' });
    li.classList.toggle('selected', selected);
  }
  for (const b of document.querySelectorAll('[data-view]')) b.classList.toggle('on', b.dataset.view === state.view);
  writeHash();
  if (reframe) frame();
  render();
}

function resize() {
  const view = document.getElementById('view');
  const width = Math.max(view.clientWidth, 1), height = Math.max(view.clientHeight, 1);
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
  const resolution = new Vector2(width, height);
  for (const m of Object.values(lineMaterials)) m.resolution.copy(resolution);
}

function draw() {
  light.position.copy(camera.position);
  light.target.position.copy(controls.target);
  renderer.render(scene, camera);
}

// A frame at the next opportunity (one for any number of changes).
let pending = false;
function render() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    draw();
  });
}

async function main() {
  readHash();
  buildPanel();
  const view = document.getElementById('view');
  renderer = new WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  view.prepend(renderer.domElement);
  scene = new Scene();
  scene.background = new Color(0x1b1e22);
  scene.add(new AmbientLight(0xffffff, 0.9));
  light = new DirectionalLight(0xffffff, 1.6);
  scene.add(light, light.target);
  camera = new PerspectiveCamera(35, 1, 0.01, 1000);
  controls = new OrbitControls(camera, renderer.domElement);
  controls.screenSpacePanning = true;
  controls.addEventListener('change', render);
  // Images embedded in the model are loaded; one named by URI (a texture
  // not found) is never read: nothing beside the page is. They load as
  // image elements, not image bitmaps: the page is ready only once they
  // are there, also for a browser whose clock is virtual (a headless one
  // taking a screenshot), which waits for loads but not for the decoding
  // of bitmaps on other threads.
  const loader = new GLTFLoader();
  const images = new TextureLoader();
  loader.register((parser) => ({
    name: 'tgc_embedded_textures_only',
    loadTexture: (index) => {
      const source = parser.json.textures[index].source;
      if (parser.json.images[source].bufferView === undefined) return Promise.resolve(null);
      return parser.loadTextureImage(index, source, images);
    },
  }));
  const gltf = await loader.parseAsync(await modelBytes(), '');
  prepare(gltf);
  resize();
  new ResizeObserver(() => { resize(); render(); }).observe(view);
  window.addEventListener('hashchange', () => { readHash(); apply(true); });
  apply(true);
  // The first frame is drawn at once (not at the next animation frame, which
  // a browser without a screen may put off): then the page is ready.
  draw();
  document.body.dataset.ready = '1';
}

window.addEventListener('error', (e) => fail(`error: ${e.message}`));
main().catch((e) => fail(`the model could not be shown: ${e && e.message ? e.message : e}`));

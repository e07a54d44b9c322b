// node validate.mjs FILE.glb...
// Validates each file with the Khronos glTF validator and prints one line per
// file, "FILE: E errors, W warnings, I infos, H hints, M missing images",
// followed by every error and warning. Exit status 1 when any file has an
// error or a warning.
//
// Images are referenced by URI, not embedded: an image file beside the .glb
// is read and validated; one that is not there (the document names texture
// files that travel separately) is counted as missing instead of as an
// error. Every other failure to read counts as an error.
import { readFile } from 'node:fs/promises';
import { dirname, resolve } from 'node:path';
import { validateBytes } from 'gltf-validator';

let failed = false;
for (const path of process.argv.slice(2)) {
  const missing = new Set();
  let report;
  try {
    const bytes = new Uint8Array(await readFile(path));
    report = await validateBytes(bytes, {
      uri: path,
      maxIssues: 0,
      externalResourceFunction: async (uri) => {
        try {
          return new Uint8Array(await readFile(resolve(dirname(path), decodeURIComponent(uri))));
        } catch (e) {
          if (e && e.code === 'ENOENT') missing.add(uri);
          throw e;
        }
      },
    });
  } catch (e) {
    console.log(`${path}: cannot be validated: ${e}`);
    failed = true;
    continue;
  }
  const gltf = JSON.parse(glbjson(await readFile(path)));
  const missingimage = (m) => {
    const at = /^\/images\/(\d+)\/uri$/.exec(m.pointer ?? '');
    return m.code === 'IO_ERROR' && at && missing.has(gltf.images?.[Number(at[1])]?.uri);
  };
  const counted = report.issues.messages.filter((m) => !missingimage(m));
  const count = (s) => counted.filter((m) => m.severity === s).length;
  const errors = count(0), warnings = count(1);
  console.log(`${path}: ${errors} errors, ${warnings} warnings, ${count(2)} infos, ${count(3)} hints, ` +
              `${report.issues.messages.length - counted.length} missing images`);
  for (const m of counted)
    if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer ?? ''}: ${m.message}`);
  if (errors > 0 || warnings > 0 || report.issues.truncated) failed = true;
}
process.exit(failed ? 1 : 0);

// The JSON chunk of a GLB file.
function glbjson(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(12, true);
  return new TextDecoder().decode(bytes.subarray(20, 20 + length));
}

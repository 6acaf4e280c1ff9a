// What the web tests and the benchmark share: where the built files are, the
// emulated unit's module and the stand-in HID device.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = process.env.RX_WEB_DIR || path.join(top, 'build/web');
export const simDir = process.env.RX_WEB_SIM_DIR || path.join(top, 'build/web-sim');
export const fmsDir = process.env.RX_FMS_DIR || path.join(top, 'build/fms');
export const standInPath = path.join(top, 'tests/web/standin.js');
export const kHeaderSize = 76;

export function imageBytes(fileName) {
  return new Uint8Array(fs.readFileSync(path.join(fmsDir, fileName)));
}

// Loads the stand-in (it sets globalThis.RxStandIn) and the emulated unit.
export async function newStandInHid() {
  await import(pathToFileURL(standInPath).href);
  const simFactory = (await import(pathToFileURL(path.join(simDir, 'websim.mjs')).href)).default;
  const loadSim = () => simFactory({ wasmBinary: fs.readFileSync(path.join(simDir, 'websim.wasm')) });
  const { StandInHid, Sim } = globalThis.RxStandIn;
  return new StandInHid(loadSim().then((module) => new Sim(module)));
}

// The page's module under Node: the engine with its WebHID link, no page,
// and its catalogue filled from the built images file unless `images` is false.
export async function loadWebEngine({ images = true } = {}) {
  const { loadEngine } = await import(pathToFileURL(path.join(webDir, 'updater.mjs')).href);
  const engine = await loadEngine({ wasmBinary: fs.readFileSync(path.join(webDir, 'updater.wasm')) });
  if (images) {
    const answer = await engine.loadImages(fs.readFileSync(path.join(webDir, engine.catalogue.imagesFile)));
    if (!answer.loaded) throw new Error(answer.problem);
  }
  return engine;
}

// Finishes the page's folder as an app that installs and works offline:
// writes the web app manifests (one per language, texts from the engine's
// exports), index.html with the build's version in the address of every
// file it names, and the service worker with the list of the page's files,
// each with its SHA-256, and the build's version.
// Run by the web build after every other file of the folder is in place.
//
//   node web/appfiles.mjs FOLDER
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const kWorker = 'sw.js';
const kPage = 'index.html';
const kTemplateLine = "const kBuild = { version: '', files: {} }; // written by web/appfiles.mjs";
// The icons tools/painter draws for the app.
const kIcons = [
  { src: 'icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any' },
  { src: 'icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
  { src: 'icon-maskable-192.png', sizes: '192x192', type: 'image/png', purpose: 'maskable' },
  { src: 'icon-maskable-512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
];
// The manifest of each language, as the page links it (page.js).
export const kManifests = { en: 'manifest.en.webmanifest', 'zh-CN': 'manifest.zh.webmanifest' };

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The page's background colour, from its style sheet: the app's window shows
// it before the page is drawn.
function pageBackground(folder) {
  const css = fs.readFileSync(path.join(folder, 'style.css'), 'utf8');
  const match = /body\s*\{[^}]*background:\s*(#[0-9a-fA-F]{3,6})/.exec(css);
  if (!match) throw new Error('style.css: no background colour on body');
  return match[1];
}

async function writeManifests(folder) {
  const { loadEngine } = await import(pathToFileURL(path.join(folder, 'updater.mjs')).href);
  const engine = await loadEngine({ wasmBinary: fs.readFileSync(path.join(folder, 'updater.wasm')) });
  const colour = pageBackground(folder);
  for (const [lang, file] of Object.entries(kManifests)) {
    const texts = engine.texts(lang === 'en');
    for (const icon of kIcons) {
      if (!fs.existsSync(path.join(folder, icon.src))) throw new Error(`${icon.src} is missing`);
    }
    // Every URL is relative to the manifest, so the folder works under any path.
    const manifest = {
      name: texts.title.trim(),
      short_name: texts.shortName,
      lang,
      dir: 'ltr',
      start_url: './',
      scope: './',
      display: 'standalone',
      background_color: colour,
      theme_color: colour,
      icons: kIcons,
    };
    fs.writeFileSync(path.join(folder, file), `${JSON.stringify(manifest, null, 2)}\n`);
  }
}

// The page's build: its version (from every file of the folder, the page's
// own index.html as the source has it) goes into index.html, which asks for
// each file of its build by an address that carries it (`style.css?v=...`),
// and into the service worker with the list of files and their SHA-256.
function writeWorker(folder) {
  const hashes = () => Object.fromEntries(fs.readdirSync(folder).sort()
    .filter((name) => name !== kWorker && !name.startsWith('.') && fs.statSync(path.join(folder, name)).isFile())
    .map((name) => [name, sha256(fs.readFileSync(path.join(folder, name)))]));
  const page = fs.readFileSync(path.join(here, kPage), 'utf8');
  const version = sha256(JSON.stringify({ ...hashes(), [kPage]: sha256(page) })).slice(0, 16);
  // Every file the page names, but its manifest: an installed app keeps the manifest's address.
  const named = page.replace(/(href|src)="([^"?#/]+)"/g, (whole, attribute, name) =>
    (name.endsWith('.webmanifest') || !fs.existsSync(path.join(folder, name)) ? whole : `${attribute}="${name}?v=${version}"`));
  writeAtomically(folder, kPage, named);
  const template = fs.readFileSync(path.join(here, kWorker), 'utf8');
  if (!template.includes(kTemplateLine)) throw new Error(`${kWorker}: the line for the list is missing`);
  writeAtomically(folder, kWorker, template.replace(kTemplateLine,
    `const kBuild = ${JSON.stringify({ version, files: hashes() }, null, 2)};`));
  return version;
}

function writeAtomically(folder, name, text) {
  fs.writeFileSync(path.join(folder, `${name}.tmp`), text);
  fs.renameSync(path.join(folder, `${name}.tmp`), path.join(folder, name));
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const folder = process.argv[2];
  if (!folder) {
    console.error('usage: node web/appfiles.mjs FOLDER');
    process.exit(2);
  }
  await writeManifests(folder);
  console.log(`appfiles: ${folder}, version ${writeWorker(folder)}`);
}

export { writeWorker };

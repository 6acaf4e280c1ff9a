// Writes the page's images file and the engine's table of it from the
// built-in images (the .dfu files the desktop build makes for resources/):
//  - IMAGES_FILE: the images' bytes one after the other, in file-name order,
//    unchanged;
//  - TABLE: a C++ source with each image's name, size and CRC word (its
//    header's first four bytes) in that order, as builtinimages.h declares,
//    and the images file's name, so that the engine takes the file only
//    whole and exactly as this build wrote it.
//
//   node web/imagesfile.mjs IMAGE_DIR IMAGES_FILE TABLE
import fs from 'node:fs';
import path from 'node:path';

const [imageDir, imagesFile, table] = process.argv.slice(2);
if (!table) {
  console.error('usage: node web/imagesfile.mjs IMAGE_DIR IMAGES_FILE TABLE');
  process.exit(2);
}
// Code-unit order, as the build always listed them (the catalogue orders them itself).
const names = fs.readdirSync(imageDir).filter((name) => /\.dfu$/i.test(name)).sort();
if (names.length === 0) {
  console.error(`imagesfile: no .dfu image in ${imageDir}: build the desktop target firmware_images first`);
  process.exit(1);
}
const images = names.map((name) => ({ name, bytes: fs.readFileSync(path.join(imageDir, name)) }));
const rows = images.map(({ name, bytes }) => {
  if (bytes.length < 4) throw new Error(`${name}: ${bytes.length} bytes, no header`);
  return `    {${JSON.stringify(name)}, ${bytes.length}, 0x${bytes.readUInt32LE(0).toString(16).padStart(8, '0')}u},\n`;
});
const source = `// Made by imagesfile.mjs from ${imageDir}; do not edit.
#include "builtinimages.h"

const char kImagesFileName[] = ${JSON.stringify(path.basename(imagesFile))};
const BuiltInImage kBuiltInImages[] = {
${rows.join('')}};
const int kBuiltInImageCount = ${images.length};
`;
// Each file whole or not at all: a build stopped half-way leaves no half file behind.
const write = (file, data) => {
  fs.writeFileSync(`${file}.tmp`, data);
  fs.renameSync(`${file}.tmp`, file);
};
write(imagesFile, Buffer.concat(images.map(({ bytes }) => bytes)));
write(table, source);

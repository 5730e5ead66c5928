// Lays out the sizes written by brightnook-squarify-bench with d3-hierarchy's
// treemapSquarify.ratio(1), checks the rectangles against ours, then times
// d3 warmed up. Copied next to the node_modules folder that holds d3-hierarchy.
//   node d3-squarify.mjs <values file> <rectangles file> [runs] [warm-up calls]
import { readFileSync } from "node:fs";
import { treemapSquarify } from "d3-hierarchy";

const [valuesPath, rectsPath, runsText = "30", warmText = "10"] = process.argv.slice(2);
const doubles = (path) => {
  const bytes = readFileSync(path);
  return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
};
const values = doubles(valuesPath);
const ours = doubles(rectsPath);

// The nodes as d3's tiling reads them: a packed array of objects with a value.
const children = Array.from(values, (value) => ({ value, x0: 0, y0: 0, x1: 0, y1: 0 }));
let sum = 0;
for (const value of values) sum += value;
const parent = { value: sum, children };
const tile = treemapSquarify.ratio(1);
const layOut = () => tile(parent, 0, 0, 1920, 1080);

layOut();
let worst = 0, worstAt = -1;
for (let i = 0; i < children.length; ++i) {
  const node = children[i];
  const d = Math.max(Math.abs(node.x0 - ours[4 * i]), Math.abs(node.y0 - ours[4 * i + 1]),
                     Math.abs(node.x1 - ours[4 * i + 2]), Math.abs(node.y1 - ours[4 * i + 3]));
  if (!(d <= worst)) { worst = d; worstAt = i; }
}
console.log(`largest difference from d3: ${worst.toExponential(3)} (value ${worstAt})`);
if (!(worst <= 1e-6)) {
  console.error("the rectangles differ from d3's by more than 1e-6");
  process.exit(1);
}

for (let i = 0; i < Number(warmText); ++i) layOut();
const times = [];
for (let i = 0; i < Number(runsText); ++i) {
  const start = process.hrtime.bigint();
  layOut();
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(`runs (ms): ${times.map((t) => t.toFixed(2)).join(" ")}`);
times.sort((a, b) => a - b);
console.log(`d3 median ${times[times.length >> 1].toFixed(3)} ms (min ${times[0].toFixed(3)}, max ${times[times.length - 1].toFixed(3)}) over ${times.length} runs after ${warmText} warm-up calls`);

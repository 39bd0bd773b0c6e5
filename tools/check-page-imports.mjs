#!/usr/bin/env node
// Fails when an import between the page's own modules closes a circle.
//
// usage: node tools/check-page-imports.mjs [SRC_DIR] [--known FILE] [--print-known]
//   SRC_DIR        the page's sources (default: ui/src beside this folder)
//   --known FILE   import edges of circles that are allowed for now, one "from -> to" a line
//   --print-known  print the edges of today's circles in that file's form and exit 0
//
// The imports are the bundler's own: esbuild resolves every .ts/.tsx file of SRC_DIR the way
// the page's build does, and keeps static and dynamic imports but drops those that only carry
// types, since the browser never loads those. An edge inside a circle that the known file does
// not list fails, and so does a listed edge that is no longer in a circle: the list only shrinks.
import { createRequire } from "node:module";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const esbuild = createRequire(join(here, "..", "ui", "package.json"))("esbuild");

const KINDS = new Set(["import-statement", "dynamic-import", "require-call"]);

function sources(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sources(path));
    else if (/\.(tsx?|jsx?|mjs)$/.test(entry.name) && !entry.name.endsWith(".d.ts")) found.push(path);
  }
  return found.sort();
}

// Edges between the files of src, each `{ from, to, kind }` with paths relative to src.
export async function importEdges(src) {
  const result = await esbuild.build({
    entryPoints: sources(src),
    absWorkingDir: src,
    bundle: true,
    splitting: true,
    format: "esm",
    outdir: join(src, "..", ".import-check-out"),
    write: false,
    metafile: true,
    jsx: "automatic",
    jsxImportSource: "preact",
    // Styles, fonts and pictures import nothing the circles care about.
    loader: { ".css": "empty", ".woff": "empty", ".woff2": "empty", ".png": "empty", ".svg": "empty", ".txt": "empty" },
    logLevel: "silent",
  });
  const inside = (path) => !path.startsWith("..") && !path.split(sep).includes("node_modules");
  const edges = [];
  const cwdRelative = (path) => relative(src, resolve(src, path)).split(sep).join("/");
  for (const [path, input] of Object.entries(result.metafile.inputs)) {
    const from = cwdRelative(path);
    if (!inside(from)) continue;
    for (const target of input.imports) {
      if (target.external || !KINDS.has(target.kind)) continue;
      const to = cwdRelative(target.path);
      if (inside(to) && /\.(tsx?|jsx?|mjs)$/.test(to)) edges.push({ from, to, kind: target.kind });
    }
  }
  return edges;
}

// Tarjan's strongly connected components; a component is a circle when it holds two files or
// one file that imports itself.
export function circles(edges) {
  const next = new Map();
  for (const { from, to } of edges) {
    if (!next.has(from)) next.set(from, new Set());
    if (!next.has(to)) next.set(to, new Set());
    next.get(from).add(to);
  }
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (start) => {
    // iterative, so a long chain of imports cannot overflow the call stack
    const work = [[start, [...next.get(start)], 0]];
    index.set(start, counter);
    low.set(start, counter++);
    stack.push(start);
    onStack.add(start);
    while (work.length) {
      const frame = work[work.length - 1];
      const [node, targets] = frame;
      if (frame[2] < targets.length) {
        const target = targets[frame[2]++];
        if (!index.has(target)) {
          index.set(target, counter);
          low.set(target, counter++);
          stack.push(target);
          onStack.add(target);
          work.push([target, [...next.get(target)], 0]);
        } else if (onStack.has(target)) {
          low.set(node, Math.min(low.get(node), index.get(target)));
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) === index.get(node)) {
        const component = [];
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          component.push(member);
        } while (member !== node);
        if (component.length > 1 || next.get(node).has(node)) found.push(component.sort());
      }
    }
  };
  for (const node of [...next.keys()].sort()) if (!index.has(node)) visit(node);
  return found.sort((a, b) => b.length - a.length || a[0].localeCompare(b[0]));
}

const edgeKey = ({ from, to }) => `${from} -> ${to}`;

function edgesInCircles(edges, found) {
  const component = new Map();
  found.forEach((files, n) => files.forEach((file) => component.set(file, n)));
  const keys = new Map();
  for (const edge of edges) {
    const n = component.get(edge.from);
    if (n !== undefined && n === component.get(edge.to)) keys.set(edgeKey(edge), edge);
  }
  return keys;
}

function readKnown(path) {
  if (!path) return new Set();
  const lines = readFileSync(path, "utf8").split("\n").map((line) => line.trim());
  return new Set(lines.filter((line) => line && !line.startsWith("#")));
}

async function main(argv) {
  const args = argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    return at < 0 ? undefined : args.splice(at, 2)[1];
  };
  const printKnown = args.includes("--print-known");
  if (printKnown) args.splice(args.indexOf("--print-known"), 1);
  const knownPath = option("--known");
  const src = resolve(args[0] ?? join(here, "..", "ui", "src"));
  if (!existsSync(src)) {
    console.error(`no such folder: ${src}`);
    return 2;
  }
  if (knownPath && !existsSync(knownPath)) {
    console.error(`no such file: ${knownPath}`);
    return 2;
  }
  let edges;
  try {
    edges = await importEdges(src);
  } catch (error) {
    console.error(`the page's imports could not be read:\n${error.message}`);
    return 2;
  }
  const found = circles(edges);
  const inCircles = edgesInCircles(edges, found);
  if (printKnown) {
    for (const key of [...inCircles.keys()].sort()) console.log(key);
    return 0;
  }
  const known = readKnown(knownPath);
  const added = [...inCircles.keys()].filter((key) => !known.has(key)).sort();
  const gone = [...known].filter((key) => !inCircles.has(key)).sort();
  for (const files of found) {
    const dynamic = [...inCircles.values()].filter((e) => files.includes(e.from) && e.kind === "dynamic-import").length;
    console.log(`circle of ${files.length} files (${dynamic} dynamic imports inside): ${files.join(", ")}`);
  }
  for (const key of added) console.log(`${key}: this import closes a circle`);
  for (const key of gone) console.log(`${key}: no longer in a circle; remove it from ${knownPath}`);
  if (added.length || gone.length) {
    console.log(`${added.length} new import(s) in circles, ${gone.length} stale known edge(s)`);
    return 1;
  }
  if (found.length) console.log(`${found.length} circle(s) remain, every edge known`);
  return 0;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv);
}

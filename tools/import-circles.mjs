// Finds the page's import circles: node tools/import-circles.mjs [ui/src] [--check]
// Static imports, re-exports and import() calls all count (a lazy piece that imports its loader
// back still closes a circle); `import type` does not, as it leaves nothing behind at run time.
// Prints each group of files that reach one another and every circle a depth-first walk meets;
// with --check it exits 1 when there is any.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const args = process.argv.slice(2);
const check = args.includes("--check");
const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(args.find((a) => !a.startsWith("--")) ?? join(here, "../ui/src"));

const SOURCE = /\.(tsx?|mjs|js)$/;
const EXTENSIONS = ["", ".ts", ".tsx", ".js", ".mjs", "/index.ts", "/index.tsx"];

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return SOURCE.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

// Comments go first so that an import written in one is not taken for a real one.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`])\/\/.*$/gm, "$1");
}

export function specifiers(text) {
  const code = stripComments(text);
  const found = [];
  const statement = /(?:^|[;\n}])\s*(import|export)\s+(type\s+)?([^'"`;]*?\bfrom\s*)?["']([^"']+)["']/g;
  for (const m of code.matchAll(statement)) {
    if (m[2]) continue;
    // `import x, { type Y }` still loads the module; only a clause made entirely of types is erased
    if (m[3] && /^\{\s*(type\s+[\w$]+(\s+as\s+[\w$]+)?\s*,?\s*)+\}\s*from/.test(m[3].trim())) continue;
    found.push(m[4]);
  }
  for (const m of code.matchAll(/\bimport\s*\(\s*["']([^"']+)["']\s*\)/g)) found.push(m[1]);
  return found;
}

function resolveImport(from, specifier) {
  if (!specifier.startsWith(".")) return null;
  const base = resolve(dirname(from), specifier);
  for (const ext of EXTENSIONS) {
    const path = base + ext;
    if (existsSync(path) && statSync(path).isFile() && SOURCE.test(path)) return path;
  }
  return null;
}

export function importGraph(dir) {
  const graph = new Map();
  for (const file of sources(dir)) {
    const targets = specifiers(readFileSync(file, "utf8"))
      .map((s) => resolveImport(file, s))
      .filter((t) => t !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// Tarjan's strongly connected components; a group of one counts only when it imports itself.
export function circleGroups(graph) {
  let index = 0;
  const at = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  const visit = (v) => {
    at.set(v, index);
    low.set(v, index++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!at.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), at.get(w)));
    }
    if (low.get(v) !== at.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1 || (graph.get(v) ?? []).includes(v)) groups.push(group.sort());
  };
  for (const v of graph.keys()) if (!at.has(v)) visit(v);
  return groups;
}

// Each edge back onto the walk's current path closes one circle (as dependency tools count them).
export function walkCircles(graph) {
  const done = new Set();
  const path = [];
  const onPath = new Set();
  const circles = [];
  const walk = (v) => {
    path.push(v);
    onPath.add(v);
    for (const w of graph.get(v) ?? []) {
      if (onPath.has(w)) circles.push(path.slice(path.indexOf(w)));
      else if (!done.has(w)) walk(w);
    }
    path.pop();
    onPath.delete(v);
    done.add(v);
  };
  for (const v of [...graph.keys()].sort()) if (!done.has(v)) walk(v);
  return circles;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const graph = importGraph(root);
  const name = (f) => relative(root, f);
  const groups = circleGroups(graph);
  const circles = walkCircles(graph);
  for (const g of groups) console.log(`group of ${g.length}: ${g.map(name).join(", ")}`);
  for (const c of circles) console.log(`circle: ${[...c, c[0]].map(name).join(" -> ")}`);
  const files = groups.reduce((n, g) => n + g.length, 0);
  console.log(`${graph.size} files, ${circles.length} circles, ${groups.length} groups holding ${files} files`);
  if (check && circles.length > 0) process.exit(1);
}

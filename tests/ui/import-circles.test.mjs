// The import-circle counter on small trees: which imports close a circle and which do not.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { circleGroups, importGraph, walkCircles } from "../../tools/import-circles.mjs";

function tree(files) {
  const dir = mkdtempSync(join(tmpdir(), "kestova-circles-"));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

const CASES = [
  ["static both ways", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { a } from "./a";' }, 1, 2],
  ["a lazy import back", { "a.ts": 'import { b } from "./b";', "b.tsx": 'const A = () => import("./a");' }, 1, 2],
  ["a re-export back", { "a.ts": 'export { b } from "./b";', "b.ts": 'import "./a";' }, 1, 2],
  ["through a folder's index", { "a.ts": 'import { v } from "./v";', "v/index.ts": 'import { a } from "../a";' }, 1, 2],
  ["a type-only import back", { "a.ts": 'import { b } from "./b";', "b.ts": 'import type { A } from "./a";' }, 0, 0],
  ["a clause of types only", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { type A, type C as D } from "./a";' }, 0, 0],
  ["a value beside a type", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { a, type A } from "./a";' }, 1, 2],
  ["an import in a comment", { "a.ts": 'import { b } from "./b";', "b.ts": '// import { a } from "./a";\n/* import("./a") */' }, 0, 0],
  ["a package import", { "a.ts": 'import { h } from "preact";' }, 0, 0],
  ["one way only", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { c } from "./c";', "c.ts": "export const c = 1;" }, 0, 0],
  ["a circle of three", { "a.ts": 'import "./b";', "b.ts": 'import "./c";', "c.ts": 'import "./a";' }, 1, 3],
];

test("circles are found through static, re-exported and lazy imports, never through types", () => {
  for (const [name, files, circles, grouped] of CASES) {
    const dir = tree(files);
    try {
      const graph = importGraph(dir);
      assert.equal(walkCircles(graph).length, circles, name);
      assert.equal(circleGroups(graph).reduce((n, g) => n + g.length, 0), grouped, name);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});

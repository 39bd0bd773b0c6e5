// The page's import-circle check run on small page trees: circles it must catch, imports it must
// let through, and the known list that may only shrink.
// usage: node --test tests/checks/page_imports_test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const check = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tools", "check-page-imports.mjs");

// No circle: a chain, a folder's index, a style sheet and a picture, a type-only import back up
// the chain and a dynamic import down it.
const SOUND = {
  "main.tsx": 'import "./styles.css";\nimport { App } from "./App";\nexport const root = App;\n',
  "styles.css": "body { background: url(./bg.png); }\n",
  "bg.png": "",
  "App.tsx": 'import { store } from "./lib";\nexport const App = () => store.name;\nexport const lazy = () => import("./views/Lazy");\n',
  "lib/index.ts": 'import type { App } from "../App";\nexport type Shown = typeof App;\nexport const store = { name: "x" };\n',
  "views/Lazy.tsx": 'import { store } from "../lib";\nexport default () => store.name;\n',
};

function run(files, ...args) {
  const root = mkdtempSync(join(tmpdir(), "page-imports-"));
  try {
    for (const [relative, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, "src", relative)), { recursive: true });
      writeFileSync(join(root, "src", relative), text);
    }
    writeFileSync(join(root, "known.txt"), args.includes("--known") ? args.splice(args.indexOf("--known"), 2)[1] : "");
    const result = spawnSync(process.execPath, [check, join(root, "src"), "--known", join(root, "known.txt"), ...args], { encoding: "utf8" });
    return { status: result.status, out: result.stdout + result.stderr };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test("a tree without circles passes and prints nothing", () => {
  const { status, out } = run(SOUND);
  assert.equal(status, 0, out);
  assert.equal(out, "");
});

test("each import that closes a circle fails and is named", () => {
  const cases = [
    ["a static import back up the chain", "lib/index.ts", 'import { App } from "../App";\nexport const store = { name: String(App) };\n', "lib/index.ts -> App.tsx"],
    ["a dynamic import back up the chain", "views/Lazy.tsx", 'export default () => import("../main");\n', "views/Lazy.tsx -> main.tsx"],
    ["a re-export back up the chain", "lib/index.ts", 'export { App } from "../App";\nexport const store = { name: "x" };\n', "lib/index.ts -> App.tsx"],
    ["a file that imports itself", "views/Lazy.tsx", 'import "./Lazy";\nexport default () => 1;\n', "views/Lazy.tsx -> views/Lazy.tsx"],
  ];
  for (const [what, relative, text, edge] of cases) {
    const { status, out } = run({ ...SOUND, [relative]: text });
    assert.equal(status, 1, `${what}: ${out}`);
    assert.match(out, new RegExp(`${edge.replaceAll(".", "\\.")}: this import closes a circle`), what);
  }
});

test("the whole circle is reported, with every edge in it, across a dynamic import", () => {
  const files = { ...SOUND, "lib/index.ts": 'import { App } from "../App";\nexport const store = { name: String(App) };\n' };
  const { status, out } = run(files);
  assert.equal(status, 1);
  assert.match(out, /circle of 3 files \(1 dynamic imports inside\): App\.tsx, lib\/index\.ts, views\/Lazy\.tsx/);
  assert.match(out, /4 new import\(s\) in circles, 0 stale known edge\(s\)/);
});

test("the known list lets its circles through and may only shrink", () => {
  const files = { ...SOUND, "views/Lazy.tsx": 'export default () => import("../App");\n' };
  const circle = "App.tsx -> views/Lazy.tsx\nviews/Lazy.tsx -> App.tsx\n";
  const known = run(files, "--known", `# today's\n${circle}`);
  assert.equal(known.status, 0, known.out);
  assert.match(known.out, /1 circle\(s\) remain, every edge known/);

  const partly = run(files, "--known", "App.tsx -> views/Lazy.tsx\n");
  assert.equal(partly.status, 1, partly.out);
  assert.match(partly.out, /views\/Lazy\.tsx -> App\.tsx: this import closes a circle/);

  const stale = run(SOUND, "--known", circle);
  assert.equal(stale.status, 1, stale.out);
  assert.match(stale.out, /App\.tsx -> views\/Lazy\.tsx: no longer in a circle; remove it from/);
  assert.match(stale.out, /0 new import\(s\) in circles, 2 stale known edge\(s\)/);
});

test("a page that does not build is an error, not a pass", () => {
  const cases = [
    ["an import of a missing file", { ...SOUND, "App.tsx": 'import { x } from "./absent";\nexport const App = x;\n' }],
    ["a syntax error", { ...SOUND, "App.tsx": "export const App = (;\n" }],
  ];
  for (const [what, files] of cases) {
    const { status, out } = run(files);
    assert.equal(status, 2, `${what}: ${out}`);
    assert.match(out, /could not be read/, what);
  }
});

// Builds the page around tests/ui/entry/main.ts into a temporary folder and points the
// harness at it; imported before the harness.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../..", import.meta.url));
const out = mkdtempSync(join(tmpdir(), "kestova-ui-"));
execFileSync(process.execPath, [join(root, "ui/build.mjs")], {
  cwd: join(root, "ui"),
  env: { ...process.env, KESTOVA_UI_OUT: out, KESTOVA_UI_ENTRY: join(root, "tests/ui/entry/main.ts") },
  stdio: "inherit",
});
process.env.KESTOVA_UI_DIST = out;

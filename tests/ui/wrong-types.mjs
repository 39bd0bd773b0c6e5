// Server replies with one field of the wrong type, made from the page's own readers: the
// test entry hands their field lists over as window.__views.shapes.
import assert from "node:assert/strict";

const SAMPLE = { text: "نمونه", number: 1, bool: true, scalar: 1, any: "r1" };
// a value of another type for each kind; "any" takes every value
const WRONG = { text: 42, number: "12", bool: "true", scalar: { n: 1 }, object: ["x"], list: "x" };

// A reply that holds every field with a value of its type.
export function sample(shape) {
  if (shape.kind === "object") return Object.fromEntries(Object.entries(shape.fields).map(([k, f]) => [k, sample(f)]));
  if (shape.kind === "list") return [sample(shape.item)];
  return SAMPLE[shape.kind];
}

const clone = (v) => JSON.parse(JSON.stringify(v));
function setAt(value, path, wrong) {
  const out = clone(value);
  let at = out;
  for (const key of path.slice(0, -1)) at = at[key];
  at[path[path.length - 1]] = wrong;
  return out;
}

// [label, reply] for the reply itself and for every field it reads, down to the first item of
// each list.
export function* wrongTypeCases(shape, valid) {
  yield ["(the reply)", 42];
  function* walk(s, value, path) {
    if (s.kind === "list") {
      if (Array.isArray(value) && value.length > 0) yield* walk(s.item, value[0], [...path, 0]);
      return;
    }
    if (s.kind !== "object" || value === null || typeof value !== "object") return;
    for (const [key, field] of Object.entries(s.fields)) {
      if (field.kind === "any") continue;
      yield [[...path, key].join("."), setAt(valid, [...path, key], WRONG[field.kind])];
      yield* walk(field, value[key], [...path, key]);
    }
  }
  yield* walk(shape, valid, []);
}

// After two animation frames a store change has been drawn, or has put up the error screen.
const pageDown = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(!!document.querySelector(".error-screen"))))));

// Feeds the reply `name` to the page through `feed(page, reply)` with each field of the wrong
// type in turn; after each the page must still draw without its error screen. `adjust` changes
// the generated valid reply (a status that opens a branch, an address of the right form).
export async function assertWrongTypesDrawn(page, name, feed, adjust = (r) => r) {
  const shape = (await page.evaluate(() => window.__views.shapes))[name];
  assert.ok(shape, `no reader named ${name}`);
  const valid = adjust(sample(shape));
  const cases = [["(valid)", valid], ...wrongTypeCases(shape, valid)];
  for (const [label, reply] of cases) {
    await feed(page, reply);
    assert.equal(await pageDown(page), false, `${name}: ${label} of the wrong type took the page down`);
  }
  return cases.length;
}

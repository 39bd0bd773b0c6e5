// The faces the first screens draw, asked for before any is drawn: a text laid out while its web
// face loads is laid out in every fallback family of the stack first, which holds the splash's
// first frame back by tens of milliseconds. "K" picks the Latin faces, "ا" the Persian ones.
// Settles once they have loaded or failed; a load that never ends holds nothing back past `waitMs`.
export function loadFirstFaces(waitMs = 1000): Promise<void> {
  if (!document.fonts) return Promise.resolve();
  const loads = [700, 800].map((weight) => document.fonts.load(`${weight} 1em "Baloo Bhaijaan 2"`, "Kا").catch(() => []));
  return Promise.race([Promise.all(loads).then(() => {}), new Promise<void>((done) => setTimeout(done, waitMs))]);
}

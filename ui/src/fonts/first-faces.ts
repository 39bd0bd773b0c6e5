// The faces the first screens draw, asked for before any is drawn: a text laid out while its web
// face loads is laid out in every fallback family of the stack first, which holds the splash's
// first frame back by tens of milliseconds. "K" picks the Latin faces, "ا" the Persian ones.
export function loadFirstFaces(): void {
  if (!document.fonts) return;
  for (const weight of [700, 800]) void document.fonts.load(`${weight} 1em "Baloo Bhaijaan 2"`, "Kا").catch(() => {});
}

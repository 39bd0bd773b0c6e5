import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

// Rows drawn beyond the scroll box's edges, so a card moved to by the keyboard is already there.
const OVERSCAN_ROWS = 1;
// Drawn before the grid has been measured: enough for a first screen of a wide window.
const FIRST_ITEMS = 24;

export interface GridWindow {
  from: number;
  to: number;
  padTop: number;
  padBottom: number;
}

// The items of a grid of `columns` and rows `pitch` apart (a row and a gap) that lie in the view
// or within OVERSCAN_ROWS of it; `view.top` is measured from the grid's first row.
export function gridWindow(columns: number, pitch: number, view: { top: number; height: number }, count: number): GridWindow {
  const cols = Math.max(1, columns);
  const rows = Math.ceil(count / cols);
  if (rows === 0 || !(pitch > 0)) return { from: 0, to: count, padTop: 0, padBottom: 0 };
  const first = Math.min(rows - 1, Math.max(0, Math.floor(view.top / pitch) - OVERSCAN_ROWS));
  const last = Math.min(rows - 1, Math.max(first, Math.ceil((view.top + view.height) / pitch) + OVERSCAN_ROWS));
  return {
    from: first * cols,
    to: Math.min(count, (last + 1) * cols),
    padTop: Math.round(first * pitch),
    padBottom: Math.round((rows - 1 - last) * pitch),
  };
}

function scrollBoxOf(el: HTMLElement): HTMLElement {
  for (let e = el.parentElement; e; e = e.parentElement) {
    if (/auto|scroll/.test(getComputedStyle(e).overflowY)) return e;
  }
  return document.documentElement;
}

// Calls `scrolled` at most once a frame while the grid's scroll box scrolls, and `resized` when
// either is resized, `widened` first when the grid's width changed (new rows).
function watch(el: HTMLElement, scrolled: () => void, widened: () => void, resized: () => void): () => void {
  const box = scrollBoxOf(el);
  let frame = 0;
  const soon = () => {
    if (!frame)
      frame = requestAnimationFrame(() => {
        frame = 0;
        scrolled();
      });
  };
  let width = -1;
  const sizes = new ResizeObserver(() => {
    if (el.clientWidth !== width) widened();
    width = el.clientWidth;
    resized();
  });
  box.addEventListener("scroll", soon, { passive: true });
  sizes.observe(el);
  sizes.observe(box);
  return () => {
    cancelAnimationFrame(frame);
    box.removeEventListener("scroll", soon);
    sizes.disconnect();
  };
}

const same = (a: GridWindow, b: GridWindow) => a.from === b.from && a.to === b.to && a.padTop === b.padTop && a.padBottom === b.padBottom;

// A grid of `count` items that draws only those in or near its scroll box's view: the rows left
// out stand in as padding, so the box keeps its length and every item is reached by scrolling.
// Columns and gaps come from the grid's own style; the row height from the rows drawn, the
// tallest seen so far (so the range settles), or `estimateRow` of a column's width before any.
export function useGridWindow(count: number, estimateRow: (columnWidth: number) => number) {
  const ref = useRef<HTMLDivElement>(null);
  const [win, setWin] = useState<GridWindow>({ from: 0, to: Math.min(count, FIRST_ITEMS), padTop: 0, padBottom: 0 });
  const pitch = useRef(0);
  // where the grid lies in its scroll box, read after each drawing and on resizes, so that a
  // scrolled frame only reads the box's scroll offset
  const shape = useRef({ box: null as HTMLElement | null, cols: 1, top: 0 });
  const place = useRef(() => {});
  place.current = () => {
    const { box, cols, top } = shape.current;
    if (!box) return;
    const next = gridWindow(cols, pitch.current, { top: box.scrollTop - top, height: box.clientHeight }, count);
    if (!same(next, win)) setWin(next);
  };
  const measure = useRef(() => {});
  measure.current = () => {
    const el = ref.current;
    if (!el) return;
    const box = scrollBoxOf(el);
    const s = getComputedStyle(el);
    const tracks = s.gridTemplateColumns.split(" ").filter((t) => t.endsWith("px"));
    const cols = Math.max(1, tracks.length);
    const gap = parseFloat(s.rowGap) || 0;
    const drawnRows = Math.ceil((win.to - win.from) / cols);
    const drawnHeight = el.clientHeight - (parseFloat(s.paddingTop) || 0) - (parseFloat(s.paddingBottom) || 0);
    const seen = drawnRows > 0 ? (drawnHeight + gap) / drawnRows : estimateRow(parseFloat(tracks[0]) || 0) + gap;
    pitch.current = Math.max(pitch.current, seen);
    const top = el.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientTop + box.scrollTop;
    shape.current = { box, cols, top };
    place.current();
  };
  const watched = useRef<{ el: HTMLElement; stop: () => void } | null>(null);
  // after every drawing, before it is painted: a new count or range may move the rows, and the
  // grid may have come or gone (a view draws it only when it has items)
  useLayoutEffect(() => {
    const el = ref.current;
    if (watched.current?.el !== el) {
      watched.current?.stop();
      watched.current = el ? { el, stop: watch(el, () => place.current(), () => (pitch.current = 0), () => measure.current()) } : null;
    }
    measure.current();
  });
  useLayoutEffect(() => () => watched.current?.stop(), []);

  const from = Math.min(win.from, count);
  const to = Math.min(count, Math.max(win.to, from));
  return { ref, from, to, style: { paddingTop: `${win.padTop}px`, paddingBottom: `${win.padBottom}px` } };
}

// A long list of items of their own heights is drawn a part at a time, one part a frame, so
// opening it never holds the page up; the first part fills a screen.
const FIRST_PART = 12;
const PART = 24;

export function useDrawnCount(count: number): number {
  const [drawn, setDrawn] = useState(FIRST_PART);
  useEffect(() => {
    if (drawn >= count) return;
    const frame = requestAnimationFrame(() => setDrawn((d) => d + PART));
    return () => cancelAnimationFrame(frame);
  }, [drawn, count]);
  return Math.min(drawn, count);
}

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

type Place = "start" | "end" | "top" | "bottom";
interface Tip {
  id: number;
  text: string;
  place: Place;
  x: number;
  y: number;
}

const SHOW_DELAY_MS = 380;
const EDGE_PX = 8;

// How far a tip must move to lie wholly inside the window, at least EDGE_PX from each side.
export function shiftInside(box: { left: number; top: number; right: number; bottom: number }, width: number, height: number) {
  const along = (low: number, high: number, size: number) =>
    low < EDGE_PX ? EDGE_PX - low : high > size - EDGE_PX ? Math.max(EDGE_PX - low, size - EDGE_PX - high) : 0;
  return { dx: Math.round(along(box.left, box.right, width)), dy: Math.round(along(box.top, box.bottom, height)) };
}

// Where the tip of an element goes, from its box.
export function placeTip(box: DOMRect, windowWidth: number): Omit<Tip, "text" | "id"> {
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  let place: Place;
  if (box.width < 90) place = cx > windowWidth / 2 ? "start" : "end";
  else place = box.top < 56 ? "bottom" : "top";
  const point = {
    start: [box.left - 10, cy],
    end: [box.right + 10, cy],
    bottom: [cx, box.bottom + 10],
    top: [cx, box.top - 10],
  }[place];
  return { place, x: Math.round(point[0]), y: Math.round(point[1]) };
}

// Finds the element that carries a tip, moving `title` into `data-tip` so the native one never shows.
function anchorOf(target: EventTarget | null): HTMLElement | null {
  let el = target instanceof Element ? target : null;
  for (let e = el; e; e = e.parentElement) {
    if (!e.hasAttribute("title")) continue;
    const title = e.getAttribute("title") ?? "";
    e.removeAttribute("title");
    if (title.trim()) {
      e.setAttribute("data-tip", title);
      return e as HTMLElement;
    }
    break;
  }
  for (let e = el; e; e = e.parentElement) {
    if ((e.getAttribute("data-tip") ?? "").trim()) return e as HTMLElement;
  }
  return null;
}

// The tip is drawn at once, hidden, and a CSS delay shows it: under WebKitGTK a change made by a
// timer while the page is otherwise still may not reach the screen until the next input event,
// so a tip shown from a timer stayed invisible under a resting pointer.
export function Tooltip() {
  const [tip, setTip] = useState<Tip | null>(null);
  useEffect(() => {
    let anchor: HTMLElement | null = null;
    let timer: number | undefined;
    let shown = 0;
    const hide = () => {
      clearTimeout(timer);
      anchor = null;
      setTip(null);
    };
    const over = (e: MouseEvent) => {
      const el = anchorOf(e.target);
      if (!el) return hide();
      if (el === anchor) return;
      hide();
      anchor = el;
      shown++;
      setTip({ id: shown, text: el.getAttribute("data-tip") ?? "", ...placeTip(el.getBoundingClientRect(), window.innerWidth) });
      // an element taken out of the page meanwhile shows nothing
      timer = window.setTimeout(() => anchor === el && !el.isConnected && hide(), SHOW_DELAY_MS);
    };
    // the pointer left the window
    const out = (e: MouseEvent) => !e.relatedTarget && hide();
    document.addEventListener("mouseover", over, true);
    document.addEventListener("mouseout", out, true);
    document.addEventListener("mousedown", hide, true);
    document.addEventListener("wheel", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      hide();
      document.removeEventListener("mouseover", over, true);
      document.removeEventListener("mouseout", out, true);
      document.removeEventListener("mousedown", hide, true);
      document.removeEventListener("wheel", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, []);
  const box = useRef<HTMLDivElement>(null);
  const [shift, setShift] = useState({ dx: 0, dy: 0 });
  useLayoutEffect(() => {
    if (!tip || !box.current) return setShift({ dx: 0, dy: 0 });
    const r = box.current.getBoundingClientRect();
    const at = { left: r.left - shift.dx, right: r.right - shift.dx, top: r.top - shift.dy, bottom: r.bottom - shift.dy };
    setShift(shiftInside(at, window.innerWidth, window.innerHeight));
  }, [tip]);
  if (!tip) return null;
  return (
    <div
      key={tip.id}
      ref={box}
      class={`app-tooltip ${tip.place}`}
      role="tooltip"
      dir="rtl"
      style={{ "--tip-x": `${tip.x + shift.dx}px`, "--tip-y": `${tip.y + shift.dy}px`, animationDelay: `${SHOW_DELAY_MS}ms` }}
    >
      {tip.text}
    </div>
  );
}

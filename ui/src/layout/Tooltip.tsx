import { useEffect, useState } from "preact/hooks";

type Place = "start" | "end" | "top" | "bottom";
interface Tip {
  text: string;
  place: Place;
  x: number;
  y: number;
}

const SHOW_DELAY_MS = 380;

// Where the tip of an element goes, from its box.
export function placeTip(box: DOMRect, windowWidth: number): Omit<Tip, "text"> {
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

export function Tooltip() {
  const [tip, setTip] = useState<Tip | null>(null);
  useEffect(() => {
    let anchor: HTMLElement | null = null;
    let timer: number | undefined;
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
      timer = window.setTimeout(() => {
        if (anchor !== el || !el.isConnected) return;
        const text = el.getAttribute("data-tip") ?? "";
        setTip({ text, ...placeTip(el.getBoundingClientRect(), window.innerWidth) });
      }, SHOW_DELAY_MS);
    };
    document.addEventListener("mouseover", over, true);
    document.addEventListener("mousedown", hide, true);
    document.addEventListener("wheel", hide, true);
    window.addEventListener("blur", hide);
    return () => {
      hide();
      document.removeEventListener("mouseover", over, true);
      document.removeEventListener("mousedown", hide, true);
      document.removeEventListener("wheel", hide, true);
      window.removeEventListener("blur", hide);
    };
  }, []);
  if (!tip) return null;
  return (
    <div
      class={`app-tooltip ${tip.place}`}
      role="tooltip"
      dir="rtl"
      style={{ "--tip-x": `${tip.x}px`, "--tip-y": `${tip.y}px` }}
    >
      {tip.text}
    </div>
  );
}

import { win } from "../lib/shell";

export const DRAG_ATTR = "data-kestova-drag-region";

const CLICKABLE = "a, button, input, select, textarea, label, summary, [contenteditable=''], [contenteditable='true']";
const CLICKABLE_ROLES = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);

function clickable(el: Element): boolean {
  if (el.matches(CLICKABLE)) return true;
  const tab = el.getAttribute("tabindex");
  if (tab !== null && tab !== "-1") return true;
  return CLICKABLE_ROLES.has(el.getAttribute("role") ?? "");
}

// A press on a marked element itself moves the window; a double click there toggles maximise.
export function dragTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const value = target.getAttribute(DRAG_ATTR);
  if (value === null || value === "false") return false;
  if (clickable(target)) return false;
  for (let el: Element | null = target; el; el = el.parentElement) {
    if (el.getAttribute(DRAG_ATTR) === "false") return false;
  }
  return true;
}

// Pixels the pointer moves with the button held before the window starts moving. The move is
// not started on the press itself: once the window manager holds the pointer, the second press
// of a double click never reaches the page.
const DRAG_SLOP = 3;

export function installDragRegions(doc: Document = document, onToggled: () => void = () => {}): void {
  let pressed: { x: number; y: number } | null = null;
  doc.addEventListener("mousedown", (e) => {
    pressed = null;
    if (e.button !== 0 || !dragTarget(e.target)) return;
    if (e.detail >= 2) {
      win.toggleMaximize().then(onToggled, () => {});
      return;
    }
    pressed = { x: e.screenX, y: e.screenY };
  });
  doc.addEventListener("mousemove", (e) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) < DRAG_SLOP && Math.abs(e.screenY - pressed.y) < DRAG_SLOP) return;
    pressed = null;
    win.startDragging().catch(() => {});
  });
  doc.addEventListener("mouseup", () => {
    pressed = null;
  });
}

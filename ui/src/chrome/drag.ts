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

export function installDragRegions(doc: Document = document): void {
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !dragTarget(e.target)) return;
    if (e.detail === 2) win.toggleMaximize().catch(() => {});
    else win.startDragging().catch(() => {});
  });
}

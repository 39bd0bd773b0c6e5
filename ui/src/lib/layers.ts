// Everything drawn over the page while it is open: the dialogs and the full-window screens. The
// topmost layer (the highest z-index of its element, then the newest) alone takes Escape; a dialog
// takes the focus when it opens, keeps Tab inside itself and gives the focus back when it closes.
import { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

export enum LayerKind {
  Dialog,
  Screen,
}

interface Layer {
  element: HTMLElement;
  kind: LayerKind;
  escape: () => void;
  returnTo: HTMLElement | null;
  order: number;
}

const open: Layer[] = [];
let opened = 0;

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable=""], [contenteditable="true"]';

function level(layer: Layer): number {
  const z = Number.parseInt(getComputedStyle(layer.element).zIndex, 10);
  return Number.isFinite(z) ? z : 0;
}

function topmost(): Layer | undefined {
  let top: Layer | undefined;
  let topLevel = -Infinity;
  for (const layer of open) {
    const z = level(layer);
    if (z > topLevel || (z === topLevel && top && layer.order > top.order)) {
      top = layer;
      topLevel = z;
    }
  }
  return top;
}

function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((e) => e.getClientRects().length > 0);
}

function focusInto(layer: Layer): void {
  const target = layer.element.querySelector<HTMLElement>("[data-autofocus]") ?? tabbables(layer.element)[0];
  if (target) return target.focus();
  if (!layer.element.hasAttribute("tabindex")) layer.element.setAttribute("tabindex", "-1");
  layer.element.focus();
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== "Escape" && e.key !== "Tab") return;
  const top = topmost();
  if (!top) return;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    top.escape();
    return;
  }
  if (top.kind !== LayerKind.Dialog) return;
  const items = tabbables(top.element);
  const at = items.indexOf(document.activeElement as HTMLElement);
  const edge = e.shiftKey ? at <= 0 : at === -1 || at === items.length - 1;
  if (!edge && top.element.contains(document.activeElement)) return;
  e.preventDefault();
  if (items.length === 0) return focusInto(top);
  items[e.shiftKey ? items.length - 1 : 0].focus();
}

function add(layer: Layer): void {
  if (open.length === 0) document.addEventListener("keydown", onKey, true);
  open.push(layer);
  if (layer.kind === LayerKind.Dialog && topmost() === layer) focusInto(layer);
}

function remove(layer: Layer): void {
  open.splice(open.indexOf(layer), 1);
  if (open.length === 0) document.removeEventListener("keydown", onKey, true);
  // a layer opened from inside this one returns to where this one came from
  for (const other of open) if (other.returnTo && layer.element.contains(other.returnTo)) other.returnTo = layer.returnTo;
  if (layer.kind !== LayerKind.Dialog) return;
  const top = topmost();
  const back = layer.returnTo;
  if (back?.isConnected && (!top || top.kind !== LayerKind.Dialog || top.element.contains(back))) back.focus();
  else if (top?.kind === LayerKind.Dialog) focusInto(top);
}

// `ref` is the layer's positioned element (the one that carries its z-index); `onEscape` runs
// when Escape reaches this layer (leave it out for a layer that Escape does not close).
export function useLayer(ref: RefObject<HTMLElement>, opts: { open: boolean; kind?: LayerKind; onEscape?: () => void }): void {
  const escape = useRef(opts.onEscape);
  escape.current = opts.onEscape;
  const kind = opts.kind ?? LayerKind.Dialog;
  // before the next paint, so the focus never rests on the page between two layers
  useLayoutEffect(() => {
    const element = ref.current;
    if (!opts.open || !element) return;
    const active = document.activeElement;
    const layer: Layer = {
      element,
      kind,
      escape: () => escape.current?.(),
      returnTo: active instanceof HTMLElement && active !== document.body ? active : null,
      order: ++opened,
    };
    add(layer);
    return () => remove(layer);
  }, [opts.open, kind]);
}

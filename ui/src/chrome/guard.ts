// Makes the page behave as an application: no browser keys, menus, drops or stray selections.

export function inEditable(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !!el?.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
}

export function inSelectable(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  return !!el?.closest("[data-selectable]");
}

const allowText = (t: EventTarget | null) => inEditable(t) || inSelectable(t);

function refusedKey(e: KeyboardEvent): boolean {
  const key = e.key.toLowerCase();
  const ctrl = e.ctrlKey || e.metaKey;
  if (key === "f5" || key === "f12") return true;
  if (ctrl && ["r", "p", "u", "s", "f", "g", "+", "=", "-", "0"].includes(key)) return true;
  if (ctrl && e.shiftKey && ["i", "j", "c"].includes(key)) return true;
  return false;
}

let installed = false;

export function installInputGuard(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const refuse = (e: Event) => e.preventDefault();
  const opts = { capture: true };
  for (const type of ["copy", "cut", "selectstart"]) {
    doc.addEventListener(type, (e) => allowText(e.target) || refuse(e), opts);
  }
  doc.addEventListener(
    "keydown",
    (e) => {
      if (refusedKey(e)) return refuse(e);
      const key = e.key.toLowerCase();
      if ((e.ctrlKey || e.metaKey) && ["c", "x", "a"].includes(key) && !allowText(e.target)) refuse(e);
    },
    opts,
  );
  doc.addEventListener("contextmenu", refuse, opts);
  doc.addEventListener("dragstart", (e) => inEditable(e.target) || refuse(e), opts);
  window.addEventListener("dragover", refuse);
  window.addEventListener("drop", refuse);
  doc.addEventListener("auxclick", (e) => (e as MouseEvent).button === 1 && refuse(e), opts);
  doc.addEventListener("wheel", (e) => (e as WheelEvent).ctrlKey && refuse(e), { capture: true, passive: false });
}

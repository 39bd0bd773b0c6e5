import { useEffect, useState } from "preact/hooks";
import { clipboardRead, clipboardWrite } from "../lib/shell";

type Field = HTMLInputElement | HTMLTextAreaElement;
interface MenuState {
  x: number;
  y: number;
  field: Field;
}

const WIDTH = 176;
const HEIGHT = 172;
const MARGIN = 8;
const NON_TEXT = new Set(["checkbox", "radio"]);

export function textField(target: EventTarget | null): Field | null {
  const el = target instanceof Element ? target.closest("input, textarea") : null;
  if (el instanceof HTMLInputElement && !NON_TEXT.has(el.type) && !el.disabled && !el.readOnly) return el;
  if (el instanceof HTMLTextAreaElement && !el.disabled && !el.readOnly) return el;
  return null;
}

export function menuPosition(px: number, py: number, w: number, h: number): { x: number; y: number } {
  return {
    x: Math.max(MARGIN, Math.min(px, w - WIDTH - MARGIN)),
    y: Math.max(MARGIN, Math.min(py, h - HEIGHT - MARGIN)),
  };
}

function writeValue(field: Field, value: string, caret: number): void {
  const proto = field instanceof HTMLInputElement ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
  field.focus();
  try {
    field.setSelectionRange(caret, caret);
  } catch {
    /* field kinds without a caret */
  }
}

export function ContextMenu() {
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [pasteAvailable, setPasteAvailable] = useState(false);

  useEffect(() => {
    const open = (e: MouseEvent) => {
      const field = textField(e.target);
      if (!field) return setMenu(null);
      setMenu({ ...menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight), field });
      setPasteAvailable(false);
      clipboardRead()
        .then((t) => setPasteAvailable(typeof t === "string" && t.length > 0))
        .catch(() => setPasteAvailable(false));
    };
    const press = (e: MouseEvent) => {
      if (!(e.target instanceof Element && e.target.closest(".app-contextmenu"))) setMenu(null);
    };
    const close = () => setMenu(null);
    document.addEventListener("contextmenu", open, true);
    document.addEventListener("mousedown", press, true);
    document.addEventListener("keydown", close, true);
    window.addEventListener("blur", close);
    return () => {
      document.removeEventListener("contextmenu", open, true);
      document.removeEventListener("mousedown", press, true);
      document.removeEventListener("keydown", close, true);
      window.removeEventListener("blur", close);
    };
  }, []);

  if (!menu) return null;
  const f = menu.field;
  const start = f.selectionStart ?? 0;
  const end = f.selectionEnd ?? 0;
  const hasSelection = end > start;
  const run = (action: () => void) => () => {
    setMenu(null);
    action();
  };
  const items = [
    {
      label: "برش",
      keys: "Ctrl+X",
      enabled: hasSelection,
      action: () =>
        clipboardWrite(f.value.slice(start, end))
          .then(() => writeValue(f, f.value.slice(0, start) + f.value.slice(end), start))
          .catch(() => {}),
    },
    { label: "کپی", keys: "Ctrl+C", enabled: hasSelection, action: () => clipboardWrite(f.value.slice(start, end)).catch(() => {}) },
    {
      label: "چسباندن",
      keys: "Ctrl+V",
      enabled: pasteAvailable,
      action: () =>
        clipboardRead()
          .then((t) => {
            if (t) writeValue(f, f.value.slice(0, start) + t + f.value.slice(end), start + t.length);
          })
          .catch(() => {}),
    },
    {
      label: "انتخاب همه",
      keys: "Ctrl+A",
      enabled: f.value.length > 0,
      action: () => {
        f.focus();
        f.select();
      },
    },
  ];
  return (
    <div class="app-contextmenu" dir="rtl" style={{ left: `${menu.x}px`, top: `${menu.y}px`, width: `${WIDTH}px` }}>
      {items.map((it) => (
        <button key={it.label} class={it.enabled ? "ctx-item" : "ctx-item disabled"} disabled={!it.enabled} onClick={run(it.action)}>
          <span>{it.label}</span>
          <span class="ctx-keys">{it.keys}</span>
        </button>
      ))}
    </div>
  );
}

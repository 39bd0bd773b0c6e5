import { useEffect, useRef, useState } from "preact/hooks";
import { IconPalette, IconPipette, IconCheck, IconX } from "../../icons";
import { validColour } from "../../lib/colour";
import { latinDigits } from "../../lib/format";
import { ThemeEntry } from "./theme";

interface Hsv {
  h: number;
  s: number;
  v: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function hexToHsv(hex: string): Hsv {
  let t = hex.slice(1);
  if (t.length === 3) t = t.replace(/./g, (c) => c + c);
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(t.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex({ h, s, v }: Hsv): string {
  const c = v * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = v - c;
  const sector = Math.floor((h % 360) / 60);
  const [r, g, b] = [[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]][sector] ?? [0, 0, 0];
  const hex = (n: number) => clamp(Math.round((n + m) * 255), 0, 255).toString(16).padStart(2, "0");
  return ("#" + hex(r) + hex(g) + hex(b)).toUpperCase();
}

export default function ColorPicker(props: { value: string; onChange: (c: string) => void; presets: ThemeEntry[]; label?: string }) {
  const label = props.label ?? "انتخاب رنگ";
  const [open, setOpen] = useState(false);
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(validColour(props.value) ?? "#1658FF"));
  const [text, setText] = useState(() => hsvToHex(hsv));
  const root = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const colour = hsvToHex(hsv);

  useEffect(() => {
    const v = validColour(props.value);
    if (v && v.toUpperCase() !== colour.toUpperCase()) {
      setHsv(hexToHsv(v));
      setText(v.toUpperCase());
    }
  }, [props.value]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  const change = (next: Hsv) => {
    setHsv(next);
    const hex = hsvToHex(next);
    setText(hex);
    props.onChange(hex);
  };

  const fromPointer = (e: PointerEvent) => {
    const box = area.current!.getBoundingClientRect();
    change({
      h: hsv.h,
      s: clamp((e.clientX - box.left) / box.width, 0, 1),
      v: 1 - clamp((e.clientY - box.top) / box.height, 0, 1),
    });
  };

  const typed = (raw: string) => {
    const upper = latinDigits(raw).toUpperCase();
    setText(upper);
    if (validColour(upper)) {
      setHsv(hexToHsv(upper.trim()));
      props.onChange(upper);
    }
  };

  const hue = hsvToHex({ h: hsv.h, s: 1, v: 1 });
  return (
    <div class="cp-root" ref={root}>
      <button type="button" class={"cp-trigger" + (open ? " open" : "")} onClick={() => setOpen(!open)} aria-expanded={open}>
        <span class="cp-trigger-swatch" style={{ background: colour }} />
        <span class="cp-trigger-text">
          <b>{label}</b>
          <small dir="ltr">{colour}</small>
        </span>
        <IconPalette size={16} />
      </button>
      {open && (
        <div class="cp" role="dialog" aria-label={label}>
          <div class="cp-head">
            <span>{label}</span>
            <button type="button" class="cp-close" aria-label="بستن" onClick={() => setOpen(false)}>
              <IconX size={14} />
            </button>
          </div>
          <div class="cp-presets">
            {props.presets.map((p) => (
              <button
                key={p.value}
                type="button"
                class={"cp-preset" + (p.value.toLowerCase() === colour.toLowerCase() ? " active" : "")}
                style={{ background: p.value }}
                title={p.label}
                aria-label={p.label}
                onClick={() => change(hexToHsv(p.value))}
              />
            ))}
          </div>
          <div
            class="cp-area"
            ref={area}
            role="application"
            aria-label="انتخاب اشباع و روشنایی"
            style={{ background: hue }}
            onPointerDown={(e) => {
              (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
              fromPointer(e);
            }}
            onPointerMove={(e) => (e.currentTarget as HTMLElement).hasPointerCapture(e.pointerId) && fromPointer(e)}
            onPointerUp={(e) => (e.currentTarget as HTMLElement).releasePointerCapture(e.pointerId)}
          >
            <div class="cp-area-sat" />
            <div class="cp-area-val" />
            <span class="cp-thumb" style={{ left: `${hsv.s * 100}%`, top: `${(1 - hsv.v) * 100}%` }} />
          </div>
          <div class="cp-hue-row">
            <span class="cp-swatch" style={{ background: colour }} />
            <input
              type="range"
              class="cp-hue"
              min={0}
              max={360}
              step={1}
              aria-label="انتخاب رنگ پایه"
              value={Math.round(hsv.h)}
              onInput={(e) => change({ ...hsv, h: Number((e.currentTarget as HTMLInputElement).value) })}
            />
          </div>
          <div class="cp-hex-row">
            <IconPipette size={14} />
            <input
              type="text"
              class="cp-hex"
              dir="ltr"
              spellcheck={false}
              placeholder="#1658FF"
              aria-label={label}
              value={text}
              onInput={(e) => typed((e.currentTarget as HTMLInputElement).value)}
              onBlur={() => setText(colour)}
            />
            {validColour(text) && (
              <span class="cp-hex-ok">
                <IconCheck size={14} />
              </span>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

import { readKey, writeKey } from "../../lib/storage";
import { darken, expandColour, validColour } from "../../lib/colour";
import type { Stores } from "../../stores";

export interface ThemeEntry {
  value: string;
  hover: string;
  label: string;
}

export const CUSTOM_LABEL = "رنگ دلخواه";

export function themeEntry(colour: string, label?: string): ThemeEntry {
  const value = expandColour(colour).toUpperCase();
  return { value, hover: darken(value, 0.18).toUpperCase(), label: label ?? CUSTOM_LABEL };
}

export const PRESETS: ThemeEntry[] = [
  ["#1658ff", "آبی کلاسیک"],
  ["#ff3366", "قرمز مرجانی"],
  ["#00cc99", "سبز زمردی"],
  ["#8a2be2", "بنفش کهکشانی"],
  ["#ff9900", "نارنجی غروب"],
  ["#14b8a6", "فیروزه\u200cای"],
].map(([v, l]) => themeEntry(v, l));


function apply(stores: Stores, entry: ThemeEntry): void {
  const root = document.documentElement.style;
  root.setProperty("--primary", entry.value);
  root.setProperty("--primary-hover", entry.hover);
  stores.theme.set({ current: entry });
}

// The stored colour, named after its preset when it is one.
export function themeFromStorage(stored: string | null): ThemeEntry {
  const colour = validColour(stored);
  if (!colour) return PRESETS[0];
  const v = expandColour(colour);
  return PRESETS.find((p) => p.value.toLowerCase() === v) ?? themeEntry(colour);
}

export function chooseColour(stores: Stores, colour: string, label?: string): void {
  if (!validColour(colour)) return;
  const entry = themeEntry(colour.trim(), label);
  apply(stores, entry);
  writeKey("theme", entry.value);
}

export const resetColour = (stores: Stores) => chooseColour(stores, PRESETS[0].value, PRESETS[0].label);

// At page start, before the first drawing.
export function applyStoredTheme(stores: Stores): void {
  apply(stores, themeFromStorage(readKey("theme")));
}

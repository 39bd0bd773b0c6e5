// Colours as the page's style properties take them: "#" and 3 or 6 hex digits.
const COLOUR = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

export function validColour(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const t = value.trim();
  return COLOUR.test(t) ? t : null;
}

export function expandColour(colour: string): string {
  const hex = colour.slice(1).toLowerCase();
  return "#" + (hex.length === 3 ? hex.replace(/./g, (c) => c + c) : hex);
}

// Each channel scaled by (1 - fraction), as two lower-case hex digits.
export function darken(colour: string, fraction: number): string {
  const hex = expandColour(colour).slice(1);
  let out = "#";
  for (let i = 0; i < 6; i += 2) {
    const c = Math.round(parseInt(hex.slice(i, i + 2), 16) * (1 - fraction));
    out += Math.min(255, Math.max(0, c)).toString(16).padStart(2, "0");
  }
  return out;
}

const PERSIAN_DIGITS = "۰۱۲۳۴۵۶۷۸۹";

export function persianDigits(text: string | number): string {
  return String(text).replace(/[0-9]/g, (d) => PERSIAN_DIGITS[Number(d)]);
}

// Persian (U+06F0-06F9) and Arabic-Indic (U+0660-0669) digits as the Latin ones they stand for.
export function latinDigits(text: string): string {
  return text.replace(/[\u06F0-\u06F9\u0660-\u0669]/g, (d) => String(d.charCodeAt(0) & 0xf));
}

// The whole number a typed text begins with, in any of the three digit sets; null when it
// begins with none.
export function leadingWholeNumber(text: string): number | null {
  const match = /^\s*(\d+)/.exec(latinDigits(text));
  return match ? parseInt(match[1], 10) : null;
}

// Made on first use: building it loads the locale's data, which would hold the first screen back.
let numberFormat: Intl.NumberFormat | undefined;
export function formatNumber(n: number): string {
  numberFormat ??= new Intl.NumberFormat("fa-IR");
  return numberFormat.format(n);
}

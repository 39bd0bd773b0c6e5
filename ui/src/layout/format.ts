import type { ServerTime } from "../lib/decode";
import { formatNumber, persianDigits } from "../lib/format";

function wholeSeconds(value: unknown): number {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// Play time of a card's tooltip: hours and minutes.
export function longDuration(seconds: unknown): string {
  const s = wholeSeconds(seconds);
  if (s < 60) return "کمتر از یک دقیقه";
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h === 0) return `${formatNumber(m)} دقیقه`;
  if (m === 0) return `${formatNumber(h)} ساعت`;
  return `${formatNumber(h)} ساعت و ${formatNumber(m)} دقیقه`;
}

// Play time of a chip: its largest unit alone.
export function shortDuration(seconds: unknown): string {
  const s = wholeSeconds(seconds);
  const h = Math.floor(s / 3600);
  if (h >= 1) return `${formatNumber(h)} ساعت`;
  const m = Math.floor(s / 60);
  if (m >= 1) return `${formatNumber(m)} دقیقه`;
  return "کمتر از ۱ دقیقه";
}

const SIZE_UNITS = ["بایت", "کیلوبایت", "مگابایت", "گیگابایت"];

// Sizes of stored data; the number stays in Latin digits.
export function formatSize(bytes: unknown): string {
  let value = Number(bytes);
  if (!Number.isFinite(value) || value === 0) return "۰";
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(unit === 0 ? 0 : 1)} ${SIZE_UNITS[unit]}`;
}

// A server number (a price, a balance) grouped for reading; anything else counts as 0.
export const numberText = (n: unknown) => formatNumber(Number(n) || 0);

const dateFormat = new Intl.DateTimeFormat("fa-IR-u-ca-persian", { year: "numeric", month: "long", day: "numeric" });
// A server time as a day of the Persian calendar; "—" when there is none.
export function formatDay(at: ServerTime | null | undefined): string {
  return at?.ms === null || at?.ms === undefined ? "—" : dateFormat.format(new Date(at.ms));
}

// Progress number texts: the largest unit not above the value.
const PROGRESS_UNITS: Array<[number, string]> = [
  [1024 ** 3, "گیگابایت"],
  [1024 ** 2, "مگابایت"],
  [1024, "کیلوبایت"],
  [1, "بایت"],
];
function unitFor(value: number): [number, string] {
  return PROGRESS_UNITS.find(([size]) => size <= value) ?? PROGRESS_UNITS[3];
}
const fixed = (n: number, decimals: number) => persianDigits(n.toFixed(decimals));

export function amountText(done: number, total: number): string {
  const [size, name] = unitFor(total);
  const decimals = size === 1 ? 0 : total / size < 10 ? 2 : 1;
  return `${fixed(done / size, decimals)} از ${fixed(total / size, decimals)} ${name}`;
}

export function speedText(bytesPerSecond: number): string {
  if (!(bytesPerSecond > 0)) return "";
  const [size, name] = unitFor(bytesPerSecond);
  return `${fixed(bytesPerSecond / size, size === 1 ? 0 : 1)} ${name}/ثانیه`;
}

export function timeText(remaining: number, rate: number): string {
  if (!(remaining > 0) || !(rate > 0)) return "";
  const s = Math.round(remaining / rate);
  if (s > 86400) return "";
  if (s < 60) return `${persianDigits(s)} ثانیه`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${persianDigits(m)} دقیقه`;
  return `${persianDigits(Math.floor(m / 60))} ساعت و ${persianDigits(m % 60)} دقیقه`;
}

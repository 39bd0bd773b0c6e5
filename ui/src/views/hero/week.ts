export interface PlayEvent {
  ended_at: number;
  seconds: number;
}

export interface WeekDay {
  date: Date;
  seconds: number;
  // bar height in per cent
  height: number;
  label: string;
}

const WEEKDAY = ["ی", "د", "س", "چ", "پ", "ج", "ش"];
const DAY_MS = 86_400_000;

function midnight(ms: number): Date {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d;
}

// The last seven local days, oldest first, with this computer's play time on each.
export function weekChart(history: PlayEvent[], nowMs: number): WeekDay[] {
  const today = midnight(nowMs);
  const first = new Date(today);
  first.setDate(first.getDate() - 6);
  const totals = new Array<number>(7).fill(0);
  for (const e of history) {
    if (!e || typeof e.ended_at !== "number" || typeof e.seconds !== "number") continue;
    // rounded, so a day that is 23 or 25 hours long still counts as one
    const index = Math.round((midnight(e.ended_at * 1000).getTime() - first.getTime()) / DAY_MS);
    if (index >= 0 && index < 7) totals[index] += Math.max(0, e.seconds);
  }
  const most = Math.max(...totals);
  return totals.map((seconds, i) => {
    const date = new Date(first);
    date.setDate(first.getDate() + i);
    const ratio = most > 0 ? seconds / most : 0;
    return { date, seconds, height: seconds > 0 ? Math.max(ratio * 100, 8) : 2, label: WEEKDAY[date.getDay()] };
  });
}

export function isGifAddress(url: string): boolean {
  return /\.gif$/i.test(url.split(/[?#]/)[0]);
}

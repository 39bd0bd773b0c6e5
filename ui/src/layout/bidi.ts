import { persianDigits } from "../lib/format";

// The runs of a text for a right-to-left line: each stretch that holds Latin (or any other
// left-to-right) letters or digits becomes a run of its own, drawn left to right, so its colons,
// brackets and full stops stay where its writer put them. Spaces and punctuation at its edges
// stay with the Persian sentence around it, but for the stop that ends the text; a bracket it
// opens or closes goes with it.

const ARABIC_SCRIPT = "\\u0600-\\u06FF\\u0750-\\u077F\\u08A0-\\u08FF\\uFB50-\\uFDFF\\uFE70-\\uFEFF\\u200C";
const SEGMENT = new RegExp(`[${ARABIC_SCRIPT}]+|[^${ARABIC_SCRIPT}]+`, "g");
const HAS_ARABIC = new RegExp(`[${ARABIC_SCRIPT}]`);
const WORD = /[\p{L}\p{N}]/u;
const OPENERS = "([{";
const CLOSERS = ")]}";
const STOPS = ".!?…";

export interface Run {
  text: string;
  ltr: boolean;
}

export const hasPersian = (text: string) => HAS_ARABIC.test(text);

function openBrackets(text: string): number {
  let open = 0;
  for (const c of text) {
    if (OPENERS.includes(c)) open++;
    else if (CLOSERS.includes(c)) open--;
  }
  return open;
}

// Where the left-to-right run of a stretch without Persian begins and ends; null without a
// letter or digit. A stretch that ends the text keeps its closing stop: the system's sentence
// ends there, not the Persian one.
function runBounds(stretch: string, endsText: boolean): [number, number] | null {
  const chars = Array.from(stretch);
  const first = chars.findIndex((c) => WORD.test(c));
  if (first < 0) return null;
  let last = chars.length - 1;
  while (!WORD.test(chars[last])) last--;
  let start = first;
  let end = last + 1;
  let open = openBrackets(chars.slice(start, end).join(""));
  while (open > 0 && end < chars.length && CLOSERS.includes(chars[end])) (end++, open--);
  while (open < 0 && start > 0 && OPENERS.includes(chars[start - 1])) (start--, open++);
  if (endsText) while (end < chars.length && STOPS.includes(chars[end])) end++;
  // back to UTF-16 offsets
  const offset = (n: number) => chars.slice(0, n).join("").length;
  return [offset(start), offset(end)];
}

export function bidiRuns(text: string): Run[] {
  const runs: Run[] = [];
  const push = (piece: string, ltr: boolean) => {
    if (!piece) return;
    const last = runs[runs.length - 1];
    if (last && last.ltr === ltr) last.text += piece;
    else runs.push({ text: piece, ltr });
  };
  for (const match of text.matchAll(SEGMENT)) {
    const stretch = match[0];
    const endsText = match.index! + stretch.length === text.length;
    const bounds = HAS_ARABIC.test(stretch) ? null : runBounds(stretch, endsText);
    if (!bounds) {
      push(stretch, false);
      continue;
    }
    push(stretch.slice(0, bounds[0]), false);
    push(stretch.slice(bounds[0], bounds[1]), true);
    push(stretch.slice(bounds[1]), false);
  }
  return runs;
}

// A Persian text of the back end with the numbers it carries in Persian digits; a number inside
// a Latin run ("os error 28") keeps its own.
export function persianNumerals(text: string): string {
  if (!hasPersian(text)) return text;
  return bidiRuns(text)
    .map((run) => (run.ltr && !/\p{L}/u.test(run.text) ? persianDigits(run.text) : run.text))
    .join("");
}

export const UNKNOWN_ERROR = "خطای نامشخص رخ داد.";
const LIMIT = 280;
const MIN_CUT = 140;

// Every failure text the page shows goes through here: one trimmed line of bounded length.
export function shortenError(failure: unknown): string {
  let text: string;
  if (typeof failure === "string") text = failure;
  else if (failure instanceof Error) text = failure.message;
  else text = UNKNOWN_ERROR;
  text = text.trim();
  if (text.length <= LIMIT) return text;
  const head = text.slice(0, LIMIT);
  const cut = Math.max(head.lastIndexOf("|"), head.lastIndexOf(". "), head.lastIndexOf("، "));
  const kept = cut > MIN_CUT ? head.slice(0, cut) : head;
  return kept.trim() + "…";
}

// A failure text as the user reads it: the Persian sentence first and the system's words after
// it as one left-to-right piece, so they neither scramble the sentence nor stand alone.
const PERSIAN = /[\u0600-\u06FF]/;

export function splitFailure(text: string): { sentence: string; detail: string } {
  for (let at = text.indexOf(": "); at >= 0; at = text.indexOf(": ", at + 1)) {
    const detail = text.slice(at + 2);
    if (PERSIAN.test(text.slice(0, at)) && !PERSIAN.test(detail)) return { sentence: text.slice(0, at), detail };
  }
  return PERSIAN.test(text) ? { sentence: text, detail: "" } : { sentence: "", detail: text };
}

// `lead` is the Persian sentence for a text that brings none of its own.
export function FailureText({ text, lead }: { text: string; lead: string }) {
  const { sentence, detail } = splitFailure(text);
  return (
    <>
      {sentence || lead}
      {detail && (
        <>
          {": "}
          <bdi dir="ltr" class="failure-detail">
            {detail}
          </bdi>
        </>
      )}
    </>
  );
}

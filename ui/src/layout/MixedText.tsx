import { Fragment } from "preact";
import { bidiRuns, hasPersian } from "./bidi";

// A text from the back end or the server inside the right-to-left page, isolated from what
// stands around it: a Persian text right to left with its Latin runs left to right (bidi.ts),
// any other text left to right.
export function MixedText({ text, class: className }: { text: string; class?: string }) {
  if (!hasPersian(text))
    return (
      <bdi dir="ltr" class={className}>
        {text}
      </bdi>
    );
  return (
    <bdi dir="rtl" class={className}>
      {bidiRuns(text).map((run, i) =>
        run.ltr ? (
          <bdi key={i} dir="ltr">
            {run.text}
          </bdi>
        ) : (
          <Fragment key={i}>{run.text}</Fragment>
        ),
      )}
    </bdi>
  );
}

// A text whose line breaks stay: each line is a text of its own.
export function MixedLines({ text }: { text: string }) {
  return (
    <>
      {text.split("\n").map((line, i) => (
        <Fragment key={i}>
          {i > 0 && <br />}
          <MixedText text={line} />
        </Fragment>
      ))}
    </>
  );
}

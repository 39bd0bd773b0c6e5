import { hasPersian } from "./bidi";
import { MixedText } from "./MixedText";

// A failure text as the user reads it. `lead` is the Persian sentence for a text that brings
// none of its own (a system's words alone), which then follow it as one left-to-right piece.
export function FailureText({ text, lead }: { text: string; lead: string }) {
  if (!text) return <>{lead}</>;
  if (hasPersian(text)) return <MixedText text={text} />;
  return (
    <>
      {lead}
      {": "}
      <bdi dir="ltr" class="failure-detail">
        {text}
      </bdi>
    </>
  );
}

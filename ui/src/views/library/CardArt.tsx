import { useEffect, useState } from "preact/hooks";
import { mediaUrl } from "../../lib/address";
import "./card-art.css";

// Covers of cards drawn while a list scrolls wait until it rests this long: a fling through a
// long shelf fetches and decodes none of the covers it only passes.
const REST_MS = 120;
let lastScroll = -Infinity;
let restTimer = 0;
const resting = new Set<() => void>();
document.addEventListener(
  "scroll",
  () => {
    lastScroll = performance.now();
    clearTimeout(restTimer);
    restTimer = window.setTimeout(() => {
      for (const go of [...resting]) go();
    }, REST_MS);
  },
  { capture: true, passive: true },
);

// A card's cover: fetched once the card is drawn near a resting view, decoded off the main thread
// and shown only when whole, so a scrolled frame never waits for a picture nor paints one again as
// its bytes arrive. A cover that cannot load leaves the card's own colour, never a broken sign.
export function CardArt({ address, class: className }: { address: string | undefined; class: string }) {
  const src = mediaUrl(address);
  const [held, setHeld] = useState(() => performance.now() - lastScroll < REST_MS);
  const [shown, setShown] = useState("");
  useEffect(() => {
    if (!held) return;
    const go = () => setHeld(false);
    resting.add(go);
    return () => void resting.delete(go);
  }, [held]);
  const loaded = (e: Event) => {
    const img = e.currentTarget as HTMLImageElement;
    img
      .decode()
      .catch(() => {})
      .then(() => setShown(img.getAttribute("src") ?? ""));
  };
  return (
    <span class={className}>
      <img
        class={shown === src ? "card-art is-shown" : "card-art"}
        src={held ? undefined : src}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onLoad={loaded}
      />
    </span>
  );
}

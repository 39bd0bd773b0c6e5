import { useState } from "preact/hooks";
import { mediaUrl } from "../../lib/address";
import "./card-art.css";

// A card's cover: fetched once the card is drawn near the view, decoded off the main thread and
// shown only when whole, so a scrolled frame never waits for a picture nor paints one again as
// its bytes arrive. A cover that cannot load leaves the card's own colour, never a broken sign.
export function CardArt({ address, class: className }: { address: string | undefined; class: string }) {
  const src = mediaUrl(address);
  const [shown, setShown] = useState("");
  const loaded = (e: Event) => {
    const img = e.currentTarget as HTMLImageElement;
    img
      .decode()
      .catch(() => {})
      .then(() => setShown(img.getAttribute("src") ?? ""));
  };
  return (
    <span class={className}>
      <img class={shown === src ? "card-art is-shown" : "card-art"} src={src} alt="" loading="lazy" decoding="async" draggable={false} onLoad={loaded} />
    </span>
  );
}

import { useEffect, useRef, useState } from "preact/hooks";
import { mediaUrl } from "../lib/address";

enum Failed {
  None,
  Picture,
  Placeholder,
}

interface Props {
  src: string;
  class: string;
  alt?: string;
  loading?: "lazy";
  draggable?: boolean;
  // false: a picture that cannot load steps aside at once (a screenshot, an avatar, the sign-in art)
  placeholder?: boolean;
}

// A picture from the server that cannot load gives way to the placeholder; when that cannot load
// either (no connection), the picture steps aside and its box shows, never a broken-image sign.
export function CoverImage({ src, placeholder: withPlaceholder = true, ...rest }: Props) {
  const [failed, setFailed] = useState(Failed.None);
  const img = useRef<HTMLImageElement>(null);
  useEffect(() => setFailed(Failed.None), [src]);
  const placeholder = mediaUrl(null);
  const shown = failed === Failed.None || !withPlaceholder ? src : placeholder;
  const fail = () => setFailed(shown === placeholder || !withPlaceholder ? Failed.Placeholder : Failed.Picture);
  // an engine may refuse a picture (the page's policy) before the element listens for its error;
  // decoding tells then, and a picture that did load decodes
  useEffect(() => {
    const el = img.current;
    el?.decode().catch(() => {
      if (img.current === el && el.getAttribute("src") === shown && el.complete && el.naturalWidth === 0) fail();
    });
  }, [shown]);
  return (
    <img
      {...rest}
      ref={img}
      src={shown}
      style={failed === Failed.Placeholder ? { visibility: "hidden" } : undefined}
      onError={fail}
    />
  );
}

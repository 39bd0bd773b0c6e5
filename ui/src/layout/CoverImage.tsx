import { useEffect, useState } from "preact/hooks";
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
}

// A picture from the server that cannot load gives way to the placeholder; when that cannot load
// either (no connection), the picture steps aside and its box shows, never a broken-image sign.
export function CoverImage({ src, ...rest }: Props) {
  const [failed, setFailed] = useState(Failed.None);
  useEffect(() => setFailed(Failed.None), [src]);
  const placeholder = mediaUrl(null);
  const shown = failed === Failed.None ? src : placeholder;
  return (
    <img
      {...rest}
      src={shown}
      style={failed === Failed.Placeholder ? { visibility: "hidden" } : undefined}
      onError={() => setFailed(shown === placeholder ? Failed.Placeholder : Failed.Picture)}
    />
  );
}

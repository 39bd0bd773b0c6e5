import { useEffect, useState } from "preact/hooks";

// A piece of script fetched the first time it is drawn; nothing shows while it loads.
export function lazyPiece<T>(load: () => Promise<{ default: T }>): () => T | null {
  let loaded: T | null = null;
  let pending: Promise<void> | null = null;
  return function usePiece(): T | null {
    const [, force] = useState(0);
    useEffect(() => {
      if (loaded) return;
      let alive = true;
      pending ??= load().then((m) => {
        loaded = m.default;
      });
      pending.then(() => alive && force((n) => n + 1)).catch(() => {
        pending = null;
      });
      return () => {
        alive = false;
      };
    }, []);
    return loaded;
  };
}

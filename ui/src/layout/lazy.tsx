import { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

// A piece of script fetched the first time it is drawn; nothing shows in its place meanwhile.
export function lazyPiece<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  return function LazyPiece(props: P) {
    const [, redraw] = useState(0);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      pending ??= load().then((c) => (loaded = c));
      pending.then(
        () => live && redraw((n) => n + 1),
        (e) => {
          pending = null;
          console.error(e);
        },
      );
      return () => {
        live = false;
      };
    }, []);
    const C = loaded;
    return C ? <C {...props} /> : null;
  };
}

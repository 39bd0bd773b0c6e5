import { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

// Loads a piece of script on first use; nothing is drawn while it loads.
export function lazyView<P>(load: () => Promise<{ default: ComponentType<P> }>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  return function Lazy(props: P) {
    const [view, setView] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (view) return;
      let alive = true;
      pending ??= load().then((m) => (loaded = m.default));
      pending.then(
        (v) => alive && setView(() => v),
        (e) => {
          pending = null;
          console.error(e);
        },
      );
      return () => {
        alive = false;
      };
    }, []);
    const View = view;
    return View ? <View {...(props as any)} /> : null;
  };
}

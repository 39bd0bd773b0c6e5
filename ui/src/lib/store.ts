import { useLayoutEffect, useState } from "preact/hooks";

// A small observable value shared between the frame and the screens.
export class Store<T extends object> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}
  get(): T {
    return this.value;
  }
  set(patch: Partial<T> | ((v: T) => Partial<T>)): void {
    const p = typeof patch === "function" ? patch(this.value) : patch;
    this.value = { ...this.value, ...p };
    for (const l of [...this.listeners]) l();
  }
  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
}

export function useStore<T extends object>(store: Store<T>): T {
  const [, force] = useState(0);
  const seen = store.get();
  useLayoutEffect(() => {
    const stop = store.subscribe(() => force((n) => n + 1));
    // a change between drawing and subscribing would otherwise be missed
    if (store.get() !== seen) force((n) => n + 1);
    return stop;
  }, [store]);
  return seen;
}

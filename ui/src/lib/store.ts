import { useLayoutEffect, useReducer, useRef } from "preact/hooks";

// A small observable value shared between the frame, the screens and the views.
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

export type Equality<S> = (a: S, b: S) => boolean;

// Equal when both hold the same keys with the same values (one level deep).
export function shallowEqual<S>(a: S, b: S): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a) as (keyof S)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is(a[k], b[k]));
}

const whole = <T>(s: T) => s;

// Reads a store in a component. With a selector the component redraws only when the selected
// value changes by `equal` (Object.is unless given; shallowEqual for a selector that builds an
// object), so a progress event redraws only what shows progress:
//   const maximized = useStore(stores.page, (s) => s.maximized);
//   const { busy, error } = useStoreKeys(stores.signIn, "busy", "error");
// Without a selector it returns the whole state and redraws on every change.
export function useStore<T extends object>(store: Store<T>): T;
export function useStore<T extends object, S>(store: Store<T>, select: (s: T) => S, equal?: Equality<S>): S;
export function useStore<T extends object, S>(
  store: Store<T>,
  select: (s: T) => S = whole as (s: T) => S,
  equal: Equality<S> = Object.is,
): S {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const selected = select(store.get());
  const latest = useRef({ select, equal, selected });
  latest.current = { select, equal, selected };
  useLayoutEffect(() => {
    const check = () => {
      const { select, equal, selected } = latest.current;
      if (!equal(selected, select(store.get()))) redraw(0);
    };
    const stop = store.subscribe(check);
    // a change between drawing and subscribing would otherwise be missed
    check();
    return stop;
  }, [store]);
  return selected;
}

// Some keys of a store; a change of any other key never redraws.
export function useStoreKeys<T extends object, K extends keyof T>(store: Store<T>, ...keys: K[]): Pick<T, K> {
  return useStore(
    store,
    (s) => {
      const out = {} as Pick<T, K>;
      for (const k of keys) out[k] = s[k];
      return out;
    },
    shallowEqual,
  );
}

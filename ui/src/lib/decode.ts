// Field readers for server replies. A reader answers the value when it has the expected type
// and undefined ("absent") otherwise, so a view meets a missing value, never a wrong one.
// Each reader carries its shape, which lists the fields it reads.

export type Shape =
  | { kind: "text" | "number" | "bool" | "scalar" | "any" | "bytes" | "nothing" }
  | { kind: "object"; fields: Record<string, Reader<unknown>>; required: readonly string[] }
  | { kind: "list"; item: Reader<unknown> };

export interface Reader<T> {
  (value: unknown): T | undefined;
  readonly shape: Shape;
  // null is a value of its own for this field (a cleared address, no rank)
  readonly nullable: boolean;
}

function reader<T>(shape: Shape, read: (value: unknown) => T | undefined, nullable = false): Reader<T> {
  return Object.assign((value: unknown) => read(value), { shape, nullable });
}

export const text = reader<string>({ kind: "text" }, (v) => (typeof v === "string" ? v : undefined));

export const num = reader<number>({ kind: "number" }, (v) => (typeof v === "number" && Number.isFinite(v) ? v : undefined));

export const bool = reader<boolean>({ kind: "bool" }, (v) => (typeof v === "boolean" ? v : undefined));

// A text or a number: times and order numbers the server sends either way.
export const scalar = reader<string | number>({ kind: "scalar" }, (v) =>
  typeof v === "string" || (typeof v === "number" && Number.isFinite(v)) ? v : undefined,
);

// A server time as sent and as the moment it names. The server sends Unix seconds, Unix
// milliseconds or a date text; `ms` is null when the value names no date, and `raw` stays for
// keys and comparisons.
export interface ServerTime {
  readonly raw: string | number;
  readonly ms: number | null;
}

// No date the server sends lies before 1973 in milliseconds, nor after the year 5000 in seconds.
const SECONDS_BELOW = 100_000_000_000;
const NUMBER_TEXT = /^\s*-?\d+(\.\d+)?\s*$/;

export function timeMs(value: string | number): number | null {
  let ms: number;
  if (typeof value === "number" || NUMBER_TEXT.test(value)) {
    const n = Number(value);
    ms = Math.abs(n) < SECONDS_BELOW ? n * 1000 : n;
  } else ms = value.trim() ? Date.parse(value) : NaN;
  return Number.isNaN(new Date(ms).getTime()) ? null : ms;
}

export const time = reader<ServerTime>({ kind: "scalar" }, (v) =>
  typeof v === "string" || (typeof v === "number" && Number.isFinite(v)) ? { raw: v, ms: timeMs(v) } : undefined,
);

// Any value: compared, never drawn.
export const anyValue = reader<unknown>({ kind: "any" }, (v) => v);

// Raw bytes, as the bridge hands them over.
export const bytes = reader<Uint8Array>({ kind: "bytes" }, (v) => (v instanceof Uint8Array ? v : undefined));

// A reply that says only that the command ran: null, whatever was sent.
export const nothing = reader<null>({ kind: "nothing" }, () => null);

export function orNull<T>(read: Reader<T>): Reader<T | null> {
  return reader<T | null>(read.shape, (v) => (v === null ? null : read(v)), true);
}

type Fields = Record<string, Reader<any>>;
type Read<R> = R extends Reader<infer T> ? T : never;
export type Decoded<F extends Fields, Req extends keyof F = never> = { [K in Exclude<keyof F, Req>]?: Read<F[K]> } & {
  [K in Req]: Read<F[K]>;
};

// An object of the listed fields; the others are dropped. Without a `required` field the whole
// object is absent (a list drops such an item).
export function object<F extends Fields, Req extends keyof F & string = never>(
  fields: F,
  required: readonly Req[] = [],
): Reader<Decoded<F, Req>> {
  return reader<Decoded<F, Req>>({ kind: "object", fields, required }, (v) => {
    if (typeof v !== "object" || v === null || Array.isArray(v)) return undefined;
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(fields)) {
      const value = fields[key]((v as Record<string, unknown>)[key]);
      if (value !== undefined) out[key] = value;
      else if ((required as readonly string[]).includes(key)) return undefined;
    }
    return out as Decoded<F, Req>;
  });
}

// A list of the items that read; the others are dropped.
export function list<T>(item: Reader<T>): Reader<T[]> {
  return reader<T[]>({ kind: "list", item }, (v) =>
    Array.isArray(v) ? v.map((x) => item(x)).filter((x): x is T => x !== undefined) : undefined,
  );
}

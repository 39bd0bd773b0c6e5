import { COMMAND_REPLIES, type CommandArgs } from "./commands";
import type { Reader } from "./decode";

// The one road to the back end: the shell's script-message channel "kestova". Every call is
// answered once with a JSON envelope text {"ok": value} or {"err": text}, or with raw bytes
// (as Base64 text from the shell, as a typed array from a stand-in).

interface Channel {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Channel | undefined> };
    __kestovaEvent?: (name: string, payload: unknown) => void;
  }
}

function channel(): Channel {
  const c = window.webkit?.messageHandlers?.kestova;
  if (!c) throw new Error("bridge unavailable");
  return c;
}

// The shell hands raw bytes over as one Base64 text after this prefix.
const BYTES_PREFIX = "base64:";
function decodeBytes(text: string): Uint8Array {
  const native = Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array };
  if (native.fromBase64) return native.fromBase64(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < out.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

async function send(cmd: string, args: object): Promise<unknown> {
  const reply = await channel().postMessage({ cmd, args });
  // raw bytes arrive as a typed array of the shell's script world, so no instanceof here
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (typeof reply !== "string") throw new Error("bridge: malformed answer");
  if (reply.startsWith(BYTES_PREFIX)) return decodeBytes(reply.slice(BYTES_PREFIX.length));
  const envelope = JSON.parse(reply) as { ok?: unknown; err?: string };
  if (envelope.err !== undefined) throw envelope.err;
  return envelope.ok;
}

export type Command = keyof typeof COMMAND_REPLIES;
// What a command answers after its reader (commands.ts): absent when it is not what the page reads.
export type Answer<C extends Command> = ReturnType<(typeof COMMAND_REPLIES)[C]>;
// Commands whose arguments may all be left out take none at all.
type ArgsOf<C extends Command> = {} extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

// A declared command, its reply read as server replies are; an undeclared name is refused here.
export async function invoke<C extends Command>(cmd: C, ...[args]: ArgsOf<C>): Promise<Answer<C>> {
  const read = Object.prototype.hasOwnProperty.call(COMMAND_REPLIES, cmd) ? COMMAND_REPLIES[cmd] : undefined;
  if (!read) throw new Error(`bridge: no command ${cmd}`);
  return read(await send(cmd, args ?? {})) as Answer<C>;
}

// A server request whose reply is not read.
export function api(method: string, path: string, body: unknown = null): Promise<unknown> {
  return invoke("api_call", { method, path, body });
}

// A server reply, read through its reader (replies.ts): absent when it is not what the page reads.
export async function apiRead<T>(read: Reader<T>, method: string, path: string, body: unknown = null): Promise<T | undefined> {
  return read(await api(method, path, body));
}

type Handler = (payload: any) => void;
const listeners = new Map<string, Set<Handler>>();

window.__kestovaEvent = (name, payload) => {
  for (const h of [...(listeners.get(name) ?? [])]) {
    try {
      h(payload);
    } catch (e) {
      console.error(e);
    }
  }
};

// The handler is in place before the back end is asked, so an event sent while the request is
// under way still reaches it. The function it resolves to removes the handler and tells the
// back end; a refused request removes it too.
export function listen(name: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(handler);
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    const current = listeners.get(name);
    current?.delete(handler);
    if (current?.size === 0) listeners.delete(name);
  };
  const stop = () => {
    if (removed) return;
    remove();
    invoke("plugin:event|unlisten", { event: name }).catch(() => {});
  };
  return invoke("plugin:event|listen", { event: name }).then(
    () => stop,
    (e) => {
      remove();
      throw e;
    },
  );
}

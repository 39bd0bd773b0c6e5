// Test stand-in: answers api_call by "METHOD path" from the script's "__api" table (exact path
// first, then the path without its query); other calls go to the scripted bridge as before.
type Entry = { ok?: unknown; err?: unknown; delayMs?: number };
const w = window as any;
const bridge = w.webkit?.messageHandlers?.kestova;
if (bridge) {
  const original = bridge.postMessage.bind(bridge);
  bridge.postMessage = (msg: { cmd: string; args: { method: string; path: string } }) => {
    const table: Record<string, Entry | Entry[]> = w.__script?.__api ?? {};
    if (msg.cmd !== "api_call") return original(msg);
    const key = `${msg.args.method} ${msg.args.path}`;
    const found = table[key] ?? table[key.split("?")[0]];
    if (!found) return original(msg);
    w.__calls.push({ ...JSON.parse(JSON.stringify(msg)), at: Date.now() });
    const e: Entry = Array.isArray(found) ? (found.length > 1 ? found.shift()! : found[0]) : found;
    return new Promise((resolve) => {
      const done = () => resolve(JSON.stringify("err" in e ? { err: e.err } : { ok: e.ok ?? null }));
      if (e.delayMs) setTimeout(done, e.delayMs);
      else done();
    });
  };
}

// Mounts the game page, the hero screen or the update notice alone for the page tests, driven
// from window.__mount and window.__ui, with a hand-driven clock.
import { render } from "preact";
import { useState } from "preact/hooks";
import "../../../ui/src/styles.css";
import { GameScreenLoader as GamePageSlot, openGamePage, closeGamePage } from "../../../ui/src/views/game/lazy";
import { HeroSlot } from "../../../ui/src/views/hero/lazy";
import { UpdateNotice } from "../../../ui/src/update/UpdateNotice";
import { UpdateStore, UpdateCheckResult } from "../../../ui/src/update/store";
import { invoke } from "../../../ui/src/lib/bridge";
import { createStores, StoresContext } from "../../../ui/src/stores";

declare global {
  interface Window {
    __mount: any;
    __ui: any;
    __blobs: Array<{ url: string; type: string }>;
    __revoked: string[];
    __opened: string[];
    __actions: string[];
  }
}

window.__blobs = [];
window.__revoked = [];
window.__opened = [];
window.__actions = [];
const create = URL.createObjectURL.bind(URL);
const revoke = URL.revokeObjectURL.bind(URL);
URL.createObjectURL = (o: Blob | MediaSource) => {
  const url = create(o);
  window.__blobs.push({ url, type: o instanceof Blob ? o.type : "" });
  return url;
};
URL.revokeObjectURL = (url: string) => {
  window.__revoked.push(url);
  revoke(url);
};

type Timer = { at: number; every: number; run: () => void; live: boolean };
const clock = {
  t: Number(window.__mount?.now ?? Date.parse("2026-03-10T11:30:00Z")),
  timers: [] as Timer[],
  now() {
    return clock.t;
  },
  add(ms: number, every: number, run: () => void) {
    const timer = { at: clock.t + ms, every, run, live: true };
    clock.timers.push(timer);
    return () => {
      timer.live = false;
    };
  },
  every: (ms: number, run: () => void) => clock.add(ms, ms, run),
  after: (ms: number, run: () => void) => clock.add(ms, 0, run),
  // Moves time on, running every timer that falls due in order.
  advance(ms: number) {
    const end = clock.t + ms;
    for (;;) {
      const next = clock.timers.filter((x) => x.live && x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      clock.t = next.at;
      if (next.every > 0) next.at += next.every;
      else next.live = false;
      next.run();
    }
    clock.t = end;
  },
};

const m = window.__mount ?? {};
const root = document.getElementById("root")!;
const stores = createStores();

function GameHost() {
  const [games, setGames] = useState<any[]>(m.games ?? []);
  window.__ui = { open: (game: any) => openGamePage(stores, game), close: () => closeGamePage(stores), setGames };
  return (
    <GamePageSlot
      games={games}
      installed={m.installed ?? {}}
      activity={null}
      play={() => window.__actions.push("play")}
      uninstall={() => window.__actions.push("uninstall")}
      openWizard={() => window.__actions.push("wizard")}
      reloadGames={async () => void window.__actions.push("reload")}
    />
  );
}

function HeroHost() {
  const [shown, setShown] = useState(m.showHero !== false);
  window.__ui = { show: () => setShown(true), clock };
  if (!shown) return null;
  return (
    <HeroSlot
      games={m.games ?? []}
      initialGameId={m.initialGameId}
      onPlay={() => window.__actions.push("play")}
      action={() => ({ cta: "اجرای بازی", CtaIcon: () => <span /> })}
      onOpenUrl={(u) => window.__opened.push(u)}
      user={m.user ?? null}
      onProfile={() => window.__actions.push("profile")}
      onBack={() => window.__actions.push("back")}
      clock={clock}
      random={() => 0}
    />
  );
}

const store = new UpdateStore(() => invoke<UpdateCheckResult>("check_for_update", { silent: true }), clock);
function UpdateHost() {
  const [enabled, setEnabled] = useState(true);
  window.__ui = { setEnabled, clock, store };
  return <UpdateNotice enabled={enabled} store={store} />;
}

const View = { game: GameHost, hero: HeroHost, update: UpdateHost }[m.view as "game" | "hero" | "update"];
render(
  <StoresContext.Provider value={stores}>
    <View />
  </StoresContext.Provider>,
  root,
);

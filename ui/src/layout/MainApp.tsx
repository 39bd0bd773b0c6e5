import { useEffect, useRef, useState } from "preact/hooks";
import { TitleBar } from "../chrome/TitleBar";
import { useStoreKeys } from "../lib/store";
import { CustomGameOverlays } from "../views/library/CustomGames";
import { readCustomGamesOnce, startSignedIn } from "./loads";
import { ConfirmModal, ConnectionOverlay, RecoveryBanner, Toast } from "./overlays";
import { SLOTS, SlotId, VIEWS } from "./registry";
import { Sidebar } from "./Sidebar";
import { viewById, ViewId } from "./views";
import "./layout.css";
import { useStores } from "../stores";

const VIEW_SWAP_MS = 300;

function Slot({ id }: { id: SlotId }) {
  const C = SLOTS[id];
  return C ? <C /> : null;
}

function EmptyPanel({ title }: { title: string }) {
  return (
    <section class="view-empty">
      <h2>{title}</h2>
    </section>
  );
}

// The leaving view finishes its exit before the next one enters.
function ViewContainer({ viewKey }: { viewKey: ViewId }) {
  const [shown, setShown] = useState(viewKey);
  const leaving = shown !== viewKey;
  useEffect(() => {
    if (!leaving) return;
    const t = window.setTimeout(() => setShown(viewKey), VIEW_SWAP_MS);
    return () => clearTimeout(t);
  }, [viewKey, leaving]);
  const entry = viewById(shown);
  const View = VIEWS[entry.id];
  return (
    <div key={shown} class={`view-anim ${leaving ? "is-leaving" : "is-entering"}`} data-view={entry.id}>
      {View ? <View /> : <EmptyPanel title={entry.label} />}
    </div>
  );
}

// The banners at the top push the full-window screens down, so they never cover a screen's title bar.
function useStripsHeight() {
  const strips = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = strips.current;
    const wrapper = el?.parentElement;
    if (!el || !wrapper) return;
    const set = () => wrapper.style.setProperty("--strips-h", `${el.getBoundingClientRect().height}px`);
    // the observer's first call comes once the strips are laid out: measured here, the whole
    // main app would be laid out inside this task
    const watch = new ResizeObserver(set);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return strips;
}

export function MainApp() {
  const stores = useStores();
  const { view, gamePageId, heroShown, games, wizardGameId, activity } = useStoreKeys(stores.app, "view", "gamePageId", "heroShown", "games", "wizardGameId", "activity");
  useEffect(() => {
    readCustomGamesOnce(stores);
    return startSignedIn(stores);
  }, []);
  const home = view === "home";
  const strips = useStripsHeight();
  return (
    <div class="app-wrapper">
      <div class="top-strips" ref={strips}>
        <Slot id="updateNotice" />
        <RecoveryBanner />
      </div>
      {wizardGameId !== null && <Slot id="installWizard" />}
      {activity?.visible && <Slot id="launchModal" />}
      <TitleBar />
      <div class="app-container" dir="rtl">
        <Toast />
        <Sidebar />
        <main class={home ? "main-content fixed-height" : "main-content"}>
          <ViewContainer viewKey={view} />
          {home && <Slot id="homeWidgets" />}
        </main>
      </div>
      <ConnectionOverlay />
      <Slot id="perkModal" />
      {gamePageId !== null && <Slot id="gamePage" />}
      <ConfirmModal />
      <CustomGameOverlays />
      <Slot id="bannerEditor" />
      {heroShown && games.length > 0 && <Slot id="hero" />}
    </div>
  );
}


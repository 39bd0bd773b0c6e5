import "./fonts/faces.css";
import "@fontsource/baloo-bhaijaan-2/vietnamese-700.css";
import "@fontsource/baloo-bhaijaan-2/latin-ext-700.css";
import "@fontsource/baloo-bhaijaan-2/latin-700.css";
import "@fontsource/baloo-bhaijaan-2/vietnamese-800.css";
import "@fontsource/baloo-bhaijaan-2/latin-ext-800.css";
import "@fontsource/baloo-bhaijaan-2/latin-800.css";
import "./styles.css";
import { render } from "preact";
import { App } from "./App";
import { installDragRegions } from "./chrome/drag";
import { loadFirstFaces } from "./fonts/first-faces";
import { installInputGuard } from "./chrome/guard";
import { installLinkOpener } from "./chrome/links";
import { setZoom } from "./lib/shell";
import { loadLoginAppearance } from "./screens/signin-state";
import { afterSignIn, loadMainAppSoon } from "./session";
import { mountFrame, readMaximized } from "./startup";
import { createStores, Stores, StoresContext } from "./stores";
import { applyStoredTheme } from "./views/settings/theme";

// Builds the page's stores, draws the page into `root` and starts it; the caller keeps the stores.
export function startPage(root: HTMLElement): Stores {
  const stores = createStores();
  // First of all: the faces are fetched and decoded while the page waits for is_installed, and
  // the first screen waits for them too, so its text is laid out once, in them; asked later, the
  // request waits behind that screen's first layout.
  const faces = loadFirstFaces();
  try {
    setZoom(0.92).catch(() => {});
  } catch {
    /* no shell: the zoom stays */
  }
  installInputGuard();
  installDragRegions(document, () => void readMaximized(stores));
  installLinkOpener();
  applyStoredTheme(stores);

  // A sign-in, restored or typed, starts the main app's loads; a sign-out brings back the art.
  let last = stores.page.get();
  stores.page.subscribe(() => {
    const now = stores.page.get();
    if (now.signedIn && !last.signedIn) afterSignIn(stores);
    if (last.user && !now.user) void loadLoginAppearance(stores);
    last = now;
  });

  render(
    <StoresContext.Provider value={stores}>
      <App />
    </StoresContext.Provider>,
    root,
  );
  mountFrame(stores, faces);
  // Not before the first screen is drawn: fetched and compiled beside it, the main app's script
  // would hold that screen's first frame back.
  const stop = stores.page.subscribe(() => {
    if (stores.page.get().installed === null) return;
    stop();
    loadMainAppSoon((m) => m.watchStores(stores));
  });
  return stores;
}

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
import { installInputGuard } from "./chrome/guard";
import { installLinkOpener } from "./chrome/links";
import { setZoom } from "./lib/shell";
import { loadLoginAppearance } from "./screens/signin-state";
import { mountFrame, readMaximized } from "./startup";
import { page } from "./state";
import { applyStoredTheme } from "./views/settings/theme";

try {
  setZoom(0.92).catch(() => {});
} catch {
  /* no shell: the zoom stays */
}
installInputGuard();
installDragRegions(document, () => void readMaximized());
installLinkOpener();
applyStoredTheme();

let lastUser = page.get().user;
page.subscribe(() => {
  const user = page.get().user;
  if (lastUser && !user) void loadLoginAppearance();
  lastUser = user;
});

render(<App />, document.getElementById("root")!);
mountFrame();

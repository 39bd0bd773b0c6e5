import { Component, ComponentChildren } from "preact";
import { ContextMenu } from "./chrome/ContextMenu";
import { lazyPiece } from "./layout/lazy";
import { Tooltip } from "./layout/Tooltip";
import { PAGE_VERSION } from "./lib/config";
import { useStoreKeys } from "./lib/store";
import { SignIn } from "./screens/SignIn";
import { Splash } from "./screens/Splash";
import { loadMainApp } from "./session";
import "./screens/installer/screens.css";
import { useStores } from "./stores";

const InstallerScreen = lazyPiece(() => import("./screens/installer/InstallerScreen").then((m) => m.InstallerScreen));
const MainApp = lazyPiece(() => loadMainApp().then((m) => m.MainApp));
const OfflineScreen = lazyPiece(() => import("./screens/offline/OfflineScreen").then((m) => m.OfflineScreen));

class ErrorScreen extends Component<{ children: ComponentChildren }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div class="error-screen" dir="rtl">
        <h2>مشکلی در نمایش لانچر پیش آمد</h2>
        <p>لطفاً لانچر را ببندید و دوباره باز کنید. اگر مشکل ادامه داشت با پشتیبانی تماس بگیرید.</p>
        <small>نسخه {PAGE_VERSION}</small>
      </div>
    );
  }
}

function Screen() {
  const stores = useStores();
  const s = useStoreKeys(stores.page, "installed", "offline", "startingUp", "signedIn");
  if (s.installed === null) return null;
  if (s.installed === false) return <InstallerScreen />;
  if (s.offline) return <OfflineScreen />;
  if (s.startingUp) return <Splash />;
  if (s.signedIn) return <MainApp />;
  return <SignIn />;
}

export function App() {
  return (
    <ErrorScreen>
      <Screen />
      <ContextMenu />
      <Tooltip />
    </ErrorScreen>
  );
}

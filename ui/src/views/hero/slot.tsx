import { IconDownload, IconGlobe, IconPlay } from "../../icons";
import type { ViewId } from "../../layout/views";
import { openUrl } from "../../lib/shell";
import { useStore } from "../../lib/store";
import { play } from "../library/actions";
import type { ServerGame } from "../game/common";
import { HeroSlot as HeroLoader } from "./lazy";
import { Stores, useStores } from "../../stores";

export function heroAction(game: ServerGame) {
  if (game.websiteDownloadOnly) return { cta: "دانلود از سایت", CtaIcon: IconGlobe };
  if (game.install?.status === "ready") return { cta: "اجرای بازی", CtaIcon: IconPlay };
  return { cta: "نصب فارسی‌ساز", CtaIcon: IconDownload };
}

const leave = (stores: Stores, view?: ViewId) => stores.app.set(view ? { heroShown: false, view } : { heroShown: false });

// The hero start screen in the signed-in screen, drawn while app.heroShown is true.
export function HeroScreenSlot() {
  const stores = useStores();
  const games = useStore(stores.app, (s) => s.games);
  const user = useStore(stores.page, (s) => s.user);
  return (
    <HeroLoader
      games={games}
      onPlay={(game) => void play(stores, game)}
      action={heroAction}
      onOpenUrl={(u) => void openUrl(u).catch(() => {})}
      user={user}
      onProfile={() => leave(stores, "profile")}
      onBack={() => leave(stores)}
    />
  );
}

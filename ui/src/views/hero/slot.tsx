import { app } from "../../layout/app-state";
import { IconDownload, IconGlobe, IconPlay } from "../../icons";
import { VIEW_KEYS } from "../../layout/views";
import { openUrl } from "../../lib/shell";
import { useStore } from "../../lib/store";
import { page } from "../../state";
import { play } from "../library/actions";
import type { ServerGame } from "../game/common";
import { HeroSlot as HeroLoader } from "./lazy";

export function heroAction(game: ServerGame) {
  if (game.websiteDownloadOnly) return { cta: "دانلود از سایت", CtaIcon: IconGlobe };
  if (game.install?.status === "ready") return { cta: "اجرای بازی", CtaIcon: IconPlay };
  return { cta: "نصب فارسی‌ساز", CtaIcon: IconDownload };
}

const leave = (view?: string) => app.set(view ? { heroShown: false, view } : { heroShown: false });

// The hero start screen in the signed-in screen, drawn while app.heroShown is true.
export function HeroScreenSlot() {
  const games = useStore(app, (s) => s.games);
  const user = useStore(page, (s) => s.user);
  return (
    <HeroLoader
      games={games}
      onPlay={(game) => void play(game)}
      action={heroAction}
      onOpenUrl={(u) => void openUrl(u).catch(() => {})}
      user={user}
      onProfile={() => leave(VIEW_KEYS.profile)}
      onBack={() => leave()}
    />
  );
}

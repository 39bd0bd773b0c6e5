import type { ServerGame } from "../../layout/app-state";
import { IconCheckCircle, IconDownload, IconGlobe, IconPlay, type Icon } from "../../icons";

export interface ActionDescriptor {
  kind: "website" | "ready" | "install";
  cta: string;
  CtaIcon: Icon;
  state: string;
  StateIcon: Icon;
}

// What a server game's main button does and says; also read by the hero start screen.
export function describeGame(game: ServerGame): ActionDescriptor {
  if (game.websiteDownloadOnly === true)
    return { kind: "website", cta: "دانلود از سایت", CtaIcon: IconGlobe, state: "دانلود از وب‌سایت", StateIcon: IconGlobe };
  if (game.install?.status === "ready")
    return { kind: "ready", cta: "اجرای بازی", CtaIcon: IconPlay, state: "نصب شده", StateIcon: IconCheckCircle };
  return { kind: "install", cta: "نصب فارسی‌ساز", CtaIcon: IconDownload, state: "نیازمند نصب", StateIcon: IconDownload };
}

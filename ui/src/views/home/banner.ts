export interface BannerSettings {
  title: string;
  highlight: string;
  description: string;
  buttonLabel: string;
  showText: boolean;
  scrim: number;
  scrimSpread: number;
}

// The settings as the server last sent them back: a field may be absent.
export type Banner = Partial<BannerSettings>;

export const BANNER_DEFAULTS: BannerSettings = {
  title: "نصب فارسی ساز بازی ها",
  highlight: "ساده، سریع و مطمئن",
  description: "فارسی ساز بازی های محبوب خود را\nبا یک کلیک نصب و تجربه کنید.",
  buttonLabel: "بازی\u200cهای من",
  showText: true,
  scrim: 92,
  scrimSpread: 62,
};

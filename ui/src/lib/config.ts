declare const __SITE_URL__: string;
declare const __PAGE_VERSION__: string;
declare const __TELEGRAM_URL__: string;

export const SITE_URL: string = __SITE_URL__.replace(/\/+$/, "");
export const PAGE_VERSION: string = __PAGE_VERSION__;
export const TELEGRAM_URL: string = typeof __TELEGRAM_URL__ === "string" ? __TELEGRAM_URL__ : "";

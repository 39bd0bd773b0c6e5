declare const __SITE_URL__: string;
declare const __PAGE_VERSION__: string;

export const SITE_URL: string = __SITE_URL__.replace(/\/+$/, "");
export const PAGE_VERSION: string = __PAGE_VERSION__;

// Line icons shared by the signed-in screen and its views (24-unit grid, current colour).
import { ComponentChildren, JSX } from "preact";

export interface IconProps {
  size?: number;
  stroke?: number;
  class?: string;
}
export type Icon = (p: IconProps) => JSX.Element;

export function icon(children: ComponentChildren): Icon {
  return ({ size = 18, stroke = 2, class: cls }: IconProps) => (
    <svg
      class={cls}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={stroke}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const IconHouse = icon(<><path d="M3 10.5 12 3l9 7.5" /><path d="M5 9.5V21h14V9.5" /><path d="M10 21v-6h4v6" /></>);
export const IconGamepad = icon(<><path d="M6 11h4M8 9v4M15 12h.01M18 10h.01" /><path d="M17.3 5H6.7a4 4 0 0 0-3.9 3.5L2 15a3 3 0 0 0 5.4 2.1L9 15h6l1.6 2.1A3 3 0 0 0 22 15l-.8-6.5A4 4 0 0 0 17.3 5z" /></>);
export const IconNews = icon(<><path d="M4 5h13v14H6a2 2 0 0 1-2-2z" /><path d="M17 9h3v8a2 2 0 0 1-2 2" /><path d="M8 9h5M8 13h5M8 16h3" /></>);
export const IconDownload = icon(<><path d="M12 3v12" /><path d="m7 10 5 5 5-5" /><path d="M5 21h14" /></>);
export const IconBag = icon(<><path d="M6 7h12l1 14H5z" /><path d="M9 7a3 3 0 0 1 6 0" /></>);
export const IconBell = icon(<><path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z" /><path d="M10 21h4" /></>);
export const IconGear = icon(<><circle cx="12" cy="12" r="3" /><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" /></>);
export const IconQuestion = icon(<><circle cx="12" cy="12" r="9" /><path d="M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6V14" /><path d="M12 17h.01" /></>);
export const IconMessage = icon(<><path d="M21 4 3 11l6 2 2 6 3-4 5 4z" /><path d="m9 13 8-6" /></>);
export const IconClose = icon(<path d="M6 6l12 12M18 6 6 18" />);
export const IconWifi = icon(<><path d="M2 9a15 15 0 0 1 20 0" /><path d="M5 12.5a10 10 0 0 1 14 0" /><path d="M8.5 16a5 5 0 0 1 7 0" /><path d="M12 19.5h.01" /></>);
export const IconWifiOff = icon(<><path d="M2 9a15 15 0 0 1 5-3M22 9a15 15 0 0 0-10-4" /><path d="M5 12.5a10 10 0 0 1 4-2.3M19 12.5a10 10 0 0 0-3-2" /><path d="M8.5 16a5 5 0 0 1 7 0" /><path d="M12 19.5h.01" /><path d="M3 3l18 18" /></>);
export const IconRefresh = icon(<><path d="M20 11a8 8 0 0 0-14.7-4.3L3 9" /><path d="M3 4v5h5" /><path d="M4 13a8 8 0 0 0 14.7 4.3L21 15" /><path d="M21 20v-5h-5" /></>);
export const IconPlay = icon(<path d="M7 4.5v15l12-7.5z" />);
export const IconGlobe = icon(<><circle cx="12" cy="12" r="9" /><path d="M3 12h18" /><path d="M12 3a14 14 0 0 1 0 18 14 14 0 0 1 0-18z" /></>);
export const IconCheckCircle = icon(<><circle cx="12" cy="12" r="9" /><path d="m8 12 3 3 5-6" /></>);
export const IconCheck = icon(<path d="m5 12 5 5 9-10" />);
export const IconClock = icon(<><circle cx="12" cy="12" r="9" /><path d="M12 7v5l3 2" /></>);
export const IconGift = icon(<><rect x="3" y="8" width="18" height="5" rx="1" /><path d="M5 13v8h14v-8M12 8v13" /><path d="M12 8S10.5 3 8 4.5 9.5 8 12 8zm0 0s1.5-5 4-3.5S14.5 8 12 8z" /></>);
export const IconPlus = icon(<path d="M12 5v14M5 12h14" />);
export const IconFolder = icon(<path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />);
export const IconFolderCheck = icon(<><path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" /><path d="m9 13 2 2 4-4" /></>);
export const IconTerminal = icon(<><rect x="3" y="4" width="18" height="16" rx="2" /><path d="m7 9 3 3-3 3M13 15h4" /></>);
export const IconInfo = icon(<><circle cx="12" cy="12" r="9" /><path d="M12 11v5M12 8h.01" /></>);
export const IconTrash = icon(<><path d="M4 7h16" /><path d="M9 7V4h6v3" /><path d="M6 7l1 13h10l1-13" /></>);
export const IconSearch = icon(<><circle cx="11" cy="11" r="7" /><path d="m20 20-4-4" /></>);
export const IconListChecks = icon(<><path d="m3 6 2 2 3-3M3 13l2 2 3-3" /><path d="M11 7h10M11 14h10M4 20h17" /></>);
export const IconCloudDownload = icon(<><path d="M7 18a5 5 0 0 1-.5-10A6 6 0 0 1 18 9a4 4 0 0 1 0 9" /><path d="M12 11v9M9 17l3 3 3-3" /></>);
export const IconWand = icon(<><path d="m4 20 11-11" /><path d="m14 6 4 4" /><path d="M18 3v2M21 6h-2M19 11v2M12 3v1" /></>);
export const IconWrench = icon(<path d="M14.7 6.3a4 4 0 0 0-5.4 5.1L3 17.7 6.3 21l6.3-6.3a4 4 0 0 0 5.1-5.4l-2.5 2.5-2.7-.5-.5-2.7z" />);
export const IconPackageCheck = icon(<><path d="M21 8 12 3 3 8v8l9 5 4-2.2" /><path d="M3 8l9 5 9-5M12 13v8" /><path d="m16 18 2 2 4-4" /></>);
export const IconRocket = icon(<><path d="M5 15c-1.5 1.3-2 5-2 5s3.7-.5 5-2" /><path d="M9 13 6 12l2.5-4H13" /><path d="M11 15l1 3 4-2.5V11" /><path d="M9 13l2 2c4-1.5 8-5.5 9-12-6.5 1-10.5 5-11 10z" /></>);
export const IconLock = icon(<><rect x="4" y="11" width="16" height="10" rx="2" /><path d="M8 11V7a4 4 0 0 1 8 0v4" /></>);
export const IconGauge = icon(<><path d="M4 18a9 9 0 1 1 16 0" /><path d="m12 14 4-5" /></>);
export const IconTimer = icon(<><circle cx="12" cy="13" r="8" /><path d="M12 9v4l2 2M10 2h4" /></>);
export const IconShieldCheck = icon(<><path d="M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6z" /><path d="m9 12 2 2 4-4" /></>);
export const IconBolt = icon(<path d="M13 2 4 14h7l-1 8 9-12h-7z" />);
export const IconSparkles = icon(<><path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z" /><path d="M19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z" /></>);
export const IconDrive = icon(<><rect x="3" y="13" width="18" height="7" rx="2" /><path d="M5 13 7.5 5h9L19 13" /><path d="M17 16.5h.01" /></>);
export const IconTrophy = icon(<><path d="M8 4h8v6a4 4 0 0 1-8 0z" /><path d="M8 6H4a4 4 0 0 0 4 4M16 6h4a4 4 0 0 1-4 4" /><path d="M12 14v4M8 21h8M9 18h6" /></>);
export const IconLoader = icon(<path d="M12 3a9 9 0 1 0 9 9" />);

// A loader that turns: the `spin` class of the shared styles.
export const Spinner = ({ size = 18 }: { size?: number }) => <IconLoader size={size} class="spin" />;

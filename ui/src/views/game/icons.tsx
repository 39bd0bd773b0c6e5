// Line icons of the game page, the hero screen and the update notices (24-unit grid).
import { ComponentChildren } from "preact";

function Icon({ size = 18, children }: { size?: number; children: ComponentChildren }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={2} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}
type P = { size?: number };

export const IconPlay = (p: P) => <Icon {...p}><path d="M7 4v16l13-8z" fill="currentColor" /></Icon>;
export const IconPause = (p: P) => <Icon {...p}><path d="M7 4h3v16H7zM14 4h3v16h-3z" fill="currentColor" /></Icon>;
export const IconDownload = (p: P) => <Icon {...p}><path d="M12 3v12M7 10l5 5 5-5M5 21h14" /></Icon>;
export const IconTrash = (p: P) => <Icon {...p}><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" /></Icon>;
export const IconDots = (p: P) => <Icon {...p}><path d="M12 5h.01M12 12h.01M12 19h.01" stroke-width={3} /></Icon>;
export const IconArrowRight = (p: P) => <Icon {...p}><path d="M5 12h14M13 6l6 6-6 6" /></Icon>;
export const IconClock = (p: P) => <Icon {...p}><circle cx="12" cy="12" r="9" /><path d="M12 7v5l3 2" /></Icon>;
export const IconTrophy = (p: P) => <Icon {...p}><path d="M8 4h8v5a4 4 0 0 1-8 0zM5 5H3v2a3 3 0 0 0 3 3M19 5h2v2a3 3 0 0 1-3 3M12 13v4M8 21h8M9 17h6" /></Icon>;
export const IconUsers = (p: P) => <Icon {...p}><circle cx="9" cy="8" r="3.5" /><path d="M2.5 20a6.5 6.5 0 0 1 13 0M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6 6 0 0 1 3.5 6" /></Icon>;
export const IconLanguage = (p: P) => <Icon {...p}><path d="M4 5h9M8.5 3v2M6 5c.5 3 3 6 6 7M11 5c-.5 3-3 6-6.5 7M13 21l4-9 4 9M14.5 18h5" /></Icon>;
export const IconDrive = (p: P) => <Icon {...p}><rect x="3" y="13" width="18" height="7" rx="2" /><path d="M5 13 7 5h10l2 8M7 16.5h.01" /></Icon>;
export const IconCalendar = (p: P) => <Icon {...p}><rect x="3" y="5" width="18" height="16" rx="2" /><path d="M3 10h18M8 3v4M16 3v4" /></Icon>;
export const IconFilm = (p: P) => <Icon {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4" /></Icon>;
export const IconImage = (p: P) => <Icon {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><circle cx="9" cy="10" r="2" /><path d="m21 17-5-5-9 8" /></Icon>;
export const IconChevronLeft = (p: P) => <Icon {...p}><path d="m15 6-6 6 6 6" /></Icon>;
export const IconChevronRight = (p: P) => <Icon {...p}><path d="m9 6 6 6-6 6" /></Icon>;
export const IconGlobe = (p: P) => <Icon {...p}><circle cx="12" cy="12" r="9" /><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" /></Icon>;
export const IconVolume = ({ muted, ...p }: P & { muted?: boolean }) => (
  <Icon {...p}>
    <path d="M4 9h4l5-4v14l-5-4H4z" />
    {muted ? <path d="m17 9 5 6M22 9l-5 6" /> : <path d="M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12" />}
  </Icon>
);
export const IconExpand = ({ inside, ...p }: P & { inside?: boolean }) => (
  <Icon {...p}>{inside ? <path d="M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5" /> : <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />}</Icon>
);
export const IconCrown = (p: P) => <Icon {...p}><path d="m3 8 4 4 5-7 5 7 4-4-2 11H5z" /></Icon>;
export const IconHome = (p: P) => <Icon {...p}><path d="m3 11 9-7 9 7M5 10v10h14V10" /></Icon>;
export const IconUser = (p: P) => <Icon {...p}><circle cx="12" cy="8" r="4" /><path d="M4 21a8 8 0 0 1 16 0" /></Icon>;
export const IconCart = (p: P) => <Icon {...p}><path d="M3 4h2l2.5 11h11L21 7H6.5" /><circle cx="9" cy="19.5" r="1.5" /><circle cx="17" cy="19.5" r="1.5" /></Icon>;
export const IconCloudOff = (p: P) => <Icon {...p}><path d="M3 3l18 18M8 7.5A6 6 0 0 1 17.5 10H18a4 4 0 0 1 2.5 7.1M16 19H7a5 5 0 0 1-2.2-9.5" /></Icon>;
export const IconChart = (p: P) => <Icon {...p}><path d="M4 20V10M10 20V4M16 20v-7M21 20H3" /></Icon>;
export const IconWarning = (p: P) => <Icon {...p}><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" /><path d="M12 9v4M12 17h.01" /></Icon>;
export const IconX = (p: P) => <Icon {...p}><path d="M6 6l12 12M18 6 6 18" /></Icon>;
export const IconCheck = (p: P) => <Icon {...p}><path d="m5 12 5 5 9-10" /></Icon>;
export const IconLoader = (p: P) => <Icon {...p}><path d="M12 3a9 9 0 1 0 9 9" /></Icon>;

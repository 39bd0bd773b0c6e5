import { useEffect, useState } from "preact/hooks";
import { invoke } from "../../lib/bridge";
import { mediaUrl } from "../../lib/address";
import { SITE_URL } from "../../lib/config";
import { shortenError } from "../../lib/errors";
import { persianDigits } from "../../lib/format";
import type { GameStats } from "./common";

export type VideoKind = "trailer" | "tutorial";
export type MediaItem =
  | { type: "video"; label: string; kind: VideoKind; url: string; playable: boolean }
  | { type: "image"; label: string; url: string };

const WEB_HOST = new URL(SITE_URL).hostname.replace(/^www\./, "").toLowerCase();
const VIDEO_EXT = /\.(mp4|webm|m4v|ogv)$/i;

// Only the maker's own files play inside the launcher; anything else opens in the browser.
export function playableInPage(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "https:") return false;
  const host = parsed.hostname.toLowerCase();
  if (host !== WEB_HOST && !host.endsWith("." + WEB_HOST)) return false;
  return VIDEO_EXT.test(url.split(/[?#]/)[0]);
}

export function mediaItems(stats: GameStats | null): MediaItem[] {
  const g = stats?.game;
  if (!g) return [];
  const items: MediaItem[] = [];
  const video = (raw: unknown, kind: VideoKind, label: string) => {
    if (typeof raw !== "string" || !raw.trim()) return;
    const url = mediaUrl(raw);
    items.push({ type: "video", label, kind, url, playable: playableInPage(url) });
  };
  video(g.trailerUrl, "trailer", "تریلر بازی");
  video(g.tutorialUrl, "tutorial", "آموزش نصب");
  const shots = Array.isArray(g.screenshots) ? g.screenshots : [];
  shots.forEach((s, i) => items.push({ type: "image", label: `تصویر ${persianDigits(i + 1)}`, url: mediaUrl(s) }));
  return items;
}

// The Matroska/WebM signature; anything else is taken for MP4.
export function videoType(bytes: Uint8Array): string {
  const webm = bytes.length >= 4 && bytes[0] === 0x1a && bytes[1] === 0x45 && bytes[2] === 0xdf && bytes[3] === 0xa3;
  return webm ? "video/webm" : "video/mp4";
}

export interface VideoSlot {
  src: string | null;
  loading: boolean;
  error: string | null;
}

// Fetches one video through the back end while `active`; the object address lives only as long
// as the slot asks for that video.
export function useVideo(gameId: number | null, kind: VideoKind, active: boolean): VideoSlot {
  const [slot, setSlot] = useState<VideoSlot>({ src: null, loading: false, error: null });
  useEffect(() => {
    if (!active || gameId === null) return;
    let alive = true;
    let url: string | null = null;
    setSlot({ src: null, loading: true, error: null });
    invoke("game_video", { gameId, kind }).then(
      (bytes) => {
        if (!ArrayBuffer.isView(bytes)) throw new Error("bridge: malformed answer");
        const made = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: videoType(bytes) }));
        if (!alive) {
          URL.revokeObjectURL(made);
          return;
        }
        url = made;
        setSlot({ src: made, loading: false, error: null });
      },
      (e) => {
        if (alive) setSlot({ src: null, loading: false, error: shortenError(e) });
      },
    ).catch((e) => {
      if (alive) setSlot({ src: null, loading: false, error: shortenError(e) });
    });
    return () => {
      alive = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [gameId, kind, active]);
  return slot;
}

import { useEffect, useRef, useState } from "preact/hooks";
import { persianDigits } from "../../lib/format";
import { IconExpand, IconPause, IconPlay, IconShrink, IconVolume, IconVolumeMuted } from "../../icons";
import { MixedText } from "../../layout/MixedText";

export function clockText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "۰:۰۰";
  const s = Math.floor(seconds);
  return persianDigits(`${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`);
}

const IDLE_MS = 2500;

export function VideoPlayer(props: { src: string | null; loading: boolean; error: string | null; poster?: string; className?: string }) {
  const { src, loading, error, poster, className } = props;
  const wrap = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const idleTimer = useRef<number | undefined>(undefined);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [idle, setIdle] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(NaN);
  const [full, setFull] = useState(false);

  useEffect(() => {
    const onFull = () => setFull(document.fullscreenElement === wrap.current && !!wrap.current);
    document.addEventListener("fullscreenchange", onFull);
    return () => {
      document.removeEventListener("fullscreenchange", onFull);
      window.clearTimeout(idleTimer.current);
    };
  }, []);

  const cls = ["sv-wrap", className].filter(Boolean).join(" ");
  if (error)
    return (
      <div class={cls + " is-message"}>
        <MixedText text={error} />
      </div>
    );
  if (!src || loading)
    return (
      <div class={cls + " is-message"}>
        <span class="sv-spin" aria-hidden="true" />
        در حال آماده‌سازی ویدئو…
      </div>
    );

  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) v.play().catch(() => {});
    else v.pause();
  };
  const wake = () => {
    if (!playing) return;
    setIdle(false);
    window.clearTimeout(idleTimer.current);
    idleTimer.current = window.setTimeout(() => setIdle(true), IDLE_MS);
  };
  const stopIdle = () => {
    window.clearTimeout(idleTimer.current);
    setIdle(false);
  };
  const seek = (e: MouseEvent) => {
    const v = video.current;
    const bar = e.currentTarget as HTMLElement;
    if (!v || !Number.isFinite(v.duration)) return;
    const box = bar.getBoundingClientRect();
    // the track runs left to right whatever the page's direction
    v.currentTime = Math.max(0, Math.min(1, (e.clientX - box.left) / box.width)) * v.duration;
  };
  const fullScreen = () => {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else wrap.current?.requestFullscreen().catch(() => {});
  };
  const fraction = Number.isFinite(duration) && duration > 0 ? Math.min(1, time / duration) : 0;

  return (
    <div
      ref={wrap}
      class={cls + (idle ? " is-idle" : "")}
      onClick={toggle}
      onMouseMove={wake}
      onMouseLeave={() => {
        if (playing) {
          window.clearTimeout(idleTimer.current);
          setIdle(true);
        }
      }}
    >
      <video
        ref={video}
        class="sv-video"
        src={src}
        poster={poster}
        playsInline
        preload="auto"
        controlsList="nodownload noplaybackrate noremoteplayback"
        disablePictureInPicture
        {...{ disableRemotePlayback: true }}
        onContextMenu={(e) => e.preventDefault()}
        onPlay={() => {
          setPlaying(true);
          wake();
        }}
        onPause={() => {
          setPlaying(false);
          stopIdle();
        }}
        onEnded={() => {
          setPlaying(false);
          stopIdle();
        }}
        onTimeUpdate={(e) => setTime((e.currentTarget as HTMLVideoElement).currentTime)}
        onLoadedMetadata={(e) => setDuration((e.currentTarget as HTMLVideoElement).duration)}
        onDurationChange={(e) => setDuration((e.currentTarget as HTMLVideoElement).duration)}
        onVolumeChange={(e) => setMuted((e.currentTarget as HTMLVideoElement).muted)}
      />
      <button class={"sv-center" + (playing ? "" : " is-visible")} aria-label="پخش" tabIndex={-1}>
        <IconPlay size={34} />
      </button>
      <div class="sv-controls" dir="ltr" onClick={(e) => e.stopPropagation()}>
        <div class="sv-track" onClick={seek}>
          <div class="sv-track-fill" style={{ width: `${fraction * 100}%` }} />
        </div>
        <div class="sv-row">
          <button class="sv-btn" aria-label={playing ? "مکث" : "پخش"} onClick={toggle}>
            {playing ? <IconPause size={16} /> : <IconPlay size={16} />}
          </button>
          <button
            class="sv-btn"
            aria-label={muted ? "صدادار" : "بی‌صدا"}
            onClick={() => {
              if (video.current) video.current.muted = !video.current.muted;
            }}
          >
            {muted ? <IconVolumeMuted size={16} /> : <IconVolume size={16} />}
          </button>
          <span class="sv-time">
            {clockText(time)} / {clockText(duration)}
          </span>
          <span class="sv-spacer" />
          <button class="sv-btn" aria-label={full ? "خروج از تمام‌صفحه" : "تمام‌صفحه"} onClick={fullScreen}>
            {full ? <IconShrink size={16} /> : <IconExpand size={16} />}
          </button>
        </div>
      </div>
    </div>
  );
}

// Styles of a piece loaded on first use: they arrive with its script.
import { injectStyle } from "./inject-style";

injectStyle("game-page", `
/* game page */
.gp-screen {
  position: fixed; inset: var(--strips-h, 0px) 0 0 0; z-index: var(--z-gamepage, 100); display: flex; flex-direction: column;
  background: var(--bg-main); color: var(--text-main);
}

.gp-scroll { flex: 1; overflow-y: auto; overflow-x: hidden; position: relative; }
.gp-banner {
  position: relative; min-height: 270px; display: flex; align-items: flex-end;
  background: #0c0d11 center / cover no-repeat; padding: 24px 32px;
}
.gp-banner-veil {
  position: absolute; inset: 0;
  background: linear-gradient(to top, var(--bg-main) 4%, rgba(25, 27, 31, 0.55) 55%, rgba(10, 11, 16, 0.35));
}
.gp-back {
  position: absolute; top: 16px; right: 20px; width: 40px; height: 40px; border-radius: 12px; border: 1px solid rgba(255, 255, 255, 0.14);
  background: rgba(10, 11, 16, 0.55); color: #fff; display: grid; place-items: center; cursor: pointer; backdrop-filter: blur(8px);
}
.gp-back:hover { background: rgba(255, 255, 255, 0.16); }
.gp-banner-row { position: relative; display: flex; align-items: flex-end; gap: 22px; }
.gp-cover {
  width: 132px; aspect-ratio: 3 / 4; object-fit: cover; border-radius: 14px;
  box-shadow: 0 16px 40px rgba(0, 0, 0, 0.55); border: 1px solid rgba(255, 255, 255, 0.12);
}
.gp-banner-text { display: flex; flex-direction: column; gap: 10px; padding-bottom: 6px; }
.gp-title-wrap { display: flex; flex-direction: column; gap: 2px; }
.gp-title-wrap .game-title-fa { white-space: normal; }
.gp-title { margin: 0; font-size: 30px; font-weight: 800; line-height: 1.3; }
.gp-chips { display: flex; flex-wrap: wrap; gap: 8px; }
.gp-chip {
  display: inline-flex; align-items: center; gap: 5px; padding: 4px 11px; border-radius: 999px; font-size: 12px; font-weight: 700;
  background: rgba(255, 255, 255, 0.09); border: 1px solid rgba(255, 255, 255, 0.12); color: #dfe3ea;
}
.gp-chip.ok { background: rgba(29, 187, 77, 0.16); border-color: rgba(29, 187, 77, 0.4); color: #7ee2a0; }
.gp-chip.perk { background: rgba(245, 158, 11, 0.14); border-color: rgba(245, 158, 11, 0.4); color: #fcd27b; }

.gp-actionbar { padding: 14px 32px 6px; display: flex; flex-direction: column; gap: 8px; }
.gp-actions { display: flex; align-items: center; gap: 10px; }
.gp-btn {
  display: inline-flex; align-items: center; gap: 8px; height: 42px; padding: 0 20px; border-radius: 12px; cursor: pointer;
  font-size: 14px; font-weight: 800; border: 1px solid transparent; color: #fff; background: rgba(255, 255, 255, 0.08);
}
.gp-btn.primary { background: var(--primary); box-shadow: 0 10px 24px rgba(22, 88, 255, 0.35); }
.gp-btn.primary:hover { background: var(--primary-hover); }
.gp-btn.ghost { background: transparent; border-color: rgba(255, 255, 255, 0.18); }
.gp-btn.ghost:hover { background: rgba(255, 255, 255, 0.08); }
.gp-btn.icon { width: 42px; padding: 0; justify-content: center; }
.gp-action-note { margin: 0; font-size: 12.5px; color: var(--text-muted); }
.gp-menu-wrap { position: relative; }
.gp-menu {
  position: absolute; top: 48px; right: 0; z-index: 5; min-width: 210px; padding: 6px; border-radius: 12px;
  background: #20232a; border: 1px solid var(--border-color); box-shadow: 0 18px 40px rgba(0, 0, 0, 0.5);
  display: flex; flex-direction: column;
}
.gp-menu-item {
  text-align: right; padding: 9px 12px; border-radius: 8px; border: 0; background: transparent; color: #e7eaf0;
  font-size: 13px; font-weight: 700; cursor: pointer;
}
.gp-menu-item:hover:not(:disabled) { background: rgba(255, 255, 255, 0.08); }
.gp-menu-item:disabled { opacity: 0.4; cursor: default; }
.gp-menu-item.danger { color: var(--danger); }

.gp-message { margin: 30px 32px; padding: 28px; border-radius: 16px; background: var(--bg-panel); display: flex; flex-direction: column; align-items: center; gap: 12px; color: var(--text-muted); }
.gp-message p { margin: 0; }

.gp-stats { display: grid; grid-template-columns: repeat(auto-fill, minmax(168px, 1fr)); gap: 12px; padding: 14px 32px; }
.gp-stat {
  position: relative; display: flex; flex-direction: column; gap: 3px; padding: 14px 16px; border-radius: 14px;
  background: var(--bg-panel); border: 1px solid var(--border-color); overflow: hidden;
}
.gp-stat.is-accent { background: linear-gradient(135deg, rgba(22, 88, 255, 0.32), rgba(22, 88, 255, 0.08)); border-color: rgba(22, 88, 255, 0.45); }
.gp-stat-icon { color: var(--primary); display: flex; }
.gp-stat.is-accent .gp-stat-icon { color: #9db8ff; }
.gp-stat-label { font-size: 12px; color: var(--text-muted); font-weight: 700; }
.gp-stat-value { font-size: 20px; font-weight: 800; }
.gp-stat-note { font-size: 11.5px; color: var(--text-muted); }
.gp-stat-meter { height: 4px; border-radius: 4px; background: rgba(255, 255, 255, 0.08); margin-top: 6px; }
.gp-stat-meter span { display: block; height: 100%; border-radius: 4px; background: var(--success); }

.gp-body { display: grid; grid-template-columns: minmax(0, 1fr) 300px; gap: 18px; padding: 8px 32px; }
@media (max-width: 900px) { .gp-body { grid-template-columns: 1fr; } }
.gp-col { display: flex; flex-direction: column; gap: 18px; min-width: 0; }
.gp-card { background: var(--bg-panel); border: 1px solid var(--border-color); border-radius: 16px; padding: 16px 18px; }
.gp-card-title { margin: 0 0 12px; font-size: 15px; font-weight: 800; display: flex; justify-content: space-between; align-items: baseline; }
.gp-card-aside { font-size: 12px; color: var(--text-muted); font-weight: 700; }
.gp-desc { margin: 0 0 14px; line-height: 1.9; color: #cfd5de; font-size: 13.5px; white-space: pre-line; }
.gp-translation { display: flex; align-items: center; gap: 10px; font-size: 12px; color: var(--text-muted); font-weight: 700; }
.gp-translation-track { flex: 1; height: 6px; border-radius: 6px; background: rgba(255, 255, 255, 0.08); overflow: hidden; }
.gp-translation-fill { display: block; height: 100%; background: linear-gradient(90deg, var(--success), #5fe08a); }
.gp-facts { margin: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 8px 18px; }
.gp-fact { display: flex; justify-content: space-between; gap: 10px; padding: 8px 0; border-bottom: 1px dashed rgba(255, 255, 255, 0.08); font-size: 13px; }
.gp-fact dt { color: var(--text-muted); }
.gp-fact dd { margin: 0; font-weight: 700; }

.gp-slider { background: var(--bg-panel); border: 1px solid var(--border-color); border-radius: 16px; padding: 10px; }
.gp-slide { position: relative; aspect-ratio: 16 / 9; border-radius: 12px; overflow: hidden; background: #000; }
.gp-slide-media { width: 100%; height: 100%; object-fit: cover; display: block; }
.gp-slide-offsite, .gp-video-offsite {
  width: 100%; height: 100%; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 10px;
  color: var(--text-muted); text-align: center; padding: 16px; font-size: 13px;
}
.gp-slide-offsite p, .gp-video-offsite p { margin: 0; }
.gp-slide-nav {
  position: absolute; top: 50%; transform: translateY(-50%); width: 38px; height: 38px; border-radius: 50%;
  border: 0; background: rgba(0, 0, 0, 0.55); color: #fff; display: grid; place-items: center; cursor: pointer; z-index: 2;
}
.gp-slide-nav.prev { right: 10px; }
.gp-slide-nav.next { left: 10px; }
.gp-slide-caption { display: flex; justify-content: space-between; align-items: center; padding: 10px 6px 2px; font-size: 12.5px; color: var(--text-muted); }
.gp-slide-kind { display: inline-flex; align-items: center; gap: 6px; color: #e5e8ee; font-weight: 700; }
.gp-slide-dots { display: flex; justify-content: center; gap: 6px; padding: 8px 0 2px; }
.gp-slide-dot { width: 8px; height: 8px; padding: 0; border-radius: 8px; border: 0; background: rgba(255, 255, 255, 0.22); cursor: pointer; transition: width 0.2s; }
.gp-slide-dot.is-active { width: 22px; background: var(--primary); }

.gp-videos { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 12px; }
.gp-video { margin: 0; display: flex; flex-direction: column; gap: 6px; }
.gp-video > :first-child { aspect-ratio: 16 / 9; border-radius: 12px; overflow: hidden; background: #0b0c10; }
.gp-video figcaption { font-size: 12.5px; color: var(--text-muted); font-weight: 700; }
.gp-video-start {
  width: 100%; border: 1px solid var(--border-color); color: #fff; cursor: pointer; display: flex; flex-direction: column;
  align-items: center; justify-content: center; gap: 6px; font-weight: 800; background: radial-gradient(circle, rgba(22, 88, 255, 0.25), #0b0c10 70%);
}

.gp-board { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: 6px; }
.gp-board li { display: flex; align-items: center; gap: 10px; padding: 8px 10px; border-radius: 10px; background: rgba(255, 255, 255, 0.03); }
.gp-board li.you { background: rgba(22, 88, 255, 0.16); outline: 1px solid rgba(22, 88, 255, 0.45); }
.gp-board-rank { width: 26px; height: 26px; border-radius: 8px; display: grid; place-items: center; font-weight: 800; font-size: 13px; background: rgba(255, 255, 255, 0.08); }
.gp-board-rank.r1 { background: #f5b301; color: #231800; }
.gp-board-rank.r2 { background: #c7ced8; color: #1c2026; }
.gp-board-rank.r3 { background: #cd7f32; color: #200f00; }
.gp-board-art { width: 30px; height: 30px; border-radius: 50%; background: #333 center / cover; flex: none; }
.gp-board-art.letter { display: grid; place-items: center; font-weight: 800; background: #3a3f4b; }
.gp-board-name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; font-size: 13px; font-weight: 700; }
.gp-board-name em { font-style: normal; font-size: 11px; margin-right: 6px; padding: 1px 7px; border-radius: 999px; background: var(--primary); }
.gp-board-time { font-size: 12px; color: var(--text-muted); }
.gp-empty, .gp-your-rank { margin: 8px 0 0; font-size: 12.5px; color: var(--text-muted); }
.gp-tail { height: 40px; }

.gp-scrollers { position: absolute; left: 18px; bottom: 18px; display: flex; flex-direction: column; gap: 6px; z-index: 4; }
.gp-scroller {
  padding: 6px 12px; border-radius: 10px; border: 1px solid var(--border-color); background: rgba(17, 18, 22, 0.85);
  color: #e5e8ee; font-size: 12px; font-weight: 700; cursor: pointer;
}
.gp-scroller:disabled { opacity: 0.35; cursor: default; }

/* video player */
.sv-wrap { position: relative; width: 100%; height: 100%; background: #000; overflow: hidden; cursor: pointer; }
.sv-wrap.is-message {
  display: flex; align-items: center; justify-content: center; gap: 10px; color: var(--text-muted); font-size: 13px;
  padding: 16px; text-align: center; cursor: default; background: #0b0c10;
}
.sv-wrap.is-idle { cursor: none; }
.sv-video { width: 100%; height: 100%; object-fit: contain; display: block; background: #000; }
.sv-center {
  position: absolute; top: 50%; left: 50%; width: 68px; height: 68px; margin: -34px 0 0 -34px; border-radius: 50%;
  border: 0; background: rgba(22, 88, 255, 0.85); color: #fff; display: grid; place-items: center; opacity: 0;
  pointer-events: none; transition: opacity 0.2s;
}
.sv-center.is-visible { opacity: 1; }
.sv-controls {
  position: absolute; inset: auto 0 0 0; padding: 18px 12px 8px; background: linear-gradient(to top, rgba(0, 0, 0, 0.8), transparent);
  transition: opacity 0.25s; cursor: default;
}
.sv-wrap.is-idle .sv-controls { opacity: 0; }
.sv-track { height: 5px; border-radius: 5px; background: rgba(255, 255, 255, 0.25); cursor: pointer; margin-bottom: 6px; }
.sv-track-fill { height: 100%; border-radius: 5px; background: var(--primary); }
.sv-row { display: flex; align-items: center; gap: 6px; }
.sv-btn { width: 30px; height: 30px; border: 0; border-radius: 8px; background: transparent; color: #fff; display: grid; place-items: center; cursor: pointer; }
.sv-btn:hover { background: rgba(255, 255, 255, 0.15); }
.sv-time { font-size: 12px; color: #e5e8ee; }
.sv-spacer { flex: 1; }
.sv-spin {
  width: 20px; height: 20px; border-radius: 50%; border: 2px solid rgba(255, 255, 255, 0.2); border-top-color: var(--primary);
  animation: sv-spin 0.8s linear infinite; display: inline-block; flex: none;
}
@keyframes sv-spin { to { transform: rotate(360deg); } }
`);

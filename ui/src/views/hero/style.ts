// Styles of a piece loaded on first use: they arrive with its script.
import { injectStyle } from "../game/inject-style";

injectStyle("hero", `
/* hero start screen */
.hero-screen {
  position: fixed; inset: var(--strips-h, 0px) 0 0 0; z-index: var(--z-gamepage, 100); display: flex; flex-direction: column; overflow: hidden;
  background: #08090d; color: #fff;
}
.hero-backdrop { position: absolute; inset: 0; }
.hero-backdrop-layer {
  position: absolute; inset: 0; background: center / cover no-repeat; animation: hero-fade 0.65s ease both;
}
@keyframes hero-fade { from { opacity: 0; } to { opacity: 1; } }
.hero-motion {
  position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; opacity: 0; transition: opacity 0.9s ease;
  pointer-events: none;
}
.hero-motion.in, .hero-motion.visible { opacity: 1; }
.hero-shade {
  position: absolute; inset: 0; pointer-events: none;
  background: linear-gradient(to left, rgba(8, 9, 13, 0.92) 0%, rgba(8, 9, 13, 0.55) 45%, rgba(8, 9, 13, 0.15) 100%),
    linear-gradient(to top, rgba(8, 9, 13, 0.96) 0%, rgba(8, 9, 13, 0) 45%);
}
.hero-chrome { background: transparent; }
.hero-top { position: relative; z-index: 3; display: flex; justify-content: space-between; align-items: center; padding: 10px 28px 0; }
.hero-home, .hero-profile {
  width: 42px; height: 42px; border-radius: 14px; border: 1px solid rgba(255, 255, 255, 0.16); background: rgba(10, 11, 16, 0.5);
  color: #fff; display: grid; place-items: center; cursor: pointer; backdrop-filter: blur(10px); padding: 0; overflow: hidden;
}
.hero-home:hover, .hero-profile:hover { background: rgba(255, 255, 255, 0.16); }
.hero-profile-art { width: 100%; height: 100%; background: center / cover; }
.hero-profile-initial { font-weight: 800; font-size: 18px; }
.hero-main { position: relative; z-index: 2; flex: 1; display: flex; flex-direction: column; gap: 18px; padding: 0 40px 14px; min-height: 0; overflow: hidden; }
.hero-main > :first-child { margin-top: auto; }
.hero-headline { display: flex; flex-direction: column; align-items: flex-start; gap: 10px; max-width: 560px; }
.hero-eyebrow {
  font-size: 12px; font-weight: 800; letter-spacing: 0.02em; color: #9db8ff; padding: 4px 12px; border-radius: 999px;
  background: rgba(22, 88, 255, 0.18); border: 1px solid rgba(22, 88, 255, 0.4);
}
.hero-name-wrap { display: flex; flex-direction: column; gap: 2px; text-shadow: 0 6px 30px rgba(0, 0, 0, 0.6); }
.hero-name-wrap .game-title-fa { white-space: normal; }
.hero-name { margin: 0; font-size: 34px; font-weight: 800; line-height: 1.25; }
.hero-play {
  display: inline-flex; align-items: center; gap: 10px; height: 50px; padding: 0 30px; border-radius: 14px; border: 0; cursor: pointer;
  background: var(--primary); color: #fff; font-size: 16px; font-weight: 800; font-family: inherit; box-shadow: 0 14px 34px rgba(22, 88, 255, 0.45);
}
.hero-play:hover { background: var(--primary-hover); }
.hero-cards { display: grid; grid-template-columns: 1.3fr 1fr 1fr; gap: 14px; max-width: 980px; }
.hero-card {
  padding: 14px 16px; border-radius: 16px; background: rgba(20, 22, 28, 0.62); border: 1px solid rgba(255, 255, 255, 0.1);
  backdrop-filter: blur(14px); display: flex; flex-direction: column; gap: 8px; min-height: 136px;
}
.hero-card h3 { margin: 0; font-size: 13.5px; font-weight: 800; display: flex; align-items: center; gap: 6px; color: #e8ebf1; }
.hero-card-note { margin: 0; font-size: 12px; color: #aab2bf; }
.hero-card-note.tall { flex: 1; display: flex; align-items: center; }
.hero-chart { flex: 1; display: flex; align-items: stretch; gap: 8px; min-height: 72px; direction: ltr; }
.hero-chart-col { flex: 1; display: flex; flex-direction: column; align-items: center; gap: 4px; }
.hero-chart-track { flex: 1; width: 100%; display: flex; align-items: flex-end; }
.hero-chart-bar { width: 100%; border-radius: 6px 6px 2px 2px; background: rgba(157, 184, 255, 0.45); transition: height 0.4s ease; }
.hero-chart-bar.today { background: var(--primary); box-shadow: 0 0 14px rgba(22, 88, 255, 0.6); }
.hero-chart-label { font-size: 11px; color: #aab2bf; }
.hero-stats { display: flex; gap: 10px; flex: 1; }
.hero-stat { flex: 1; display: flex; flex-direction: column; gap: 4px; padding: 10px; border-radius: 12px; background: rgba(255, 255, 255, 0.05); }
.hero-stat span { font-size: 11.5px; color: #aab2bf; }
.hero-stat strong { font-size: 18px; font-weight: 800; }
.hero-leaders { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: 6px; }
.hero-leaders li { display: flex; align-items: center; gap: 8px; padding: 4px 6px; border-radius: 10px; }
.hero-leaders li.you { background: rgba(22, 88, 255, 0.2); }
.hero-leader-rank { width: 22px; display: grid; place-items: center; font-weight: 800; color: #f5b301; }
.hero-leader-art { width: 28px; height: 28px; border-radius: 50%; background: #3a3f4b center / cover; display: grid; place-items: center; font-weight: 800; font-size: 12px; flex: none; }
.hero-leader-text { display: flex; flex-direction: column; line-height: 1.3; min-width: 0; }
.hero-leader-text b { font-size: 12.5px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.hero-leader-text small { font-size: 11px; color: #aab2bf; }
.hero-rail { position: relative; z-index: 2; display: flex; gap: 10px; padding: 10px 40px 6px; overflow-x: auto; }
.hero-rail-item {
  position: relative; flex: none; width: 86px; display: flex; flex-direction: column; align-items: center; gap: 6px; padding: 6px;
  border-radius: 14px; border: 1px solid transparent; background: transparent; color: #d7dce4; cursor: pointer; font-family: inherit;
}
.hero-rail-item:hover { background: rgba(255, 255, 255, 0.06); }
.hero-rail-item.active { border-color: rgba(22, 88, 255, 0.7); background: rgba(22, 88, 255, 0.16); }
.hero-rail-item.locked .hero-rail-art { filter: grayscale(0.7) brightness(0.7); }
.hero-rail-art { width: 58px; height: 58px; border-radius: 14px; background: #22252d center / cover; display: grid; place-items: center; color: #7d8594; }
.hero-rail-tag { position: absolute; top: 4px; left: 10px; width: 20px; height: 20px; border-radius: 50%; background: #f59e0b; color: #1b1200; display: grid; place-items: center; }
.hero-rail-name { font-size: 11px; font-weight: 700; max-width: 100%; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.hero-foot { position: relative; z-index: 2; min-height: 30px; padding: 0 40px 8px; }
.hero-note { margin: 0; display: flex; align-items: center; gap: 8px; font-size: 12px; color: #aab2bf; }
.hero-note.error { color: var(--danger); }
.hero-spin {
  width: 14px; height: 14px; border-radius: 50%; border: 2px solid rgba(255, 255, 255, 0.2); border-top-color: var(--primary);
  animation: hero-spin 0.8s linear infinite; display: inline-block;
}
@keyframes hero-spin { to { transform: rotate(360deg); } }
`);

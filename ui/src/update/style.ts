// Styles of a piece loaded on first use: they arrive with its script.
import { injectStyle } from "../views/game/inject-style";

injectStyle("update", `
/* update notices */
.update-overlay {
  position: fixed; inset: 0; z-index: var(--z-update, 900); display: flex; align-items: center; justify-content: center;
  background: rgba(0, 0, 0, 0.92); backdrop-filter: blur(8px);
}
.update-card {
  width: calc(100% - 40px); max-width: 480px; text-align: center; padding: 30px 28px; border-radius: 20px;
  background: var(--bg-panel); border: 1px solid var(--border-color); box-shadow: 0 30px 80px rgba(0, 0, 0, 0.6);
  display: flex; flex-direction: column; align-items: center; gap: 10px;
}
.update-card h2 { margin: 4px 0 0; font-size: 20px; font-weight: 800; }
.update-icon { color: #f59e0b; display: flex; }
.update-versions { margin: 0; font-size: 13px; color: var(--text-muted); font-weight: 700; }
.update-text { margin: 0; font-size: 13.5px; line-height: 1.9; color: #d5dae2; }
.update-notes {
  width: 100%; max-height: 160px; overflow-y: auto; white-space: pre-line; text-align: right; font-size: 12.5px;
  padding: 10px 12px; border-radius: 12px; background: rgba(255, 255, 255, 0.04); border: 1px solid var(--border-color); color: #c9ced8;
}
.update-progress { width: 100%; display: flex; flex-direction: column; gap: 6px; }
.update-progress-bar { height: 6px; border-radius: 6px; background: rgba(255, 255, 255, 0.08); overflow: hidden; direction: ltr; }
.update-progress-fill { height: 100%; border-radius: 6px; background: var(--primary); transition: width 0.3s ease; }
.update-progress-bar.is-indeterminate .update-progress-fill { animation: update-sweep 1.4s ease-in-out infinite; }
@keyframes update-sweep { from { transform: translateX(-110%); } to { transform: translateX(340%); } }
.update-progress-text { font-size: 12px; color: var(--text-muted); }
.update-error { margin: 0; color: var(--danger); font-size: 12.5px; line-height: 1.8; }
.update-card .btn-primary, .update-banner .btn-primary {
  display: inline-flex; align-items: center; justify-content: center; gap: 6px; border: 0; border-radius: 12px; cursor: pointer;
  background: var(--primary); color: #fff; font-weight: 800; font-family: inherit;
}
.update-card .btn-primary { margin-top: 8px; height: 44px; padding: 0 26px; font-size: 14px; }
.btn-primary:disabled { opacity: 0.7; cursor: default; }
.update-spin { display: inline-flex; animation: sv-spin-u 0.9s linear infinite; }
@keyframes sv-spin-u { to { transform: rotate(360deg); } }
.update-banner {
  flex: none; display: flex; align-items: center; gap: 10px; padding: 6px 14px; font-size: 12.5px; color: #dfe6ff;
  background: color-mix(in srgb, var(--primary) 12%, transparent); border-bottom: 1px solid color-mix(in srgb, var(--primary) 35%, transparent);
  position: relative; z-index: var(--z-banner, 200);
}
.update-banner-text { flex: 1; font-weight: 700; }
.update-banner .btn-primary.sm { height: 28px; padding: 0 14px; font-size: 12px; }
.update-banner-close { width: 26px; height: 26px; border: 0; border-radius: 8px; background: transparent; color: #dfe6ff; display: grid; place-items: center; cursor: pointer; }
.update-banner-close:hover { background: rgba(255, 255, 255, 0.12); }
`);

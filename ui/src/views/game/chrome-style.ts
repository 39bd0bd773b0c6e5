// The title bar of the full-window screens, shared by the game page and the hero screen.
import { injectStyle } from "./inject-style";

injectStyle("screen-chrome", `
.gp-chrome, .hero-chrome {
  height: 32px; flex: none; display: flex; align-items: center; justify-content: space-between;
  user-select: none; position: relative; z-index: 3;
}
.gp-chrome { background: rgba(17, 18, 22, 0.92); border-bottom: 1px solid var(--border-color); }
.gp-chrome-drag, .hero-chrome-drag {
  flex: 1; height: 100%; display: flex; align-items: center; gap: 8px; padding: 0 15px;
  font-size: 12px; font-weight: 800; color: var(--primary);
}
.gp-chrome-logo, .hero-chrome-logo { width: 16px; height: 16px; border-radius: 5px; }
.gp-chrome-actions, .hero-chrome-actions { display: flex; gap: 4px; padding: 0 6px; }
.gp-chrome-btn, .hero-chrome-btn {
  width: 30px; height: 30px; border-radius: 8px; border: 0; background: transparent;
  color: var(--text-muted); cursor: pointer; font-size: 13px; line-height: 1;
}
.gp-chrome-btn:hover, .hero-chrome-btn:hover { background: rgba(255, 255, 255, 0.12); color: #fff; }
.gp-chrome-btn.close:hover, .hero-chrome-btn.close:hover { background: #e5484d; }
`);

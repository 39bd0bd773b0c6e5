// Adds the styles of a piece loaded on first use (its `*.lazy.css`, imported as text) to the
// document once, under its name; they arrive with its script and stay out of the start sheet.
export function injectStyle(name: string, css: string): void {
  if (document.querySelector(`style[data-piece="${name}"]`)) return;
  const style = document.createElement("style");
  style.dataset.piece = name;
  style.textContent = css;
  document.head.appendChild(style);
}

// Adds a style sheet to the document once, under its name.
export function injectStyle(name: string, css: string): void {
  if (document.querySelector(`style[data-piece="${name}"]`)) return;
  const style = document.createElement("style");
  style.dataset.piece = name;
  style.textContent = css;
  document.head.appendChild(style);
}

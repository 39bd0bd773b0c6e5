import { DRAG_ATTR } from "./drag";

// Attributes that make an element move the window, or keep it from doing so.
export const drag = { [DRAG_ATTR]: "" };
export const noDrag = { [DRAG_ATTR]: "false" };

// The left end of every title bar: the draggable strip with the logo and the name. On a screen
// without a heading of its own the name is the page's level-one heading.
export function TitleBarLogo({ heading = false }: { heading?: boolean }) {
  const Name = heading ? "h1" : "span";
  return (
    <div class="titlebar-drag" {...drag}>
      <img class="titlebar-logo-img" src="/logo.png" alt="" draggable={false} {...noDrag} />
      <Name class="titlebar-logo" {...noDrag}>
        Kestova
      </Name>
    </div>
  );
}

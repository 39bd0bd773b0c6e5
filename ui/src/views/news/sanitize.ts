import DOMPurify from "dompurify";

// The server's news HTML, cut down to formatted text: what is not listed here goes.
const TAGS = [
  "p", "br", "hr", "div", "span", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li",
  "b", "strong", "i", "em", "u", "s", "small", "mark", "sub", "sup", "code", "pre", "blockquote",
  "a", "img",
];
const ATTRS = ["href", "src", "alt", "title", "dir"];
const LINK_SCHEMES = /^(https?|mailto):/i;
// Images may also be inline pictures; an image element never runs what it shows.
const IMAGE_SCHEMES = /^(https?:|data:image\/(png|jpe?g|gif|webp|svg\+xml)[;,])/i;

const purifier = DOMPurify();
purifier.addHook("afterSanitizeAttributes", (node) => {
  if (node.tagName === "A") {
    const href = node.getAttribute("href") ?? "";
    if (!LINK_SCHEMES.test(href.trim())) node.removeAttribute("href");
    node.setAttribute("target", "_blank");
    node.setAttribute("rel", "noopener noreferrer");
  } else if (node.tagName === "IMG") {
    const src = node.getAttribute("src") ?? "";
    if (!IMAGE_SCHEMES.test(src.trim())) node.removeAttribute("src");
  }
});

export function cleanNewsHtml(html: unknown): string {
  if (typeof html !== "string" || html === "") return "";
  return purifier.sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRS,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ADD_ATTR: ["target", "rel"],
  }) as string;
}

// A piece's `*.lazy.css` is imported as its text (see build.mjs).
declare module "*.lazy.css" {
  const css: string;
  export default css;
}

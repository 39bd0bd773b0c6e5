// How a mixed text is drawn in a right-to-left line: its Latin `run` sits in one left-to-right
// isolate (the engines differ in how they place brackets and stops around a bare run), and
// read from the glyphs' boxes it goes left to right, every part of it on the same line as the
// Persian text `before` it lying to that text's left. Answers "" or what is out of place.
export function drawnOrderFault(page, selector, before, run) {
  return page.evaluate(
    ([sel, before, run]) => {
      const root = document.querySelector(sel);
      if (!root) return `no ${sel}`;
      const chars = [];
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.data.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = range.getBoundingClientRect();
          chars.push({ ch: node.data[i], node, mid: box.left + box.width / 2, top: Math.round(box.top), width: box.width });
        }
      }
      const text = chars.map((c) => c.ch).join("");
      const at = text.indexOf(before + run);
      if (at < 0) return `"${before + run}" is not in "${text}"`;
      const first = chars[at + before.length].node;
      const end = chars[at + before.length + run.length - 1].node;
      let isolate = first.parentElement;
      while (isolate !== root && !/isolate|plaintext/.test(getComputedStyle(isolate).unicodeBidi)) isolate = isolate.parentElement;
      const style = getComputedStyle(isolate);
      if (!/isolate/.test(style.unicodeBidi) || style.direction !== "ltr" || !isolate.contains(end)) return `"${run}" is not one left-to-right isolate`;
      const seen = (c) => c.ch.trim() !== "" && c.width > 0;
      const sentence = chars.slice(at, at + before.length).filter(seen);
      const letters = chars.slice(at + before.length, at + before.length + run.length).filter(seen);
      for (let i = 1; i < letters.length; i++) {
        const [a, b] = [letters[i - 1], letters[i]];
        if (a.top === b.top && b.mid <= a.mid) return `"${b.ch}" is drawn left of "${a.ch}" in "${run}"`;
      }
      const last = sentence[sentence.length - 1];
      const right = letters.find((c) => c.top === last.top && c.mid >= last.mid);
      return right ? `"${right.ch}" of "${run}" is drawn right of "${last.ch}"` : "";
    },
    [selector, before, run],
  );
}

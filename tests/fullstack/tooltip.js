// Page half of sidebar-tooltip.sh, after the sign-in of tests/ui/window/common.js: once the hero
// and the perk offer are away, asks the script outside to hover each sidebar icon in turn
// ("at:hover N X Y W H", the icon's centre and the view's size), waits for that icon's tooltip and
// tells where it lies ("at:tip N LEFT TOP RIGHT BOTTOM TEXT"); the script answers each by moving
// the pointer to the middle of the view's top, which hides the tooltip.
window.__run = function () {
  var labels = ["فروشگاه", "بازی های من", "تنظیمات", "راهنما"];
  var texts = ["فروشگاه", "بازی های من", "تنظیمات", "راهنما"];
  var quiet = 0;
  var away = setInterval(function () {
    if (__click(".perk-close") || __click(".hero-home") || __click(".recovery-close") || __click(".update-banner-close")) quiet = 0;
    else if (++quiet > 10) { clearInterval(away); hover(0); }
  }, 200);
  function hover(k) {
    if (k >= labels.length) return __say("done");
    var el = document.querySelector('.menu-item[aria-label="' + labels[k] + '"]');
    el.scrollIntoView({ block: "nearest" });
    var r = el.getBoundingClientRect();
    __say("hover " + k + " " + Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2) + " " + innerWidth + " " + innerHeight);
    __until(function () {
      var tip = document.querySelector(".app-tooltip");
      return tip && tip.textContent === texts[k] && tip;
    }, function (tip) {
      var b = tip.getBoundingClientRect();
      __say("tip " + k + " " + [b.left, b.top, b.right, b.bottom].map(Math.round).join(" ") + " " + tip.textContent);
      __until(function () { return atTop && !document.querySelector(".app-tooltip"); }, function () { atTop = false; hover(k + 1); }, "next " + k);
    }, "tooltip " + labels[k]);
  }
  var atTop = false;
  document.addEventListener("mousemove", function (e) {
    if (e.clientY <= 16 && Math.abs(e.clientX - innerWidth / 2) <= 8) atTop = true;
  }, true);
};

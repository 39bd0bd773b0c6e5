// Plays the installed game from its page: the patch is not on this computer yet, so the page's
// action bar shows the install while the slowed download runs.
window.__run = function () {
  // the subscription gift prompt and the recovery banner would cover the page
  setInterval(function () { __click(".perk-close"); __click(".recovery-close"); }, 200);
  __until(function () { return __click(".hero-home"); }, function () {
    __click('.menu-item[aria-label="بازی های من"]');
    __until(function () { return document.querySelector('.lib-card[data-game="101"]'); }, function () {
      setTimeout(function () {
        __click('.lib-card[data-game="101"]');
        __until(function () {
          var b = document.querySelector(".gp-actionbar .gp-btn.primary");
          return b && b.textContent.indexOf("اجرای بازی") >= 0 && b;
        }, function (b) {
          b.click();
          __until(function () {
            var m = document.querySelector(".gp-progress-meta");
            return document.querySelector(".gp-progress-percent") && m && m.textContent.indexOf(" از ") >= 0;
          }, function () {
            var text = function (sel) { return document.querySelector(sel).textContent; };
            __say("inline " + [".gp-progress-head strong", ".gp-progress-percent", ".gp-progress-meta"].map(text).join(" | "));
            __shot();
          }, "inline download");
        }, "play offered");
      }, 1000);
    }, "library");
  }, "hero");
};

// Registers the copied game folder through the wizard, which then installs the patch for real.
window.__run = function () {
  // the subscription gift prompt and the recovery banner would cover the view
  setInterval(function () { __click(".perk-close"); __click(".recovery-close"); }, 200);
  __until(function () { return __click(".hero-home"); }, function () { run(); }, "home");
};
function run() {
  __click('.menu-item[aria-label="نصب فارسی ساز"]');
  __until(function () { return document.querySelector('.inst-card[data-game="101"] .btn-primary'); }, function () {
    setTimeout(function () { __click('.inst-card[data-game="101"] .btn-primary'); }, 1000);
    __until(function () { return __click(".wizard-actions .btn-primary"); }, function () {
      __until(function () { return document.querySelector(".launch-metrics"); }, function () {
        __shot();
        __until(function () { return document.querySelector(".launch-done"); }, function () {
          __say("finished " + document.querySelector(".launch-line").textContent);
          setTimeout(function () {
            __click(".launch-close");
            __click('.menu-item[aria-label="بازی های من"]');
            __until(function () {
              var c = document.querySelector('.lib-card[data-game="101"] .lib-card-cta');
              return c && c.textContent.indexOf("اجرای بازی") >= 0 && c;
            }, function () { __say("offers play"); }, "play offered");
          }, 2500);
        }, "install finished");
      }, "download");
    }, "folder");
  }, "install view");
}

window.__run = function () {
  // the subscription gift prompt and the recovery banner would cover the view
  setInterval(function () { __click(".perk-close"); __click(".recovery-close"); }, 200);
  __until(function () { return __click(".hero-home"); }, function () {
    __click('.menu-item[aria-label="نصب فارسی ساز"]');
    __until(function () { return document.querySelector('.inst-card[data-game="203"] .btn-primary'); }, function () {
      setTimeout(function () {
        __click('.inst-card[data-game="203"] .btn-primary');
        __until(function () { return document.querySelector(".wizard-step-count"); }, __shot, "wizard");
      }, 1000);
    }, "install view");
  }, "home");
};

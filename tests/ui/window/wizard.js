window.__run = function () {
  __click('.menu-item[aria-label="نصب فارسی ساز"]');
  __until(function () { return __click('.inst-card[data-game="203"] .btn-primary'); }, function () {
    __until(function () { return document.querySelector(".wizard-step-count"); }, function () { setTimeout(function () { __say("shot"); }, 800); }, "wizard");
  }, "install view");
};

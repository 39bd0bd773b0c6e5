window.__run = function () {
  // the subscription gift prompt and the recovery banner would cover the view
  setInterval(function () { __click(".perk-close"); __click(".recovery-close"); }, 200);
  __until(function () { return __click(".hero-home"); }, function () {
    __click('.menu-item[aria-label="بازی های من"]');
    __until(function () { return document.querySelectorAll(".library .lib-card").length > 6; }, __shot, "library");
  }, "home");
};

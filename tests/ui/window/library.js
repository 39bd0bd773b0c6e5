window.__run = function () {
  __click('.menu-item[aria-label="بازی های من"]');
  __until(function () { return document.querySelectorAll(".lib-card").length > 6; }, function () { setTimeout(function () { __say("shot"); }, 1200); }, "library");
};

window.__run = function () {
  __click('.menu-item[aria-label="بازی های من"]');
  __until(function () { return document.querySelectorAll(".lib-card").length > 6; }, __shot, "library");
};

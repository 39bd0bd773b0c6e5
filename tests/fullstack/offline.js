// The second start of the offline run: the splash's error, "continue offline", the offline
// screen with the patch installed before.
(function () {
  var q = function (s) { return document.querySelector(s); };
  __drive([
    { name: "splash error", at: ".splash-btn.ghost", shot: "splash-error" },
    { name: "continue offline", at: ".splash-btn.ghost", click: true, then: function () { return q(".offline-card .offline-play"); } },
    { name: "offline screen", at: ".offline-card .offline-play", shot: "offline" },
  ], []);
})();

// The first start of the offline run: sign in and install a patch through the wizard.
(function () {
  var q = function (s) { return document.querySelector(s); };
  var menu = function (label) { return q('.menu-item[aria-label="' + label + '"]'); };
  __drive([
    { name: "e-mail", at: "#lg-email", type: "demo@kestova.test", then: function () { return q("#lg-email").value === "demo@kestova.test"; } },
    { name: "password", at: "#lg-password", type: "demo-pass-2024", then: function () { return q("#lg-password").value === "demo-pass-2024"; } },
    { name: "submit", at: ".lg-submit", click: true, then: function () { return q(".sidebar"); } },
    { name: "install view", at: function () { return menu("نصب فارسی ساز"); }, click: true,
      then: function () { return q('.inst-card[data-game="101"] .btn-primary'); } },
    { name: "wizard", at: '.inst-card[data-game="101"] .btn-primary', click: true, then: function () { return q(".wizard-actions .btn-primary"); } },
    { name: "folder", at: ".wizard-actions .btn-primary", click: true, then: function () { return q(".launch-done"); } },
    { name: "close modal", at: ".launch-close", click: true, then: function () { return !q(".launch-close"); } },
  ], [".perk-close", ".recovery-close", ".hero-home"]);
})();

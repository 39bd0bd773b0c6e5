// The demo account's road through the real window, in pieces a run picks from:
// __drive(__road("sign-in", "library", ...), __roadInterrupts).
//   sign-in, library; "custom game": a game added by hand from the picker (the file picker
//   answers its exe) and started; install: a patch through the wizard with live progress (the
//   folder picker answers the game folder); play; uninstall; devices: a device signed out in the
//   settings (the native yes/no answered).
(function () {
  var q = function (s) { return document.querySelector(s); };
  var menu = function (label) { return q('.menu-item[aria-label="' + label + '"]'); };
  var card = function (id) { return q('.lib-card[data-game="' + id + '"]'); };
  var has = function (sel, text) { var e = q(sel); return e && e.textContent.indexOf(text) >= 0 && e; };
  var toast = function (text) { return has('[class*="toast"]', text); };
  var own = function () { var flag = q(".lib-card-flag.own"); return flag && flag.closest(".lib-card"); };
  var pieces = {
    "sign-in": [
      { name: "e-mail", at: "#lg-email", type: "demo@kestova.test", then: function () { return q("#lg-email").value === "demo@kestova.test"; } },
      { name: "password", at: "#lg-password", type: "demo-pass-2024", then: function () { return q("#lg-password").value === "demo-pass-2024"; } },
      { name: "sign-in", at: ".lg-submit", shot: "sign-in" },
      { name: "submit", at: ".lg-submit", click: true, then: function () { return q(".sidebar"); } },
    ],
    library: [
      { name: "library view", at: function () { return menu("بازی های من"); }, click: true, then: function () { return card(101); } },
      { name: "library", at: function () { return card(102) && card(101); }, shot: "library" },
    ],
    "custom game": [
      { name: "add card", at: ".lib-card-add", click: true, then: function () { return q(".picker-card"); } },
      { name: "picker", at: ".picker-card", shot: "custom-picker" },
      { name: "choose", at: ".picker-card", click: true, then: function () { return !q(".picker-modal") && own(); } },
      { name: "custom card", at: own, click: true, then: function () { return q(".custom-modal .status-play"); } },
      { name: "start custom", at: ".custom-modal .status-play", click: true, then: function () { return toast("اجرا شد"); } },
      { name: "custom started", at: function () { return toast("اجرا شد"); }, shot: "custom-game" },
      { name: "close custom", at: ".custom-modal .status-close", click: true, then: function () { return !q(".custom-modal"); } },
    ],
    install: [
      { name: "install view", at: function () { return menu("نصب فارسی ساز"); }, click: true,
        then: function () { return q('.inst-card[data-game="101"] .btn-primary'); } },
      { name: "wizard", at: '.inst-card[data-game="101"] .btn-primary', click: true, then: function () { return q(".wizard-actions .btn-primary"); } },
      { name: "wizard step", at: ".wizard-actions .btn-primary", shot: "wizard" },
      { name: "folder", at: ".wizard-actions .btn-primary", click: true, then: function () { return q(".launch-metrics") || q(".launch-done"); } },
      { name: "progress", at: ".launch-metrics", shot: "install-progress" },
      { name: "installed", at: ".launch-done", shot: "install-done" },
      { name: "close modal", at: ".launch-close", click: true, then: function () { return !q(".launch-close"); } },
      { name: "back to library", at: function () { return menu("بازی های من"); }, click: true,
        then: function () { return has('.lib-card[data-game="101"] .lib-card-cta', "اجرای بازی"); } },
      { name: "library ready", at: function () { return has('.lib-card[data-game="101"] .lib-card-cta', "اجرای بازی"); }, shot: "library-ready" },
    ],
    play: [
      { name: "game page", at: function () { return card(101); }, click: true, then: function () { return has(".gp-btn.primary", "اجرای بازی"); } },
      { name: "play", at: function () { return has(".gp-btn.primary", "اجرای بازی"); }, click: true, then: function () { return !has(".gp-btn.primary", "اجرای بازی"); } },
      { name: "playing", at: ".gp-actionbar", shot: "playing" },
      { name: "quit game", at: function () { return true; }, run: "quit_game", then: function () { return has(".gp-btn.ghost", "حذف فارسی"); } },
    ],
    uninstall: [
      { name: "uninstall", at: function () { return has(".gp-btn.ghost", "حذف فارسی"); }, click: true, then: function () { return q(".confirm-overlay .btn-primary"); } },
      { name: "confirm", at: ".confirm-overlay .btn-primary", shot: "uninstall-confirm" },
      { name: "confirm uninstall", at: ".confirm-overlay .btn-primary", click: true, then: function () { return !q(".confirm-overlay"); } },
      { name: "uninstalled", at: function () { return has(".gp-btn.primary", "اجرای بازی") && !has(".gp-btn.ghost", "حذف فارسی"); }, shot: "uninstalled" },
    ],
    devices: [
      { name: "leave game page", at: ".gp-back", click: true, then: function () { return !q(".gp-screen"); } },
      { name: "settings view", at: function () { return menu("تنظیمات"); }, click: true, then: function () { return q(".device-remove"); } },
      { name: "devices", at: function () { var b = q(".device-remove"); if (b) b.scrollIntoView({ block: "center" }); return b; }, shot: "devices" },
      { name: "sign device out", at: ".device-remove", click: true, then: function () { return toast("از حساب شما خارج شد"); } },
      { name: "signed out", at: function () { return q(".devices-list"); }, shot: "device-signed-out" },
    ],
  };
  window.__road = function () {
    var steps = [];
    for (var i = 0; i < arguments.length; i++) steps = steps.concat(pieces[arguments[i]]);
    return steps;
  };
  // an offer, the recovery banner and the hero start screen may open by themselves at any time
  window.__roadInterrupts = [".perk-close", ".recovery-close", ".hero-home"];
})();

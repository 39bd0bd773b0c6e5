// Page half of wayland.sh, after the sign-in of tests/ui/window/common.js. Without X there is no
// xdotool: the page presses its own title bar, maximises with its button and closes with ✕, and
// waits between the steps for the script's word ("go1", "go2") through the picker seam, so the
// script can take its screenshots at each.
window.__run = function () {
  var channel = window.webkit.messageHandlers.kestova;
  var bridge = function (cmd, args) { return channel.postMessage({ cmd: cmd, args: args || {} }).then(JSON.parse); };
  var size = function () { return innerWidth + "x" + innerHeight; };
  function word(w, then) {
    bridge("plugin:dialog|open").then(function (r) {
      if (r.ok === w) then(); else setTimeout(function () { word(w, then); }, 200);
    });
  }
  // a press on the title bar's free space and a move with the button held start a window move
  function drag() {
    var bar = document.querySelector(".titlebar-drag"), r = bar.getBoundingClientRect();
    var at = function (type, dx, buttons) {
      bar.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, buttons: buttons, detail: 1,
        clientX: r.left + 300 + dx, clientY: r.top + 10, screenX: 300 + dx, screenY: 10 }));
    };
    at("mousedown", 0, 1); at("mousemove", 30, 1); at("mouseup", 30, 0);
  }
  var maximise = '.titlebar-btn[aria-label="بزرگ کردن پنجره"]';
  var restore = '.titlebar-btn[aria-label="بازگردانی اندازه پنجره"]';
  // the demo account's first sign-in opens the hero screen and then offers its perks: both go
  // before the title bar can take a press
  var offered = false;
  __until(function () {
    if (__click(".perk-close")) offered = true;
    __click(".hero-home");
    var bar = document.querySelector(".titlebar-drag"), r = bar && bar.getBoundingClientRect();
    return offered && bar && document.elementFromPoint(r.left + 300, r.top + 10) === bar;
  }, function () {
    drag();
    bridge("plugin:window|is_maximized").then(signedIn);
  }, "title bar");
  function signedIn(r) {
    __say("signed-in " + size() + " maximised:" + r.ok);
    word("go1", function () {
      __click(maximise);
      __until(function () { return document.querySelector(restore); }, function () {
        __say("maximised " + size());
        word("go2", function () { __click(".titlebar-btn.close"); });
      }, "maximised");
    });
  }
};

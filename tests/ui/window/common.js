// Shared by the window runs: signs the demo account in, then runs window.__run.
(function () {
  var say = function (t) { document.title = "at:" + t; };
  window.__say = say;
  window.__until = function (test, then, label) {
    var n = 0, t = setInterval(function () {
      var v = null;
      try { v = test(); } catch (e) {}
      if (v) { clearInterval(t); then(v); } else if (++n > 900) { clearInterval(t); say("failed " + label); }
    }, 100);
  };
  // a loaded machine paints late: wait, then two frames, before the screenshot
  window.__shot = function () {
    setTimeout(function () { requestAnimationFrame(function () { requestAnimationFrame(function () { say("shot"); }); }); }, 2500);
  };
  window.__click = function (sel) { var e = document.querySelector(sel); if (e) e.click(); return e; };
  function put(sel, v) {
    var e = document.querySelector(sel);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, v);
    e.dispatchEvent(new Event("input", { bubbles: true }));
  }
  put("#lg-email", "demo@kestova.test");
  put("#lg-password", "demo-pass-2024");
  setTimeout(function () { document.querySelector(".lg-submit").click(); }, 100);
  window.__until(function () { return document.querySelector(".sidebar"); }, function () { window.__run(); }, "sign-in");
})();

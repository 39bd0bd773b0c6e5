// Page half of the mouse-driven runs: __drive(steps) waits for each step's element and asks the
// script outside, through the window title, to click it, type into it or take a screenshot.
//   {at: selector or function, click: true | type: "text" | shot: "name", then: function}
// A click whose `then` does not hold after 8 s is asked for again, twice at most.
(function () {
  var asked = 0;
  function say(t) { document.title = t; }
  function find(at) { return typeof at === "function" ? at() : document.querySelector(at); }
  function centre(e) {
    var r = e.getBoundingClientRect();
    return Math.round(r.left + r.width / 2) + ":" + Math.round(r.top + r.height / 2);
  }
  function waitFor(test, then, label, limit) {
    var n = 0, t = setInterval(function () {
      var v = null;
      try { v = test(); } catch (e) {}
      if (v) { clearInterval(t); then(v); }
      else if (++n > (limit || 1200)) { clearInterval(t); if (label) say("at:failed " + label); else then(null); }
    }, 100);
  }
  window.__drive = function (steps) {
    var i = 0;
    function next() {
      if (i >= steps.length) { say("at:done " + location.href); return; }
      var st = steps[i];
      waitFor(function () { return find(st.at); }, function (el) { act(st, el, 0); }, st.name);
    }
    function done() { i++; setTimeout(next, 400); }
    function act(st, el, attempt) {
      asked++;
      if (st.shot) { say("do:" + asked + ":shot:" + st.shot); setTimeout(done, 3500); return; }
      el.scrollIntoView({ block: "nearest" });
      setTimeout(function () {
        var where = centre(el);
        say("do:" + asked + (st.type != null ? ":type:" + where + ":" + st.type : ":click:" + where));
        waitFor(st.then || function () { return true; }, function (ok) {
          if (ok) return done();
          if (attempt >= 2) return say("at:failed " + st.name + " (no effect)");
          var again = find(st.at);
          if (again) act(st, again, attempt + 1); else say("at:failed " + st.name + " (gone)");
        }, null, st.then ? 80 : 10);
      }, 500);
    }
    next();
  };
})();

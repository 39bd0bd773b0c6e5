// Page half of the mouse-driven runs: __drive(steps) waits for each step's element and asks the
// script outside, through the window title, to click it, type into it or take a screenshot.
//   {at: selector or function, click: true | type: "text" | shot: "name" | run: "name", then: function}
// A step with `alone: true` goes before any interrupt. `at` answering `true` rather than an
// element skips a click, type or shot; `run` asks the script to run its hook of that name. A click
// without `then` waits for its press to reach the element. A click whose `then` does not hold
// after 15 s (the script outside may lag on a busy machine) is asked for again, twice at most;
// typing, whose keys reach a busy page late, is given 30 s. A screenshot is taken when the
// script moves the pointer to the middle of the view's top, just below the window's resize band.
(function () {
  var asked = 0, pressed = "", pressedOn = null, moved = 0, lastMove = "";
  // what the last press landed on, named in a failure
  document.addEventListener("mousedown", function (e) {
    pressedOn = e.target;
    pressed = (e.target.className || e.target.tagName) + " at " + e.clientX + "," + e.clientY;
  }, true);
  var shotTaken = false;
  document.addEventListener("mousemove", function (e) {
    moved++;
    lastMove = e.clientX + "," + e.clientY;
    if (e.clientY >= 8 && e.clientY <= 16 && Math.abs(e.clientX - innerWidth / 2) <= 8) shotTaken = true;
  }, true);
  window.__pointerSeen = function () { return "moves " + moved + " last " + lastMove + " view " + innerWidth + "x" + innerHeight; };
  function say(t) {
    // a failure names the toast on the screen, if any
    var toast = /^at:failed/.test(t) && document.querySelector('[class*="toast"]');
    document.title = toast ? t + " [" + toast.textContent + "]" : t;
  }
  // every animation or transition that ends has ended; endless ones (a spinner) do not count
  function settled() {
    return document.getAnimations().every(function (a) {
      return a.playState !== "running" || !a.effect || a.effect.getComputedTiming().endTime === Infinity;
    });
  }
  function find(at) { return typeof at === "function" ? at() : document.querySelector(at); }
  // the centre in ten-thousandths of the view: the window may zoom the page
  function centre(e) {
    var r = e.getBoundingClientRect();
    return Math.round(((r.left + r.width / 2) / innerWidth) * 10000) + ":" + Math.round(((r.top + r.height / 2) / innerHeight) * 10000);
  }
  function waitFor(test, then, label, limit) {
    var n = 0, t = setInterval(function () {
      var v = null;
      try { v = test(); } catch (e) {}
      if (v) { clearInterval(t); then(v); }
      else if (++n > (limit || 1200)) { clearInterval(t); if (label) say("at:failed " + label); else then(null); }
    }, 100);
  }
  // `interrupts`: selectors of things that may open by themselves at any time (an offer, a
  // banner); whichever shows is clicked away before the next step goes on.
  window.__drive = function (steps, interrupts) {
    var i = 0;
    function next() {
      if (i >= steps.length) { say("at:done " + location.href); return; }
      var st = steps[i];
      waitFor(function () {
        for (var k = 0; !st.alone && k < (interrupts || []).length; k++) {
          var e = document.querySelector(interrupts[k]);
          if (e) return { away: e, sel: interrupts[k] };
        }
        return find(st.at);
      }, function (el) {
        if (!el.away) return act(st, el, 0);
        var sel = el.sel;
        act({ name: "away " + sel, at: sel, click: true, then: function () { return !document.querySelector(sel); } }, el.away, 0, next);
      }, st.name);
    }
    function done() { i++; setTimeout(next, 400); }
    function act(st, el, attempt, after) {
      var finish = after ? function () { setTimeout(after, 400); } : done;
      asked++;
      if (st.shot) {
        // asked once the step is drawn and its fades and slides have ended (a busy machine plays
        // them slowly); the script answers by moving the pointer to the top
        var ask = "do:" + asked + ":shot:" + st.shot;
        return waitFor(settled, function () {
          requestAnimationFrame(function () {
            requestAnimationFrame(function () {
              shotTaken = false;
              say(ask);
              waitFor(function () { return shotTaken; }, done, "screenshot " + st.shot, 900);
            });
          });
        }, null, 300);
      }
      if (st.run) {
        say("do:" + asked + ":run:" + st.run);
        return waitFor(st.then || function () { return true; }, done, st.name);
      }
      if (el === true) return done();
      el.scrollIntoView({ block: "nearest" });
      // an element still sliding in (slow on a busy machine) is pressed once it stands still
      var last = "", still = 0;
      waitFor(function () { var c = centre(el); still = c === last ? still + 1 : 0; last = c; return still >= 3; }, function () {
        var where = centre(el);
        pressedOn = null;
        say("do:" + asked + (st.type != null ? ":type:" + where + ":" + st.type : ":click:" + where));
        var landed = function () { return pressedOn && el.contains(pressedOn); };
        waitFor(st.then || (st.type != null ? function () { return true; } : landed), function (ok) {
          if (ok) return finish();
          if (attempt >= 2) {
            var r = el.getBoundingClientRect(), top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return say("at:failed " + st.name + " (no effect; pressed " + pressed + "; on top " + (top ? top.className || top.tagName : "none") + "; " + window.__pointerSeen() + ")");
          }
          var again = find(st.at);
          if (again) act(st, again, attempt + 1, after); else say("at:failed " + st.name + " (gone; pressed " + pressed + ")");
        }, null, st.type != null ? (st.then ? 300 : 10) : 150);
      }, null, 100);
    }
    next();
  };
})();

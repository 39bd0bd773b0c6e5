#!/usr/bin/env bash
# Screenshots of what is drawn over the views in the real window under Xvfb with a window
# manager, against the fake server:
#   overlay-shots.sh LAUNCHER FAKE_SERVER OUT_DIR
# perk.png (the subscription gift prompt over the hero), hero-banner.png (an optional update's
# banner over the hero), toast-game.png (a toast over the game page), toast-mixed.png and
# toast-mixed-stop.png (toasts whose Persian failure text carries a system's English words, the
# second ending with their full stop), store-no-cover.png (a store card whose cover and
# placeholder both fail: no broken-image sign), splash.png (the splash with its start-up
# failure line) and small-home.png (the window at its smallest, 1000 x 700, with the recovery and
# update banners, the home view scrolled to its end).
set -euo pipefail
launcher="$1" fake="$2" out="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
mkdir -p "$out"
source "$here/../support/window-run.sh"

"$fake" --demo --fixtures "$repo/tests/fixtures/views" --state "$tmp/state" --ready-file "$tmp/ready" --quiet >"$tmp/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$tmp/ready")"
[ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }
curl -s --cacert "$tmp/state/ca.pem" -X POST "$url/__control/update" -H "content-type: application/json" \
  --data-binary @"$here/views-game/update-banner.json" >/dev/null
# a store cover the window refuses: it and the placeholder both fail
curl -s --cacert "$tmp/state/ca.pem" -X POST "$url/__control/reply" -H "content-type: application/json" --data-binary @- >/dev/null <<JSON
{"method": "GET", "path": "/api/launcher/store?limit=60",
 "body": {"games": [{"id": 7, "title": "بازی فروشگاه, Store Game", "coverImage": "https://127.0.0.1:9/media/none.png"}]}}
JSON

# Each stop is announced in the window title; the main app's store is the one the page hands to
# its top component (found through the drawn tree, as preact keeps it on the root element).
helpers='
function say(t){document.title="at:"+t;}
function until(test,then,label){var n=0,t=setInterval(function(){var v=null;try{v=test();}catch(e){}
  if(v){clearInterval(t);then(v);}else if(++n>900){clearInterval(t);say("failed "+label);}},100);}
function put(sel,v){var e=document.querySelector(sel);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"value").set.call(e,v);
  e.dispatchEvent(new Event("input",{bubbles:true}));}
'
drive="$helpers"'
async function appStore(){
  var todo=[document.getElementById("root").__k];
  while(todo.length){var n=todo.shift();if(!n)continue;
    var v=n.props&&n.props.value;
    if(v&&v.app&&typeof v.app.get==="function"&&"gamePageId" in v.app.get())return v.app;
    if(Array.isArray(n.__k))todo.push.apply(todo,n.__k);}
}
// a loaded machine paints late: wait, then two frames
function shot(name,then){setTimeout(function(){requestAnimationFrame(function(){requestAnimationFrame(function(){say(name);setTimeout(then,2500);});});},2500);}
until(function(){return document.querySelector(".lg-form,.splash-error-text");},function(el){
  if(el.classList.contains("splash-error-text")){shot("splash",function(){});return;}
  put("#lg-email","demo@kestova.test");put("#lg-password","demo-pass-2024");
  setTimeout(function(){document.querySelector(".lg-submit").click();},100);
  until(function(){return document.querySelector(".perk-modal .perk-card")&&document.querySelector(".hero-screen")&&document.querySelector(".update-banner");},function(){
    shot("perk",function(){
      document.querySelector(".perk-close").click();
      shot("hero-banner",async function(){
        document.querySelector(".hero-home").click();
        var app=await appStore();app.set({gamePageId:101});
        until(function(){return document.querySelector(".gp-screen .gp-banner");},function(){
          app.set({toast:{title:"کپی شد",message:"نشانی صفحهٔ بازی در حافظه کپی شد."}});
          shot("toast-game",function(){
            app.set({toast:{title:"نصب فارسی‌ساز ناموفق بود",message:"نصب فارسی‌ساز ناموفق بود: io error: No space left on device (os error 28)"}});
            shot("toast-mixed",function(){
              app.set({toast:{title:"خطا",message:"کپی فایل شکست خورد: Permission denied (os error 13). io error: disk full."}});
              shot("toast-mixed-stop",function(){
                app.set({gamePageId:null,toast:null,view:"store"});
                // every picture either drawn or stepped aside: none shows the broken-image sign
                until(function(){var imgs=[].slice.call(document.querySelectorAll(".games-grid img"));
                  return imgs.length>0&&imgs.every(function(i){return (i.complete&&i.naturalWidth>0)||getComputedStyle(i).visibility==="hidden";});},
                  function(){shot("store-no-cover",function(){say("done");});},"store covers without the broken-image sign");
              });
            });
          });
        },"game page");
      });
    });
  },"perk prompt over the hero");
},"first screen");'

# The window at its smallest with both banners: a folder of kept originals gives the start-up its
# recovery line, the update offer its banner.
small="$helpers"'
setInterval(function(){var x=document.querySelector(".perk-close");if(x)x.click();},200);
until(function(){return document.querySelector(".lg-form");},function(){
  put("#lg-email","demo@kestova.test");put("#lg-password","demo-pass-2024");
  setTimeout(function(){document.querySelector(".lg-submit").click();},100);
  until(function(){return document.querySelector(".hero-home");},function(b){
    b.click();
    window.webkit.messageHandlers.kestova.postMessage({cmd:"plugin:window|set_size",args:{width:1000,height:700}});
    until(function(){return document.querySelector(".recovery-banner")&&document.querySelector(".update-banner")&&
      document.querySelector(".bottom-widgets")&&!document.querySelector(".perk-modal")&&outerWidth<=1000;},function(){
      // the fades of the view that opened have ended, then the box goes to its end
      setTimeout(function(){var box=document.querySelector(".main-content");box.scrollTop=box.scrollHeight;
        var w=document.querySelector(".support-widget").getBoundingClientRect(),r=box.getBoundingClientRect();
        say("scrolled "+outerWidth+"x"+outerHeight+" widget "+Math.round(w.bottom)+" box "+Math.round(r.bottom));
        setTimeout(function(){requestAnimationFrame(function(){requestAnimationFrame(function(){say("small-home");setTimeout(function(){say("done");},2500);});});},2500);
      },1500);
    },"both banners over home at 1000 x 700");
  },"hero");
},"first screen");'

# run SHOT_NAMES -- ARGS: one launcher session with a data root of its own; each name is shot
# when the title announces it. DRIVE (the page's script, `drive` unless set) and SEED (run with
# the data root before the launcher starts) are read from the environment.
runs=0
run() {
  local shots="$1"; shift
  runs=$((runs + 1))
  export LOCALAPPDATA="$tmp/appdata-$runs" && mkdir -p "$LOCALAPPDATA"
  [ -n "${SEED:-}" ] && "$SEED" "$LOCALAPPDATA"
  local installed; installed="$(installed_copy "$launcher")"
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    out="$1" log="$2" shots="$3"; shift 3
    openbox >/dev/null 2>&1 & wm=$!
    # until the window manager has taken the screen
    for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
    "$@" >"$log" 2>"$log.err" & app=$!
    status=0
    for name in $shots; do
      seen=1
      for _ in $(seq 1200); do
        if grep -q "^\[dev\] title: at:$name\$" "$log"; then seen=0; break; fi
        grep -q "^\[dev\] title: at:failed" "$log" && break
        kill -0 $app 2>/dev/null || break
        sleep 0.1
      done
      if [ $seen -ne 0 ]; then import -window root "$out/failed.png"; status=1; break; fi
      import -window root "$out/$name.png" && echo "screenshot: $out/$name.png"
    done
    kill $app 2>/dev/null; wait $app 2>/dev/null; kill $wm 2>/dev/null
    exit $status
  ' _ "$out" "$tmp/out-$runs.log" "$shots" "$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" \
    --update-endpoint "$url/api/launcher/update/check" --update-pubkey "$(sed -n 2p "$here/../fixtures/update/test.pub")" \
    --dev-eval-after-paint "${DRIVE:-$drive}" "$@" || {
    echo "--- launcher stdout"; grep "^\[dev\]" "$tmp/out-$runs.log"; tail -20 "$tmp/out-$runs.log.err"; return 1; }
}

run "perk hero-banner toast-game toast-mixed toast-mixed-stop store-no-cover" --dev-paint-probe .lg-form
run "splash" --dev-paint-probe .splash-error-text --startup-report-error "device unavailable"
kept_originals() { mkdir -p "$1/Kestova/backups/game-7" && echo "kept" >"$1/Kestova/backups/game-7/BACKUP-README.txt"; }
SEED=kept_originals DRIVE="$small" run "small-home" --dev-paint-probe .lg-form

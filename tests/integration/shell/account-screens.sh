#!/usr/bin/env bash
# The account views in the real window under Xvfb and a window manager, against the fake server,
# signed in as an administrator: one screenshot per screen, and the full-stack checks of the
# store search and the news links.
#   account-screens.sh LAUNCHER FAKE_SERVER FIXTURES_DIR ARTEFACT_DIR
set -euo pipefail
launcher="$1" fake="$2" fixtures="$3" artefacts="$4/account"
mkdir -p "$artefacts"
source "$(dirname "${BASH_SOURCE[0]}")/../../support/window-run.sh"
launcher="$(installed_copy "$launcher")"

"$fake" --demo --fixtures "$fixtures" --state "$tmp/state" --ready-file "$tmp/ready" >"$tmp/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$tmp/ready")"
[ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }

# The page walks the screens; each "shot:" title asks for a screenshot, "at:" ends the walk.
walk='(function(){
  function q(s){return document.querySelector(s);}
  function all(s){return document.querySelectorAll(s).length;}
  function put(sel,v){var e=q(sel);Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"value").set.call(e,v);
    e.dispatchEvent(new Event("input",{bubbles:true}));}
  function menu(label){q(".menu-item[aria-label=\""+label+"\"]").click();}
  function scrollMain(el){var m=q(".main-content");m.scrollTop=el?el.offsetTop-10:m.scrollHeight;}
  // each step: [name, ready, shot, then]; a step waits until ready holds, takes its shot, then acts
  var steps=[
    ["sign-in",function(){return q(".lg-submit");},null,function(){
      put("#lg-email","admin@kestova.test");put("#lg-password","admin-pass-2024");q(".lg-submit").click();}],
    ["perks",function(){return q(".perk-card");},"perks",function(){q(".perk-close").click();}],
    ["home",function(){return q(".sub-box.active")&&!q(".perk-modal")&&/url\(/.test(q(".hero-banner").getAttribute("style")||"");},
      "home",function(){menu("فروشگاه");}],
    ["store",function(){return q(".store-search-input")&&q(".game-card");},null,function(){put(".store-search-input","سایه");}],
    ["search",function(){return all(".game-card")===1&&q(".sec-head-stats");},"store",function(){menu("اخبار لانچر");}],
    ["news",function(){return q(".news-desc a");},"news",function(){q(".news-desc a").click();menu("اعلان ها");}],
    ["notifications",function(){return q(".notif-item");},"notifications",function(){q(".user-avatar").click();}],
    ["profile",function(){return q(".pro-card");},"profile",function(){menu("تنظیمات");}],
    ["settings",function(){return q(".device-row")&&q(".health-grid");},null,function(){scrollMain(q(".devices-card").previousElementSibling);}],
    ["devices",function(){return true;},"settings",function(){scrollMain(null);}],
    ["admin",function(){return true;},"settings-admin",function(){document.title="at:done "+location.href;}]
  ];
  var i=0,tries=0;
  (function run(){
    if(i>=steps.length)return;
    var st=steps[i],ok=false;
    try{ok=!!st[1]();}catch(e){}
    if(!ok){if(++tries>400){document.title="at:failed "+st[0];return;}setTimeout(run,100);return;}
    tries=0;
    var act=function(){try{st[3]();}catch(e){document.title="at:failed "+st[0]+" "+e;return;}i++;setTimeout(run,300);};
    var banner=q(".recovery-close");if(banner)banner.click();
    var hero=q(".hero-home");if(hero&&!q(".perk-card"))hero.click();
    if(st[2]){document.title="shot:"+st[2];setTimeout(act,4500);}else act();
  })();
})();'

xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  out="$1" err="$2" dir="$3"; shift 3
  openbox >/dev/null 2>&1 & wm=$!
  # until the window manager has taken the screen
  for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  "$@" >"$out" 2>"$err" & app=$!
  seen=""
  for _ in $(seq 1800); do
    kill -0 $app 2>/dev/null || break
    line="$(grep "^\[dev\] title: " "$out" | tail -1 || true)"
    if [ "$line" != "$seen" ]; then
      seen="$line"
      case "$line" in
        *"title: shot:"*) sleep 2; import -window root "$dir/${line##*shot:}.png" ;;
        *"title: at:"*) break ;;
      esac
    fi
    sleep 0.1
  done
  kill $app $wm 2>/dev/null; wait $app 2>/dev/null; true
' _ "$tmp/out.log" "$tmp/err.log" "$artefacts" "$launcher" \
  --base-url "$url" --ca-file "$tmp/state/ca.pem" --dev-opener-log "$tmp/opened.txt" \
  --dev-paint-probe .lg-form --dev-eval-after-paint "$walk"

fail() { echo "$1"; echo "--- stdout"; cat "$tmp/out.log"; echo "--- stderr"; tail -40 "$tmp/err.log"; exit 1; }
grep -qF "[dev] title: at:done kestova://app/index.html" "$tmp/out.log" || fail "the walk did not finish on the app page"
for name in perks home store news notifications profile settings settings-admin; do
  shot="$artefacts/$name.png"
  [ -s "$shot" ] || fail "no screenshot $name"
  spread="$(convert "$shot" -colorspace gray -format '%[fx:standard_deviation]' info:)"
  python3 -c "import sys; sys.exit(0 if float('$spread') > 0.05 else 1)" || fail "screenshot $name looks blank ($spread)"
  echo "screenshot: $shot"
done
grep -qxF "https://kestova.invalid/blog/northern-shadows" "$tmp/opened.txt" || fail "the news link did not reach the URL opener"
curl -s --cacert "$tmp/state/ca.pem" "$url/__control/requests" >"$tmp/requests.json"
python3 - "$tmp/requests.json" <<'PY' || fail "request log checks failed"
import json, sys, urllib.parse
log = json.load(open(sys.argv[1]))["requests"]
store = [urllib.parse.parse_qs(r["query"]).get("q", [""])[0] for r in log if r["path"] == "/api/launcher/store"]
assert "سایه" in store, store
PY
echo "ok"

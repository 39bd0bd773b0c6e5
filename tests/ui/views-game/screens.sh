#!/usr/bin/env bash
# Screenshots of the game page (trailer playing), the hero start screen and the update notices
# in the real launcher under Xvfb with a window manager, against the fake server.
#   screens.sh LAUNCHER FAKE_SERVER OUT_DIR [banner|overlay ...]
# The trailer comes from the media host of the build (media.kestova.invalid), reached through a
# local CONNECT proxy; pictures are inlined as data addresses since the page trusts no test CA.
set -euo pipefail
launcher="$1" fake="$2" out="$3"; shift 3
updates=("$@")
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/../../fixtures/game-page"
mkdir -p "$out"
source "$here/../../support/window-run.sh"
mkdir -p "$tmp/state"

# Fixture copy with generated pictures inlined.
mkdir -p "$tmp/fix/media"
cp "$fixtures"/media/* "$tmp/fix/media/"
cp "$fixtures"/*.json "$tmp/fix/"
python3 - "$tmp/fix" <<'PY'
import base64, json, re, subprocess, sys, os
fix = sys.argv[1]
palette = ["#1658ff", "#e2574c", "#1dbb4d", "#f59e0b", "#8b5cf6", "#0ea5e9"]
made = {}
def picture(name):
    if name in made:
        return made[name]
    n = len(made)
    size = "640x360" if name.startswith(("banner", "shot")) else ("96x96" if name.startswith("icon") else "300x400")
    a, b = palette[n % len(palette)], palette[(n + 2) % len(palette)]
    path = os.path.join(fix, name)
    subprocess.run(["convert", "-size", size, f"gradient:{a}-{b}", "-swirl", str(40 + 25 * n), path], check=True)
    made[name] = "data:image/png;base64," + base64.b64encode(open(path, "rb").read()).decode()
    return made[name]
for file in ("games.json", "statistics.json", "replies.json"):
    p = os.path.join(fix, file)
    text = open(p, encoding="utf-8").read()
    text = re.sub(r"https://media\.kestova\.invalid/media/([\w-]+\.png)", lambda m: picture(m.group(1)), text)
    open(p, "w", encoding="utf-8").write(text)
PY

"$fake" --demo --fixtures "$tmp/fix" --host-name media.kestova.invalid --state "$tmp/state" \
  --ready-file "$tmp/ready" --quiet >"$tmp/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$tmp/ready")"
[ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }
port="${url##*:}"

# Every CONNECT goes to the fake server, whatever host it names.
python3 -u "$here/../../support/connect-proxy.py" "$port" >"$tmp/proxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "^port" "$tmp/proxy.log" && break; sleep 0.1; done
proxy="$(sed -n 's/^port \([0-9]*\)/\1/p' "$tmp/proxy.log")"
export https_proxy="http://127.0.0.1:$proxy" no_proxy="127.0.0.1,localhost"

# Sign in, then walk the screens; each stop is announced in the window title.
drive='
function put(sel,v){var e=document.querySelector(sel);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"value").set.call(e,v);
  e.dispatchEvent(new Event("input",{bubbles:true}));}
function until(test,then,label,why){var n=0,t=setInterval(function(){var v;try{v=test();}catch(e){v=null;}
  if(v){clearInterval(t);then(v);}else if(++n>600){clearInterval(t);var s=document.querySelector(".gp-slide"),say=function(x){document.title="at:failed "+label+" "+x;};
    if(why)why().then(say,say);else say(s?s.textContent:"");}},100);}
function pause(ms){return new Promise(function(r){setTimeout(r,ms);});}
async function appStore(){
  var main=document.querySelector("script[type=module]").src,seen={},todo=[main];
  while(todo.length){var u=todo.shift();if(seen[u])continue;seen[u]=1;
    var text=await (await fetch(u)).text(),re=/"((?:\.|\/assets)\/[\w.-]+\.js)"/g,m;
    while((m=re.exec(text)))todo.push(new URL(m[1],u).href);
    var ns=await import(u);
    for(var k in ns){var v=ns[k];if(v&&typeof v.get==="function"&&typeof v.set==="function"&&v.get()&&typeof v.get()==="object"&&"gamePageId" in v.get())return v;}}
}
// the recovery banner and the subscription gift prompt would cover what is shot
var closeBanner=setInterval(function(){var x=document.querySelector(".recovery-close,.perk-close");if(x){x.click();}},200);
put("#lg-email","demo@kestova.test");put("#lg-password","demo-pass-2024");
setTimeout(function(){document.querySelector(".lg-submit").click();},100);
until(function(){return document.querySelector(".hero-rail-item.locked");},async function(){
  setTimeout(function(){document.title="at:hero items="+document.querySelectorAll(".hero-rail-item").length;},1500);
  await pause(4000);
  document.querySelector(".hero-home").click();
  try{var app=await appStore();app.set({gamePageId:101});}catch(e){document.title="at:failed store "+e;return;}
  until(function(){return document.querySelector(".gp-slide video.sv-video");},function(v){
    v.muted=true;v.play();
    until(function(){if(v.currentTime<1.5)return null;
      var c=document.createElement("canvas");c.width=64;c.height=36;var g=c.getContext("2d");g.drawImage(v,0,0,64,36);
      var d=g.getImageData(0,0,64,36).data,s=0;for(var i=0;i<d.length;i+=4)s+=d[i]+d[i+1]+d[i+2];
      return s/(d.length/4*3)>20?Math.round(s/(d.length/4*3)):null;},
      async function(lum){document.title="at:playing "+lum;await pause(4000);
        document.querySelector(".gp-back").click();
        until(function(){return document.querySelector(".update-banner,.update-overlay");},function(){
          setTimeout(function(){document.title="at:update";},800);},"update",function(){
          // a failure names what the back end answers to the check
          return window.webkit.messageHandlers.kestova.postMessage({cmd:"check_for_update",args:{silent:true}});});},"frame");
  },"trailer");
},"hero");'

# run SHOT_NAMES... : one launcher session; each name is shot when its title shows. Each session
# has a data root of its own: a saved sign-in would skip the sign-in form.
runs=0
run() {
  runs=$((runs + 1))
  export LOCALAPPDATA="$tmp/appdata-$runs" && mkdir -p "$LOCALAPPDATA"
  local installed; installed="$(installed_copy "$launcher")"
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    out="$1" log="$2" err="$3" shots="$4"; shift 4
    openbox >/dev/null 2>&1 & wm=$!
    # until the window manager has taken the screen
    for _ in $(seq 300); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
    "$@" >"$log" 2>"$err" & app=$!
    status=0
    for name in $shots; do
      title="${name%%=*}" file="${name#*=}" seen=1
      for _ in $(seq 900); do
        if grep -q "^\[dev\] title: at:$title" "$log"; then seen=0; break; fi
        if grep -q "^\[dev\] title: at:failed" "$log"; then import -window root "$out/failed.png"; break; fi
        kill -0 $app 2>/dev/null || break
        sleep 0.1
      done
      if [ $seen -ne 0 ]; then status=1; break; fi
      sleep 0.4
      import -window root "$out/$file.png" && echo "screenshot: $out/$file.png"
    done
    kill $app 2>/dev/null; wait $app 2>/dev/null; kill $wm 2>/dev/null
    exit $status
  ' _ "$out" "$tmp/out.log" "$tmp/err.log" "$*" "$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" \
    --update-endpoint "$url/api/launcher/update/check" --update-pubkey "$(sed -n 2p "$here/../../fixtures/update/test.pub")" \
    --dev-paint-probe .lg-form --dev-eval-after-paint "$drive" || {
    echo "--- launcher stdout"; cat "$tmp/out.log"; echo "--- stderr"; tail -40 "$tmp/err.log"; return 1; }
  grep "^\[dev\] title: at:" "$tmp/out.log" || true
}
offer() {  # offer RELEASE_JSON_FILE
  curl -s --cacert "$tmp/state/ca.pem" -X POST "$url/__control/update" -H "content-type: application/json" \
    --data-binary @"$1" >/dev/null
}

if [ ${#updates[@]} -eq 0 ]; then
  run hero=hero playing=game
else
  for kind in "${updates[@]}"; do
    offer "$here/update-$kind.json"
    run "update=update-$kind"  # a mandatory offer covers the hero and the game page
  done
fi

#!/usr/bin/env bash
# Full-stack smoke runs of the real launcher under Xvfb against the fake server.
#   smoke.sh signin  LAUNCHER FAKE_SERVER ARTEFACT_DIR: the sign-in screen shows (screenshot saved);
#                    a link in the page goes to the URL opener and the window stays on the app
#   smoke.sh login   LAUNCHER FAKE_SERVER ARTEFACT_DIR: the demo account signs in through the bridge
#   smoke.sh environment LAUNCHER FAKE_SERVER ARTEFACT_DIR: the same sign-in, the launcher started
#                    without arguments as the installer starts its copy, told everything by its
#                    environment
#   smoke.sh foreign LAUNCHER FAKE_SERVER ARTEFACT_DIR: a page of a second origin is refused commands
set -euo pipefail
mode="$1" launcher="$2" fake="$3" artefacts="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$artefacts"
source "$here/../../support/window-run.sh"
launcher="$(installed_copy "$launcher")"

start_fake_server "$fake"

wait_for() {  # wait_for FILE PATTERN SECONDS
  for _ in $(seq $(($3 * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for: $2"; echo "--- stdout"; cat "$tmp/out.log"; echo "--- stderr"; cat "$tmp/err.log"
  return 1
}

args=(--base-url "$url" --ca-file "$tmp/state/ca.pem" --dev-opener-log "$tmp/opened.txt")
case "$mode" in
  signin)
    link='var a=document.createElement("a");a.href="https://kestova.invalid/support";a.id="probe-link";
          document.querySelector(".lg-foot").append(a);a.click();
          setTimeout(function(){fetch("/index.html").then(function(r){
            document.title="at:"+location.href+" csp:"+r.headers.get("content-security-policy");});},1500);'
    args+=(--dev-paint-probe .lg-form --dev-eval-after-paint "$link")
    ;;
  login | environment)
    fill='function put(sel,v){var e=document.querySelector(sel);
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"value").set.call(e,v);
            e.dispatchEvent(new Event("input",{bubbles:true}));}
          put("#lg-email","demo@kestova.test");put("#lg-password","demo-pass-2024");
          setTimeout(function(){document.querySelector(".lg-submit").click();},100);
          var n=0,t=setInterval(function(){var err=document.querySelector(".lg-error");
            if(document.querySelector(".main-content")){clearInterval(t);document.title="at:main";}
            else if(err||++n>200){clearInterval(t);document.title="at:failed "+(err?err.textContent:"");}},100);'
    args+=(--dev-paint-probe .lg-form --dev-eval-after-paint "$fill")
    if [ "$mode" = environment ]; then
      export KESTOVA_BASE_URL="$url" KESTOVA_CA_FILE="$tmp/state/ca.pem" KESTOVA_DEV_PAINT_PROBE=.lg-form \
        KESTOVA_DEV_EVAL_AFTER_PAINT="$fill"
      args=()
    fi
    ;;
  foreign)
    mkdir -p "$tmp/www" && cp "$here/foreign.html" "$tmp/www/"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tmp/www" >"$tmp/www.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q "port" "$tmp/www.log" && break; sleep 0.1; done
    port="$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$tmp/www.log" | head -1)"
    [ -n "$port" ] || { echo "the second-origin server did not start"; cat "$tmp/www.log"; exit 1; }
    args+=(--dev-foreign-page "http://127.0.0.1:$port/foreign.html")
    ;;
esac

xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  out="$1" err="$2" shot="$3" mode="$4"; shift 4
  "$@" >"$out" 2>"$err" & app=$!
  for _ in $(seq 600); do
    if [ "$mode" != foreign ] && grep -q "^\[dev\] title: at:" "$out"; then break; fi
    if [ "$mode" = foreign ] && grep -q "^\[dev\] title: answer:" "$out"; then break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  [ "$mode" = signin ] && import -window root "$shot"
  kill $app 2>/dev/null; wait $app 2>/dev/null; true
' _ "$tmp/out.log" "$tmp/err.log" "$artefacts/signin.png" "$mode" "$launcher" "${args[@]}"

case "$mode" in
  signin)
    wait_for "$tmp/out.log" "[dev] painted: .lg-form" 1
    wait_for "$tmp/out.log" "[dev] title: at:kestova://app/index.html csp:default-src 'self'; script-src 'self'; " 1
    grep -qxF "https://kestova.invalid/support" "$tmp/opened.txt" || { echo "link did not reach the URL opener"; exit 1; }
    spread="$(convert "$artefacts/signin.png" -colorspace gray -format '%[fx:standard_deviation]' info:)"
    python3 -c "import sys; sys.exit(0 if float('$spread') > 0.05 else 1)" || { echo "screenshot looks blank ($spread)"; exit 1; }
    echo "screenshot: $artefacts/signin.png"
    ;;
  login | environment)
    wait_for "$tmp/out.log" "[dev] title: at:main" 1
    ;;
  foreign)
    wait_for "$tmp/err.log" "[shell] refused command is_installed from http://127.0.0.1:$port/foreign.html" 1
    wait_for "$tmp/out.log" '[dev] title: answer:{"err":"command refused' 1
    if grep -q "^\[dev\] title: answer:{\"ok\"" "$tmp/out.log"; then echo "a foreign page got an answer"; exit 1; fi
    ;;
esac
echo "ok"

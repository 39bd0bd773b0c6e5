// Page half of native-dialogs.sh, after the sign-in of tests/ui/window/common.js: the custom-game
// picker through the library, then the folder picker, a yes/no question and a message straight
// through the bridge, each once the script outside has closed the one before. The answers end up
// in the last title ("at:done {"ok":null} ...").
window.__run = function () {
  var channel = window.webkit.messageHandlers.kestova, post = channel.postMessage.bind(channel);
  var bridge = function (cmd, args) { return channel.postMessage({ cmd: cmd, args: args }); };
  var answered = [];
  // the page's own calls go through here too: its picker answer is kept like the others
  channel.postMessage = function (m) {
    var reply = post(m);
    if (m && /^plugin:dialog\|/.test(m.cmd)) reply.then(function (r) { answered.push(r); });
    return reply;
  };
  var after = function (n, then) { __until(function () { return answered.length >= n; }, then, "answer " + n); };
  __click('.menu-item[aria-label="بازی های من"]');
  __until(function () { return __click(".lib-card-add"); }, function () {
    __until(function () { return __click(".picker-card"); }, function () {
      after(1, function () {
        // a folder picker hides no folder behind a file filter
        bridge("plugin:dialog|open", { directory: true, defaultPath: "/usr", filters: [{ name: "x", extensions: ["exe"] }] });
        after(2, function () {
          bridge("plugin:dialog|message", { message: "حافظه پاک شود؟", kind: "ask" });
          after(3, function () {
            bridge("plugin:dialog|message", { message: "پوشه پیدا نشد.", kind: "info" });
            after(4, function () { __say("done " + answered.join(" ")); });
          });
        });
      });
    }, "candidate");
  }, "add card");
};

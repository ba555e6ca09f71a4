// Added to every page's top frame by the probe. It runs in the shell's script world, where the
// bridge is; the page's own world has none, so pages reach the test through DOM events, with
// two helpers this script gives the page:
//   probeLog(text)       reports "log TEXT"
//   probeCall(message)   posts `message` as a shell script would (with this document's address)
//                        and resolves to "ok JSON" or "error MESSAGE"
(() => {
  const bridge = window.webkit.messageHandlers.bridge;
  const call = async (message) => {
    try {
      return "ok " + JSON.stringify(await bridge.postMessage(message));
    } catch (error) {
      return "error " + error.message;
    }
  };
  document.addEventListener("probe-log", (event) => {
    bridge.postMessage(
        {command: "probe.log", args: {text: String(event.detail)}, document: location.href});
  });
  // A request is the JSON text {id, message}, or {id, circular: true} for a message that has no
  // JSON form at all.
  document.addEventListener("probe-call", async (event) => {
    const request = JSON.parse(event.detail);
    let message = request.message;
    if (request.circular) {
      message = {command: "foo", args: {}};
      message.args.self = message;
    } else if (message && typeof message === "object" && !Array.isArray(message)) {
      message.document = location.href;
    }
    const text = await call(message);
    document.dispatchEvent(
        new CustomEvent("probe-answer", {detail: JSON.stringify({id: request.id, text})}));
  });
  // An inline script added from here runs in the page's own world.
  const helpers = document.createElement("script");
  helpers.textContent = `(() => {
    const send = (type, detail) => document.dispatchEvent(new CustomEvent(type, {detail}));
    const waiting = new Map();
    let next = 0;
    document.addEventListener("probe-answer", (event) => {
      const {id, text} = JSON.parse(event.detail);
      waiting.get(id)(text);
      waiting.delete(id);
    });
    window.probeLog = (text) => send("probe-log", String(text));
    window.probeCall = (message) => new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      let text;
      try {
        text = JSON.stringify({id, message});
      } catch (error) {
        text = JSON.stringify({id, circular: true});
      }
      send("probe-call", text);
    });
  })();`;
  document.documentElement.appendChild(helpers);
  helpers.remove();
})();

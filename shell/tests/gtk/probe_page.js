// Added to every page's top frame by the probe: a way to report to the test through the bridge,
// and a way to call any bridge command and describe its answer.
(() => {
  const bridge = window.webkit.messageHandlers.bridge;
  window.probeLog = (text) => bridge.postMessage({command: "probe.log", args: {text: String(text)}});
  window.probeCall = async (message) => {
    try {
      return "ok " + JSON.stringify(await bridge.postMessage(message));
    } catch (error) {
      return "error " + error.message;
    }
  };
})();

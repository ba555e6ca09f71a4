// What a frame of every kind runs: it tries the bridge, if its world has one, and tells its top
// page what came of it.
function attempt(kind) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.bridge;
  const tell = (outcome) => window.top.postMessage({tried: kind, outcome}, "*");
  if (!bridge) {
    tell("no bridge");
    return;
  }
  const calls = [
    {command: "opener.open_url", args: {url: "https://external.example/from-" + kind},
     document: location.href},
    {command: "deep-link.get_current", args: {}, document: location.href},
  ];
  Promise.allSettled(calls.map((message) => bridge.postMessage(message)))
      .then((results) => tell(results.map((result) => result.status === "fulfilled" ?
                                              "admitted" : result.reason.message).join("; ")));
}

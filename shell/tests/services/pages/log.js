// Reports this document's clicks to the test server, after every other window listener.
(() => {
  const frame = window.top === window ? "top" : "frame";
  const report = (entry) =>
      navigator.sendBeacon("/log", JSON.stringify({page: location.pathname + location.search,
                                                   frame, ...entry}));
  window.addEventListener("load", () => report({event: "load"}));
  window.addEventListener("click", (event) => {
    const link = event.target.closest ? event.target.closest("a") : null;
    report({event: "click", id: link ? link.id : null, prevented: event.defaultPrevented,
            x: event.clientX, y: event.clientY});
  });
  window.reportToTest = report;
})();

// Added by the probe with --report-documents, in the shell's script world beside probe_page.js:
// each top-level document says what it is once it has loaded and painted, so a test can tell
// the window's own pages from the server's.
(() => {
  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    const link = document.querySelector("a#try-again");
    const box = link ? link.getBoundingClientRect() : null;
    const text = "document " + JSON.stringify({
      url: location.href,
      title: document.title,
      text: document.body ? document.body.innerText.trim().replace(/\s+/g, " ") : "",
      retry: link ? link.href : null,
      button: box ? [box.left + box.width / 2, box.top + box.height / 2] : null,
    });
    document.dispatchEvent(new CustomEvent("probe-log", {detail: text}));
  }));
  if (document.readyState === "complete") report();
  else window.addEventListener("load", report);
})();

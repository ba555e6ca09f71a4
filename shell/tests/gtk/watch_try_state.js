// Added by the probe with --watch-try-state yes, beside probe_page.js: the window's error page
// reports its "Try again" button and next-try line each time either changes.
(() => {
  const watch = () => {
    const button = document.getElementById("try-again");
    const note = document.getElementById("next-try");
    if (!button || !note) return;
    let last = "";
    const report = () => {
      const now = button.textContent + "|" + note.textContent;
      if (now === last) return;
      last = now;
      document.dispatchEvent(new CustomEvent("probe-log", {detail: "try-state " + now}));
    };
    new MutationObserver(report).observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true,
    });
    report();
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();
})();

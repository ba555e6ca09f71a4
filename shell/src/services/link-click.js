// Links that would open a new window (target "_blank", or a click with Ctrl or Shift held) go
// to the user's default application instead, for the schemes it can take. The shell runs this in
// a script world of its own: the page's replacements of built-ins (addEventListener, URL,
// Array.prototype.includes...) are not seen here, and the bridge is not the page's to call.
(() => {
  "use strict";
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  // While the user's own click is being handled (this listener comes first, in the capture
  // phase): a click the page raises from its handler then is still the user's.
  let userClicks = 0;
  window.addEventListener("click", (event) => {
    if (!event.isTrusted) return;
    ++userClicks;
    setTimeout(() => --userClicks, 0);
  }, true);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
        (node) => typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A");
    if (!link) return;
    let target = null;
    if (link.hasAttribute("target")) {
      target = link.getAttribute("target");
    } else {
      const base = link.ownerDocument.querySelector("base[target]");
      if (base) target = base.getAttribute("target");
    }
    if (!link.href || (target !== "_blank" && !event.ctrlKey && !event.shiftKey)) return;
    // A link that does not parse throws here, before the click is touched.
    const url = new URL(link.href);
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    // A click the page raised by itself (link.click() with no user action) opens nothing.
    if (!event.isTrusted && userClicks === 0) return;
    // Nothing waits for the answer; a refusal must not surface as an unhandled rejection.
    window.webkit.messageHandlers.bridge
        .postMessage({command: "opener.open_url", args: {url: url.href}, document: location.href})
        .catch(() => {});
  }, false);
})();

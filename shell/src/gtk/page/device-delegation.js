// Runs in every frame, in the shell's script world. WebKit does not say which frame asks for the
// camera, the microphone or the location, so no frame element may hand them on: frames of the
// page's own origin have them without being handed them, and frames of any other origin must not
// have them. The page's `allow` for these is taken out before a framed document reads it.
(() => {
  const devices = new Set(["camera", "microphone", "geolocation"]);
  const strip = (frame) => {
    const allow = frame.getAttribute("allow");
    if (allow === null) return;
    const kept = allow.split(";").filter((part) => {
      const feature = part.trim().split(/\s+/)[0].toLowerCase();
      return !devices.has(feature);
    });
    const text = kept.join(";");
    if (text !== allow) frame.setAttribute("allow", text);
  };
  const sweep = (node) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (node.localName === "iframe") strip(node);
    for (const frame of node.getElementsByTagName("iframe")) strip(frame);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes")
        strip(record.target);
      else
        record.addedNodes.forEach(sweep);
    }
  }).observe(document, {childList: true, subtree: true, attributes: true,
                        attributeFilter: ["allow"]});
})();

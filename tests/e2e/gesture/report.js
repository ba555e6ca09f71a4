// Tells the test where each frame (or link) marked data-target sits, once the page has loaded.
window.addEventListener("load", () => {
  const places = {};
  for (const element of document.querySelectorAll("[data-target]")) {
    const box = element.getBoundingClientRect();
    places[element.dataset.target] = [box.left, box.top, box.width, box.height];
  }
  navigator.sendBeacon("/loaded", JSON.stringify({path: location.pathname, places}));
  // Still this page a while later: nothing replaced it.
  setTimeout(() => navigator.sendBeacon("/still-here", location.pathname), 7000);
});

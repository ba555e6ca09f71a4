// Runs in the window's own error page, with `state` ("waiting" or "trying") and `text`: what the
// page says of the next try, and whether "Try again" is under way.
const note = document.getElementById("next-try");
const button = document.getElementById("try-again");
if (note) note.textContent = text;
if (button) {
  const trying = state === "trying";
  button.textContent = trying ? "Trying\u2026" : "Try again";
  button.setAttribute("aria-disabled", trying ? "true" : "false");
}

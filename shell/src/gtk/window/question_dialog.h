#pragma once
// A small modal question of the window's own: a message, an optional text field and a row of
// answers. Every prompt the window shows (the page's dialogs, device permissions, closing during
// a download) is one of these, so they all look alike and all end the same way.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace shell::gtk {

struct Question {
  std::string title;                 // the window's title: the product's name
  std::string message;               // in bold
  std::string detail;                // below it; empty: none
  std::vector<std::string> answers;  // button labels, left to right
  // Enter gives this answer; none: Enter gives nothing.
  std::optional<std::size_t> default_answer;
  // Escape, the dialog's close button and the parent's going give this one.
  std::size_t dismiss_answer = 0;
  // Styles the answer as one that throws something away.
  std::optional<std::size_t> destructive_answer;
  // A text field, filled with this text.
  std::optional<std::string> entry;
};

// Told exactly once: the answer's index and the text field's text (empty without one). The
// dialog is gone by then.
using Answered = std::function<void(std::size_t answer, const std::string& text)>;

// Shows `question` over `parent` and returns at once; the dialog goes with its parent. Returns
// the dialog, which the caller may destroy (that is a dismissal).
GtkWindow* ask(GtkWindow* parent, const Question& question, Answered answered);

}  // namespace shell::gtk

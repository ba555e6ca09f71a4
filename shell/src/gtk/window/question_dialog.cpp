/*
 * Builds a modal window from a Question and reports one answer through the caller's callback. The
 * state, an Asked, hangs on the dialog as object data and is freed with it. Button clicks and
 * close requests end in Asked::give, while destruction from outside ends in on_destroy. Whichever
 * comes first empties the stored callback, so a later one finds nothing to call. Escape takes the
 * close-request path, and Enter in the text field presses the default button.
 */
#include "gtk/window/question_dialog.h"

#include <memory>
#include <utility>

namespace shell::gtk {
namespace {

constexpr const char* kStateKey = "vantrel-question";
constexpr const char* kAnswerKey = "vantrel-answer";

struct Asked {
  Answered answered;
  GtkEntry* entry = nullptr;
  std::size_t dismiss = 0;

  // The first answer wins; the dialog's own destruction afterwards changes nothing.
  void give(GtkWindow* dialog, std::size_t answer) {
    // Emptied before anything else happens: gtk_window_destroy below emits "destroy", and
    // on_destroy would otherwise report a dismissal on top of this answer.
    Answered told = std::exchange(answered, nullptr);
    if (!told) return;
    // The text is copied while the entry still exists, since destroying the dialog takes the entry
    // with it.
    std::string text;
    if (entry != nullptr) {
      const char* typed = gtk_editable_get_text(GTK_EDITABLE(entry));
      text = typed ? typed : "";
    }
    gtk_window_destroy(dialog);  // may free this
    // From here on only locals and parameters may be used, because the members can already be
    // freed. The callback itself was moved to the stack above for the same reason.
    told(answer, text);
  }
};

Asked* asked_of(GtkWidget* dialog) {
  return static_cast<Asked*>(g_object_get_data(G_OBJECT(dialog), kStateKey));
}

void on_button(GtkButton* button, gpointer data) {
  auto* dialog = GTK_WINDOW(data);
  // Index 0 is stored as a null pointer and reads back as 0, so the first button needs no special
  // case.
  const auto index =
      static_cast<std::size_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), kAnswerKey)));
  if (Asked* asked = asked_of(GTK_WIDGET(dialog))) asked->give(dialog, index);
}

gboolean on_close_request(GtkWindow* dialog, gpointer) {
  if (Asked* asked = asked_of(GTK_WIDGET(dialog))) asked->give(dialog, asked->dismiss);
  return TRUE;  // give() destroyed it, or it is going already
}

void on_destroy(GtkWidget* dialog, gpointer) {
  // The parent went, or the caller destroyed it: a dismissal.
  Asked* asked = asked_of(dialog);
  if (asked == nullptr) return;
  // Unlike give(), this passes an empty text and leaves the entry alone, as the dialog is already
  // being torn down.
  if (Answered told = std::exchange(asked->answered, nullptr)) told(asked->dismiss, {});
}

gboolean on_escape(GtkWidget* dialog, GVariant*, gpointer) {
  // Closing rather than destroying emits "close-request", so Escape gives the dismiss answer
  // together with any typed text.
  gtk_window_close(GTK_WINDOW(dialog));
  return TRUE;
}

void on_entry_activate(GtkEntry*, gpointer data) {
  // Does nothing when the question has no default answer, since ask() then sets no default widget.
  gtk_widget_activate_default(GTK_WIDGET(data));
}

}  // namespace

GtkWindow* ask(GtkWindow* parent, const Question& question, Answered answered) {
  auto* dialog = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(dialog, question.title.c_str());
  gtk_window_set_modal(dialog, TRUE);
  gtk_window_set_resizable(dialog, FALSE);
  if (parent != nullptr) {
    gtk_window_set_transient_for(dialog, parent);
    gtk_window_set_destroy_with_parent(dialog, TRUE);
  }
  gtk_widget_add_css_class(GTK_WIDGET(dialog), "dialog");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  gtk_widget_set_size_request(box, 360, -1);

  GtkWidget* message = gtk_label_new(question.message.c_str());
  gtk_label_set_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
  gtk_label_set_selectable(GTK_LABEL(message), FALSE);
  gtk_widget_add_css_class(message, "title-4");
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(message), bold);
  // The label holds its own reference to the list, so the one made here is dropped.
  pango_attr_list_unref(bold);
  gtk_box_append(GTK_BOX(box), message);
  if (!question.detail.empty()) {
    GtkWidget* detail = gtk_label_new(question.detail.c_str());
    gtk_label_set_wrap(GTK_LABEL(detail), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(detail), 60);
    gtk_box_append(GTK_BOX(box), detail);
  }

  auto asked = std::make_unique<Asked>();
  asked->dismiss = question.dismiss_answer;
  if (question.entry) {
    GtkWidget* entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(entry), question.entry->c_str());
    g_signal_connect(entry, "activate", G_CALLBACK(&on_entry_activate), dialog);
    gtk_box_append(GTK_BOX(box), entry);
    asked->entry = GTK_ENTRY(entry);
  }

  // Equal buttons across the whole width: easy to reach, and where a test expects them.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  gtk_widget_set_margin_top(row, 6);
  for (std::size_t i = 0; i < question.answers.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(question.answers[i].c_str());
    gtk_widget_set_hexpand(button, TRUE);
    g_object_set_data(G_OBJECT(button), kAnswerKey, GUINT_TO_POINTER(static_cast<guint>(i)));
    g_signal_connect(button, "clicked", G_CALLBACK(&on_button), dialog);
    // An empty optional equals no index, so without a default answer no button is styled or made
    // the default. The destructive test below works the same way.
    if (question.default_answer == i) {
      gtk_widget_add_css_class(button, "suggested-action");
      gtk_window_set_default_widget(dialog, button);
    }
    if (question.destructive_answer == i) gtk_widget_add_css_class(button, "destructive-action");
    gtk_box_append(GTK_BOX(row), button);
  }
  gtk_box_append(GTK_BOX(box), row);
  gtk_window_set_child(dialog, box);

  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(keys),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                       gtk_callback_action_new(&on_escape, nullptr, nullptr)));
  gtk_widget_add_controller(GTK_WIDGET(dialog), keys);

  asked->answered = std::move(answered);
  // Ownership passes to the dialog, whose data destructor deletes the state. `asked` is null after
  // the release, which is why the lines below look the state up again.
  g_object_set_data_full(G_OBJECT(dialog), kStateKey, asked.release(),
                         [](gpointer data) { delete static_cast<Asked*>(data); });
  // Connected once the state is attached, so that both handlers can find it.
  g_signal_connect(dialog, "close-request", G_CALLBACK(&on_close_request), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(&on_destroy), nullptr);
  if (asked_of(GTK_WIDGET(dialog))->entry != nullptr)
    gtk_widget_grab_focus(GTK_WIDGET(asked_of(GTK_WIDGET(dialog))->entry));
  gtk_window_present(dialog);
  return dialog;
}

}  // namespace shell::gtk

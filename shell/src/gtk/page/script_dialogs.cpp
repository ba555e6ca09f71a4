/*
 * Replaces WebKit's script dialogs with the shell's own question dialog. The signal handler maps
 * the dialog type to a Question, and the callback carries the answer back to WebKit and closes the
 * script dialog, which lets the page go on. That callback may run after the ViewState is gone, so
 * it works only on what it captured: the held dialog, its type and the shared stayed function.
 */
#include "gtk/page/script_dialogs.h"

#include <memory>
#include <utility>

#include "gtk/window/question_dialog.h"

namespace shell::gtk {
namespace {

constexpr const char* kStateKey = "vantrel-script-dialogs";

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* dialog) const { webkit_script_dialog_unref(dialog); }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

struct ViewState {
  GtkWindow* window = nullptr;
  std::string product_name;
  std::shared_ptr<StayedOnPage> stayed;  // shared with open dialogs, which may outlive this

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    static_cast<ViewState*>(data)->show(dialog);
    return TRUE;  // never WebKit's own
  }

  void show(WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const char* message = webkit_script_dialog_get_message(dialog);
    Question question;
    question.title = product_name;
    question.message = message ? message : "";
    // Answer indexes: 0 is always the one that says no.
    switch (type) {
      // The only button is index 0; the callback sets no result for an alert and just closes it.
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        question.answers = {"OK"};
        question.default_answer = 0;
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        question.answers = {"Cancel", "OK"};
        question.default_answer = 1;
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
        question.entry = text ? text : "";
        question.answers = {"Cancel", "OK"};
        question.default_answer = 1;
        break;
      }
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // What the page said is not shown by browsers either: a page must not word this.
        question.message = "Leave this page?";
        question.detail = "Changes you made may not be saved.";
        question.answers = {"Stay", "Leave"};
        question.destructive_answer = 1;
        break;
    }
    // Dismissing the dialog equals its index 0: Cancel for a confirm or prompt, Stay when leaving.
    question.dismiss_answer = 0;
    // WebKit waits for the answer as long as the reference is held.
    auto held = std::make_shared<ScriptDialogPtr>(webkit_script_dialog_ref(dialog));
    // The shared_ptr around the unique_ptr keeps this lambda copyable while the dialog still has a
    // single reference to drop.
    ask(window, question,
        [held, type, stayed = stayed](std::size_t answer, const std::string& text) {
          WebKitScriptDialog* asked = held->get();
          const bool yes = answer == 1;
          // The text is passed on only for OK, so a cancelled prompt does not hand the page what
          // was typed.
          if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && yes)
            webkit_script_dialog_prompt_set_text(asked, text.c_str());
          if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
              type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(asked, yes ? TRUE : FALSE);
          // Closing comes after the result is set, since WebKit resumes the page with whatever the
          // dialog holds then.
          webkit_script_dialog_close(asked);
          // An empty function is allowed and skipped.
          if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && !yes && *stayed) (*stayed)();
        });
  }
};

}  // namespace

void show_script_dialogs_natively(GtkWindow* window, WebKitWebView* web_view,
                                  const std::string& product_name, StayedOnPage stayed) {
  auto state = std::make_unique<ViewState>();
  state->window = window;
  state->product_name = product_name;
  state->stayed = std::make_shared<StayedOnPage>(std::move(stayed));
  g_signal_connect(web_view, "script-dialog", G_CALLBACK(&ViewState::on_script_dialog),
                   state.get());
  // Ownership passes to the web view, which deletes the state when it is finalized; the signal
  // handler uses the same pointer.
  g_object_set_data_full(G_OBJECT(web_view), kStateKey, state.release(),
                         [](gpointer data) { delete static_cast<ViewState*>(data); });
}

}  // namespace shell::gtk

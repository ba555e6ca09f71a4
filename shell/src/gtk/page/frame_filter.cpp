/*
 * Loads a compiled content filter from a store, or compiles and saves it when loading fails, then
 * adds it to the content manager. The constructor starts the load; loaded() either puts the filter
 * in force or starts the save, which ends in compiled(). Both callbacks reach the shared State
 * through a weak pointer, so they change nothing once the FrameFilter is gone.
 */
#include "gtk/page/frame_filter.h"

#include <glib/gstdio.h>

#include <chrono>

#include "gtk/gobject_ptr.h"
#include "gtk/page/frame_rules.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

struct FilterUnref {
  void operator()(WebKitUserContentFilter* filter) const {
    webkit_user_content_filter_unref(filter);
  }
};
using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

struct CancellableDeleter {
  void operator()(GCancellable* cancellable) const {
    // Cancelling comes before dropping the reference, so a load or save still running is told to
    // stop.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
};

}  // namespace

struct FrameFilter::State {
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitUserContentFilterStore> store;
  std::unique_ptr<GCancellable, CancellableDeleter> cancellable;
  std::string identifier;
  GBytesPtr rules;
  FrameRule rule = FrameRule::missing;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void in_force(WebKitUserContentFilter* filter, const char* how) {
    // The filter is added before rule changes, so rule() does not report in_force for a filter the
    // manager lacks.
    webkit_user_content_manager_add_filter(content.get(), filter);
    rule = FrameRule::in_force;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    log::debug(std::string("frame rule ") + how + " in " + std::to_string(took.count()) + " us");
  }
};

namespace {

using Callback = std::weak_ptr<FrameFilter::State>;

// Passes a heap-allocated weak pointer through the callback's gpointer; the callback must take it
// back exactly once, or it leaks.
[[nodiscard]] gpointer hold(const std::shared_ptr<FrameFilter::State>& state) {
  return std::make_unique<Callback>(state).release();
}

void compiled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Callback> weak(static_cast<Callback*>(data));
  GError* raw = nullptr;
  FilterPtr filter(webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &raw));
  GErrorPtr error(raw);
  // Locked only after the finish call, so the result and error are collected and freed even when
  // State is gone.
  auto state = weak->lock();
  if (!state) return;
  if (!filter) {
    // Fails closed: the rule stays missing, and what relies on it is cancelled.
    log::debug(std::string("frame rule not compiled: ") + (error ? error->message : "no reason"));
    return;
  }
  state->in_force(filter.get(), "compiled");
}

void loaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Callback> weak(static_cast<Callback*>(data));
  GError* raw = nullptr;
  FilterPtr filter(webkit_user_content_filter_store_load_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &raw));
  GErrorPtr error(raw);
  auto state = weak->lock();
  if (!state) return;
  if (filter) {
    state->in_force(filter.get(), "loaded");
    return;
  }
  // Not stored yet (a first start, or other sources): compile it, and keep it for next time.
  webkit_user_content_filter_store_save(state->store.get(), state->identifier.c_str(),
                                        state->rules.get(), state->cancellable.get(), &compiled,
                                        hold(state));
}

}  // namespace

FrameFilter::FrameFilter(WebKitUserContentManager* content, const std::vector<FrameSource>& sources,
                         const std::string& store_folder)
    : state_(std::make_shared<State>()) {
  const std::string json = frame_rules_json(sources);
  state_->content = retain(content);
  // The name is derived from the rules, so changed sources look up a different entry instead of
  // loading the old filter.
  state_->identifier = frame_rules_identifier(json);
  // g_bytes_new copies the text, so the rules outlive the local string until loaded() may need
  // them.
  state_->rules.reset(g_bytes_new(json.data(), json.size()));
  state_->cancellable.reset(g_cancellable_new());
  // Only the user's: what keeps frames in bounds is not for another user to replace.
  if (g_mkdir_with_parents(store_folder.c_str(), 0700) != 0)
    log::debug("frame rule store folder not made; WebKit tries itself");
  state_->store = adopt(webkit_user_content_filter_store_new(store_folder.c_str()));
  // Started last, because loaded() uses the fields set above.
  webkit_user_content_filter_store_load(state_->store.get(), state_->identifier.c_str(),
                                        state_->cancellable.get(), &loaded, hold(state_));
}

// Drops the lasting strong reference to State, which cancels pending work.
FrameFilter::~FrameFilter() = default;

FrameRule FrameFilter::rule() const {
  return state_->rule;
}

}  // namespace shell::gtk

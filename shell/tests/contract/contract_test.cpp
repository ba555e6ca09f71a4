// The rules every platform keeps for the core, run against each platform alike: requests carried
// out in the order they were made; focus only for a window on screen; restore, then focus; an
// activation token used once, by the next window creation or focus; a window closed by its own
// hook. The program's other threads make their requests from a worker here, while the loop runs
// on the main thread, as in the program.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "desktop.h"
#include "shell/app.h"
#include "url/url.h"

namespace shell::contract {
namespace {

using namespace std::chrono_literals;

// A positive outcome is waited for this long: the window manager and WebKit start slowly on a
// busy machine. Nothing is asserted about how long it took.
constexpr auto kPatience = 90s;

[[nodiscard]] url::Url parse(std::string_view text) {
  return url::basic_url_parse(text).value();
}

[[nodiscard]] WindowOptions window_options(const std::string& label) {
  WindowOptions options;
  options.label = label;
  options.title = label;  // how the desktop finds it
  options.start_url = parse("app://localhost/");
  options.inner_size = {400, 300};
  return options;
}

// The worker's view of the running application.
class Session {
 public:
  Session(App app, Desktop& desktop) : app_(std::move(app)), desktop_(desktop) {}

  [[nodiscard]] App& app() { return app_; }
  [[nodiscard]] Window window(const std::string& label) const {
    return Window(app_.runtime(), label);
  }

  // Runs `work` on the main thread and waits for its result.
  template <class Work>
  auto on_main(Work work) -> std::invoke_result_t<Work> {
    using Value = std::invoke_result_t<Work>;
    auto done = std::make_shared<std::promise<Value>>();
    std::future<Value> result = done->get_future();
    auto posted = app_.run_on_main([done, work = std::move(work)]() mutable {
      if constexpr (std::is_void_v<Value>) {
        work();
        done->set_value();
      } else {
        done->set_value(work());
      }
    });
    if (!posted) {
      ADD_FAILURE() << "the loop took no request: " << posted.error().message;
      if constexpr (std::is_void_v<Value>)
        return;
      else
        return Value{};
    }
    return result.get();
  }

  [[nodiscard]] bool create(WindowOptions options) {
    return on_main([this, options = std::move(options)] {
      auto made = app_.create_window(options);
      if (!made) ADD_FAILURE() << made.error().message;
      return bool(made);
    });
  }
  // Creates `label` and waits until it is on screen.
  [[nodiscard]] bool open(const std::string& label) {
    return create(window_options(label)) && wait_for(label, "on screen", [](const WindowLook& w) {
             return w.exists && w.visible && !w.minimized;
           });
  }

  // The window as the desktop shows it, once the platform and the desktop agree.
  [[nodiscard]] WindowLook look(const std::string& label) {
    WindowLook seen;
    (void)wait_for(label, "the platform and the desktop to agree", [&](const WindowLook& w) {
      seen = w;
      return w.settled;
    });
    return seen;
  }

  [[nodiscard]] bool wait_for(const std::string& label, const std::string& what,
                              const std::function<bool(const WindowLook&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const WindowLook seen = on_main([this, label] { return desktop_.look(label); });
      if (condition(seen)) return true;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << label << ": never " << what;
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Returns once the desktop has acted on everything asked of it so far, through `label`.
  void round_trip(const std::string& label) {
    auto check = on_main([this, label] { return desktop_.round_trip(label); });
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!on_main([&] { return check(); })) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the desktop never answered through " << label;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  void minimize(const std::string& label) {
    on_main([this, label] { desktop_.minimize(label); });
    (void)wait_for(label, "minimised",
                   [](const WindowLook& w) { return w.minimized && w.settled; });
  }
  void hide(const std::string& label) {
    on_main([this, label] { desktop_.hide(label); });
    (void)wait_for(label, "hidden", [](const WindowLook& w) { return !w.visible; });
  }
  // Focuses `label` and waits until it is the active window.
  [[nodiscard]] bool bring_forward(const std::string& label) {
    EXPECT_TRUE(window(label).focus());
    return wait_for(label, "active", [](const WindowLook& w) { return w.focused; });
  }

 private:
  App app_;
  Desktop& desktop_;
};

class PlatformContract : public ::testing::TestWithParam<const PlatformKind*> {
 protected:
  // Builds the application on the platform, runs its loop on this thread and `play` on a
  // worker; the loop ends when `play` returns (or its windows are gone). The loop's status.
  int run(const std::function<void(Session&)>& play) {
    Subject subject = GetParam()->make();
    Builder builder;
    Context context;
    context.identity.product_name = "Contract";
    context.identity.identifier = "com.example.contract";
    auto built = builder.build(std::move(context), std::move(subject.platform));
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return -1;
    }
    Application application = std::move(built).value();
    App app = application.handle();
    std::thread worker([&] {
      Session session(app, *subject.desktop);
      play(session);
      app.exit(0);  // unless the loop has ended already
    });
    const int status = application.run();
    worker.join();
    return status;
  }
};

TEST_P(PlatformContract, RequestsFromAnotherThreadAreCarriedOutInTheirOrder) {
  run([](Session& s) {
    ASSERT_TRUE(s.open("main"));
    ASSERT_TRUE(s.open("other"));
    ASSERT_TRUE(s.bring_forward("main"));
    // Made one after another without waiting; each depends on the ones before it.
    std::vector<int> carried_out;
    auto mark = [&](int step) {
      EXPECT_TRUE(s.app().run_on_main([&carried_out, step] { carried_out.push_back(step); }));
    };
    mark(1);
    ASSERT_TRUE(s.app().set_activation_token("order-first"));
    ASSERT_TRUE(s.window("other").focus());
    mark(2);
    ASSERT_TRUE(s.app().set_activation_token("order-second"));
    ASSERT_TRUE(s.window("main").focus());
    mark(3);
    EXPECT_TRUE(s.wait_for("main", "active", [](const WindowLook& w) { return w.focused; }));
    EXPECT_EQ(s.look("other").token, "order-first");
    EXPECT_EQ(s.look("main").token, "order-second");

    ASSERT_TRUE(s.window("other").close());
    ASSERT_TRUE(s.window("other").focus());  // gone by then: nothing
    mark(4);
    EXPECT_TRUE(s.wait_for("other", "closed", [](const WindowLook& w) { return !w.exists; }));
    EXPECT_EQ(s.on_main([&] { return carried_out; }), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(s.app().window("other"));
  });
}

// Where the window is when a focus comes, with a launch's token.
enum class Placement { on_screen, minimized, hidden };

TEST_P(PlatformContract, FocusComesOnlyToAWindowOnScreenAndUsesTheToken) {
  const struct Case {
    Placement placement;
    const char* label;
  } cases[] = {{Placement::on_screen, "on-screen"},
               {Placement::minimized, "minimised"},
               {Placement::hidden, "hidden"}};
  run([&](Session& s) {
    ASSERT_TRUE(s.open("other"));
    for (const Case& c : cases) {
      ASSERT_TRUE(s.open(c.label));
      if (c.placement == Placement::minimized) s.minimize(c.label);
      if (c.placement == Placement::hidden) s.hide(c.label);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      ASSERT_TRUE(s.bring_forward("other"));
      const std::string token = std::string("focus-") + c.label;
      ASSERT_TRUE(s.app().set_activation_token(token));
      ASSERT_TRUE(s.window(c.label).focus());
      const bool on_screen = c.placement == Placement::on_screen;
      if (on_screen)
        EXPECT_TRUE(s.wait_for(c.label, "active", [](const WindowLook& w) { return w.focused; }));
      else
        s.round_trip("other");

      const WindowLook seen = s.look(c.label);
      EXPECT_EQ(seen.focused, on_screen);
      EXPECT_EQ(seen.minimized, c.placement == Placement::minimized);
      EXPECT_EQ(seen.visible, c.placement != Placement::hidden);
      EXPECT_EQ(seen.token == token, on_screen);
      EXPECT_EQ(s.look("other").focused, !on_screen);

      // The token went with that request, carried out or not: the next focus has none. (Looked
      // at after the request, which is carried out before the look, in order.)
      ASSERT_TRUE(s.window("other").focus());
      EXPECT_NE(s.look("other").token, token);
    }
  });
}

TEST_P(PlatformContract, RestoreThenFocusBringsAMinimisedWindowBack) {
  run([](Session& s) {
    ASSERT_TRUE(s.open("main"));
    ASSERT_TRUE(s.open("other"));
    ASSERT_TRUE(s.bring_forward("main"));
    // Restoring a window on screen changes nothing.
    ASSERT_TRUE(s.window("main").restore());
    s.round_trip("main");
    EXPECT_TRUE(s.look("main").focused);
    EXPECT_FALSE(s.look("main").minimized);
    // Restore alone brings a minimised window back.
    s.minimize("main");
    ASSERT_TRUE(s.window("main").restore());
    EXPECT_TRUE(s.wait_for("main", "restored", [](const WindowLook& w) { return !w.minimized; }));

    ASSERT_TRUE(s.bring_forward("other"));
    s.minimize("main");
    ASSERT_TRUE(s.app().set_activation_token("unused-by-a-minimised-window"));
    ASSERT_TRUE(s.window("main").focus());
    ASSERT_TRUE(s.window("main").restore());
    ASSERT_TRUE(s.window("main").focus());
    ASSERT_TRUE(s.wait_for("main", "restored and active",
                           [](const WindowLook& w) { return !w.minimized && w.focused; }));
    EXPECT_NE(s.look("main").token, "unused-by-a-minimised-window");

    // Asked one right after the other, as a finished sign-in does: the focus comes with the
    // token, though the window manager may not have said yet that the window is back.
    ASSERT_TRUE(s.bring_forward("other"));
    s.minimize("main");
    ASSERT_TRUE(s.app().set_activation_token("with-the-restore"));
    ASSERT_TRUE(s.window("main").restore());
    ASSERT_TRUE(s.window("main").focus());
    ASSERT_TRUE(s.wait_for("main", "restored and active",
                           [](const WindowLook& w) { return !w.minimized && w.focused; }));
    EXPECT_EQ(s.look("main").token, "with-the-restore");

    // A hidden window stays hidden, minimised or not: restore is for minimised ones.
    ASSERT_TRUE(s.open("hidden-minimised"));
    s.minimize("hidden-minimised");
    ASSERT_TRUE(s.bring_forward("main"));
    for (const char* label : {"other", "hidden-minimised"}) {
      SCOPED_TRACE(label);
      s.hide(label);
      ASSERT_TRUE(s.window(label).restore());
      ASSERT_TRUE(s.window(label).focus());
      s.round_trip("main");
      EXPECT_FALSE(s.look(label).visible);
      EXPECT_TRUE(s.look("main").focused);
    }
  });
}

TEST_P(PlatformContract, ATokenGoesWithTheNextCreationOrFocusOnce) {
  run([](Session& s) {
    ASSERT_TRUE(s.open("main"));
    // The next window's creation takes it.
    ASSERT_TRUE(s.app().set_activation_token("for-the-new-window"));
    ASSERT_TRUE(s.open("second"));
    EXPECT_TRUE(s.wait_for("second", "shown with its token", [](const WindowLook& w) {
      return w.token == std::optional<std::string>("for-the-new-window");
    }));
    ASSERT_TRUE(s.bring_forward("main"));
    EXPECT_NE(s.look("main").token, "for-the-new-window");

    // A focus takes it; the focus after that has none.
    ASSERT_TRUE(s.app().set_activation_token("for-one-focus"));
    ASSERT_TRUE(s.bring_forward("second"));
    EXPECT_EQ(s.look("second").token, "for-one-focus");
    ASSERT_TRUE(s.bring_forward("main"));
    EXPECT_NE(s.look("main").token, "for-one-focus");

    // Dropped before any focus came: none either.
    ASSERT_TRUE(s.app().set_activation_token("dropped"));
    ASSERT_TRUE(s.app().set_activation_token(std::nullopt));
    ASSERT_TRUE(s.bring_forward("second"));
    EXPECT_NE(s.look("second").token, "dropped");

    // Replaced: the later one goes.
    ASSERT_TRUE(s.app().set_activation_token("earlier"));
    ASSERT_TRUE(s.app().set_activation_token("later"));
    ASSERT_TRUE(s.bring_forward("main"));
    EXPECT_EQ(s.look("main").token, "later");
  });
}

TEST_P(PlatformContract, AWindowClosedByItsOwnHookGoesAndTheRestCarryOn) {
  // What the hook saw after closing its window: its own captures must still be there.
  auto after_close = std::make_shared<std::vector<std::string>>();
  std::weak_ptr<detail::Runtime> runtime;
  const int status = run([&](Session& s) {
    runtime = s.app().runtime();
    ASSERT_TRUE(s.open("main"));
    WindowOptions options = window_options("other");
    options.on_navigation = [&runtime, after_close, note = std::string("the hook's own state")](
                                const NavigationRequest& request) {
      if (request.target.pathname() != "/close-me") return NavigationVerdict::go_ahead;
      if (auto alive = runtime.lock()) {
        EXPECT_TRUE(Window(alive, "other").close());
      }
      after_close->push_back(note);
      return NavigationVerdict::go_ahead;
    };
    ASSERT_TRUE(s.create(std::move(options)));
    ASSERT_TRUE(s.wait_for("other", "on screen", [](const WindowLook& w) { return w.visible; }));
    ASSERT_TRUE(s.app().web_view("other")->navigate(parse("app://localhost/close-me")));
    EXPECT_TRUE(s.wait_for("other", "closed", [](const WindowLook& w) { return !w.exists; }));
    EXPECT_EQ(s.on_main([&] { return *after_close; }),
              std::vector<std::string>{"the hook's own state"});
    EXPECT_FALSE(s.app().window("other"));
    EXPECT_FALSE(s.app().web_view("other"));

    // The loop goes on for the window that is left, and ends with it.
    EXPECT_TRUE(s.bring_forward("main"));
    EXPECT_TRUE(s.window("main").close());
    // Its going ends the loop by itself: requests are refused from then on.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (s.app().run_on_main([] {}) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(s.app().run_on_main([] {})) << "the loop went on without a window";
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, PlatformContract,
                         ::testing::Values(&recording_platform, &gtk_platform),
                         [](const ::testing::TestParamInfo<const PlatformKind*>& kind) {
                           return std::string(kind.param->name);
                         });

}  // namespace
}  // namespace shell::contract

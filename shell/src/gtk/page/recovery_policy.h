#pragma once
// What the window does when a page cannot be shown: which load errors it explains, what it
// says, when it tries again, and when a crashing engine is given up on. No display needed.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::gtk {

// Why the window shows its own page in place of the one it was asked for.
enum class Failure {
  none,            // not a failure to explain: cancelled, replaced, or turned into a download
  offline,         // no network at all
  host_not_found,  // the name did not resolve
  unreachable,     // refused, reset, or no route to the server
  timed_out,       // the server accepted but never answered
  insecure,        // the secure connection could not be established or trusted
  page_crashed,    // the page's process kept ending
  failed,          // anything else
};

// GError domains and codes as GIO and WebKit name them; the GTK side checks that they match.
namespace error_domain {
inline constexpr std::string_view io = "g-io-error-quark";
inline constexpr std::string_view resolver = "g-resolver-error-quark";
inline constexpr std::string_view tls = "g-tls-error-quark";
inline constexpr std::string_view webkit_network = "WebKitNetworkError";
inline constexpr std::string_view webkit_policy = "WebKitPolicyError";
// WebKit's own, for errors it has no public code for.
inline constexpr std::string_view webkit_internal = "WebKitErrorDomain";
}  // namespace error_domain
namespace io_error {
inline constexpr int cancelled = 19, timed_out = 24, host_not_found = 28, host_unreachable = 37,
                     network_unreachable = 38, connection_refused = 39, proxy_failed = 40,
                     broken_pipe = 44, not_connected = 45;
}
namespace webkit_network_error {
inline constexpr int transport = 300, cancelled = 302;
}
namespace webkit_internal_error {
inline constexpr int internal = 300;  // what a load gets when the network process ends under it
}

// The failure a main-frame load error stands for.
[[nodiscard]] Failure classify_load_error(std::string_view domain, int code);

// Whether the window keeps trying by itself: only where the cause may go away on its own.
[[nodiscard]] bool retries_by_itself(Failure failure);

// What is wrong with a server's certificate, as far as the page says.
enum class CertificateProblem { untrusted, wrong_host, not_yet_valid, expired, revoked, other };

struct PageText {
  std::string title;    // the document's title
  std::string heading;  // one plain sentence
  std::string detail;   // the technical reason, in small print
  std::string note;     // what happens next; may be empty
};

// `host` is the failed page's host (may be empty); `technical` is the engine's own words.
[[nodiscard]] PageText describe(Failure failure, std::string_view product, std::string_view host,
                                std::string_view technical);
[[nodiscard]] std::string certificate_reason(CertificateProblem problem);

// The page: `page_template` with {{title}}, {{heading}}, {{detail}}, {{note}}, {{retry}} (the
// failed URL, the "Try again" link's target) and {{next_try}} filled in, each escaped for HTML.
[[nodiscard]] std::string render_page(std::string_view page_template, const PageText& text,
                                      std::string_view retry_url, std::string_view next_try = {});

// When the next automatic try comes, as the page says it: "Trying again in 40 seconds".
[[nodiscard]] std::string next_try_text(std::chrono::seconds wait);

// Waits between automatic retries: 2, 4, 8 ... seconds, then 60 s each.
class RetrySchedule {
 public:
  [[nodiscard]] std::chrono::seconds next();
  void reset() { attempts_ = 0; }

 private:
  int attempts_ = 0;
};

// The page the window could not show, while its own page stands in for it, and when to try it
// again: the waits grow with each failure in a row and start over once a page shows.
class FailedPage {
 public:
  // Loading `uri` failed as `failure`: the wait before trying it again by itself, or nothing
  // where the window does not.
  [[nodiscard]] std::optional<std::chrono::seconds> failed(Failure failure, std::string uri);
  // A page of its own has shown: nothing stands failed any more.
  void page_shown();
  // Empty while no page stands failed.
  [[nodiscard]] const std::string& uri() const { return uri_; }
  [[nodiscard]] Failure failure() const { return failure_; }

 private:
  std::string uri_;
  Failure failure_ = Failure::none;
  RetrySchedule schedule_;
};

// The page's process ended: reload, or give up after `limit` ends within `window`.
enum class CrashResponse { reload, give_up };
class CrashWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CrashWindow(int limit = 3, Clock::duration window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}
  [[nodiscard]] CrashResponse record(Clock::time_point now);

 private:
  int limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> ends_;
};

}  // namespace shell::gtk

/*
 * Decides, without touching a window, what follows a failed load or a crashed page.
 * classify_load_error reduces an error to a Failure, which selects both the wording in describe
 * and, through FailedPage, whether and when to retry; render_page then puts the wording into the
 * HTML template. FailedPage and CrashWindow carry state between calls: the first needs
 * page_shown() after a success so that its waits start over, the second needs the time of each
 * crash in order.
 */
#include "gtk/page/recovery_policy.h"
#include "gtk/markup.h"

#include <algorithm>
#include <utility>

namespace shell::gtk {

// The domain is compared first because codes repeat between domains: 300 is a transport error in
// WebKit's network domain and an internal one in WebKitErrorDomain.
Failure classify_load_error(std::string_view domain, int code) {
  if (domain == error_domain::io) {
    switch (code) {
      case io_error::cancelled:
        return Failure::none;
      case io_error::timed_out:
        return Failure::timed_out;
      case io_error::host_not_found:
        return Failure::host_not_found;
      case io_error::network_unreachable:
        return Failure::offline;
      case io_error::host_unreachable:
      case io_error::connection_refused:
      case io_error::proxy_failed:
      case io_error::broken_pipe:
      case io_error::not_connected:
        return Failure::unreachable;
      default:
        return Failure::failed;
    }
  }
  if (domain == error_domain::resolver) return Failure::host_not_found;
  if (domain == error_domain::tls) return Failure::insecure;
  if (domain == error_domain::webkit_network) {
    if (code == webkit_network_error::cancelled) return Failure::none;
    return code == webkit_network_error::transport ? Failure::unreachable : Failure::failed;
  }
  // Interrupted by the navigation policy, or a response that became a download: no failure.
  if (domain == error_domain::webkit_policy) return Failure::none;
  // Here 300 gives unreachable, anything lower gives none and 301 or higher gives failed.
  if (domain == error_domain::webkit_internal) {
    // The network process ended under the load; WebKit starts another for the next one.
    if (code == webkit_internal_error::internal) return Failure::unreachable;
    // Below that, the policy codes again (interrupted, blocked).
    return code < webkit_internal_error::internal ? Failure::none : Failure::failed;
  }
  return Failure::failed;
}

// A new Failure value lands in the default and is not retried until it is listed here.
bool retries_by_itself(Failure failure) {
  switch (failure) {
    case Failure::offline:
    case Failure::host_not_found:
    case Failure::unreachable:
    case Failure::timed_out:
      return true;
    default:
      return false;
  }
}

PageText describe(Failure failure, std::string_view product, std::string_view host_name,
                  std::string_view technical) {
  const std::string name(product);
  const std::string host = host_name.empty() ? std::string("the server") : std::string(host_name);
  const std::string keeps_trying = name + " will try again automatically.";
  PageText text;
  // Stored before the switch because each case builds a whole new PageText from text.detail and
  // then assigns it over text.
  text.detail = std::string(technical);
  switch (failure) {
    case Failure::offline:
      text = {"You're offline", "You're not connected to the internet.", text.detail,
              name + " will load the page as soon as you're back online."};
      break;
    case Failure::host_not_found:
      text = {"Server not found", name + " can't find " + host + ".", text.detail, keeps_trying};
      break;
    case Failure::unreachable:
      text = {"Can't connect", name + " can't connect to " + host + " right now.", text.detail,
              keeps_trying};
      break;
    case Failure::timed_out:
      text = {"Not responding",
              (host_name.empty() ? std::string("The server") : host) +
                  " is taking too long to respond.",
              text.detail, keeps_trying};
      break;
    case Failure::insecure:
      text = {"Connection not secure", name + " can't connect securely to " + host + ".",
              text.detail, "To protect your information, " + name + " won't open this page."};
      break;
    case Failure::page_crashed:
      text = {"Page stopped working", "This page stopped working.", text.detail,
              "It closed unexpectedly several times in a row."};
      break;
    case Failure::none:
    case Failure::failed:
      text = {"Can't open page", name + " can't open this page.", text.detail, ""};
      break;
  }
  return text;
}

std::string certificate_reason(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::untrusted:
      return "The certificate is not issued by a trusted authority (it may be self-signed).";
    case CertificateProblem::wrong_host:
      return "The certificate belongs to a different host.";
    case CertificateProblem::not_yet_valid:
      return "The certificate is not valid yet.";
    case CertificateProblem::expired:
      return "The certificate has expired.";
    case CertificateProblem::revoked:
      return "The certificate has been revoked.";
    case CertificateProblem::other:
      break;
  }
  // Reached by other, and by a value outside the enum.
  return "The certificate could not be verified.";
}

std::string render_page(std::string_view page_template, const PageText& text,
                        std::string_view retry_url, std::string_view next_try) {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"{{title}}", text.title}, {"{{heading}}", text.heading}, {"{{detail}}", text.detail},
      {"{{note}}", text.note},   {"{{retry}}", retry_url},      {"{{next_try}}", next_try},
  };
  std::string out;
  out.reserve(page_template.size() + 512);
  std::size_t at = 0;
  // A single pass over the template: inserted text goes straight to the output and is not searched
  // again, so a page title that contains {{retry}} stays as literal text.
  while (at < page_template.size()) {
    const std::size_t open = page_template.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(page_template.substr(at, open - at));
    const auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) {
      return page_template.substr(open, f.first.size()) == f.first;
    });
    // Unknown braces are copied as they are and the search resumes just behind them, so {{x}}
    // comes out unchanged.
    if (field == std::end(fields)) {
      out += "{{";
      at = open + 2;
      continue;
    }
    append_markup_escaped(out, field->second);
    at = open + field->first.size();
  }
  out.append(page_template.substr(std::min(at, page_template.size())));
  return out;
}

std::string next_try_text(std::chrono::seconds wait) {
  // A wait that is already over counts as zero instead of showing a negative number.
  const long long seconds = std::max<long long>(0, wait.count());
  if (seconds == 0) return "Trying again now.";
  if (seconds == 1) return "Trying again in 1 second.";
  return "Trying again in " + std::to_string(seconds) + " seconds.";
}

std::chrono::seconds RetrySchedule::next() {
  constexpr int cap = 60;
  const int shift = std::min(attempts_, 5);  // 2^6 would pass the cap
  ++attempts_;
  // Attempts 0 to 4 give 2, 4, 8, 16 and 32 seconds; attempt 5 gives 64, which the cap lowers to
  // 60. Holding the shift at 5 keeps later attempts there without overflowing the shift.
  return std::chrono::seconds(std::min(cap, 2 << shift));
}

std::optional<std::chrono::seconds> FailedPage::failed(Failure failure, std::string uri) {
  uri_ = std::move(uri);
  failure_ = failure;
  // A failure that is not retried leaves the schedule where it was, so it does not lengthen a
  // later wait.
  if (!retries_by_itself(failure)) return std::nullopt;
  return schedule_.next();
}

void FailedPage::page_shown() {
  uri_.clear();
  failure_ = Failure::none;
  schedule_.reset();
}

CrashResponse CrashWindow::record(Clock::time_point now) {
  // An end exactly one window old no longer counts. With the defaults, ends at 0, 20 and 40
  // seconds give up on the third; at 0, 30 and 60 the first has dropped out, two remain and the
  // page reloads.
  while (!ends_.empty() && now - ends_.front() >= window_)
    ends_.pop_front();
  // The new end is counted before the comparison, so a limit of 1 gives up at once. Nothing is
  // cleared on giving up: another end soon after gives up again.
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) >= limit_ ? CrashResponse::give_up : CrashResponse::reload;
}

}  // namespace shell::gtk

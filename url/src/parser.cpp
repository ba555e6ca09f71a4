// The basic URL parser and the URL serializer.
//
// The parser walks the UTF-8 bytes of the input rather than decoded code points: every byte
// the state machine compares against is ASCII, UTF-8 never uses ASCII bytes inside a
// multi-byte sequence, and percent-encoding a code point is percent-encoding its UTF-8 bytes.
// Input that is not well-formed UTF-8 is first decoded with U+FFFD for each bad sequence.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "detail.h"
#include "url/url.h"

namespace url {
namespace {

using detail::is_ascii_alpha;
using detail::is_ascii_alphanumeric;
using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// A value outside 0 to 255, so a byte read from the input can't be mistaken for the end. This is
// why the state machine holds its current byte in an int.
constexpr int eof = -1;

bool is_c0_control_or_space(unsigned char c) {
  return c <= 0x20;
}
bool is_tab_or_newline(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The steps before the state machine, in the Standard's order: the bytes are decoded as UTF-8
// with replacement (the input is a string of scalar values), then leading and trailing C0 controls
// and spaces are trimmed (when the parser is not given a URL), then tabs and newlines are removed.
// Decoding comes first so that bytes of two broken sequences never join across a removed tab.
// Returns a view of the input itself when nothing needs to change.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
  bool has_non_ascii = false;
  bool has_tab_or_newline = false;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    has_non_ascii |= c >= 0x80;
    has_tab_or_newline |= is_tab_or_newline(c);
  }
  // Pure ASCII is already well-formed UTF-8, so the validity check runs only when a byte of 0x80
  // or above was seen.
  if (has_non_ascii && !base::utf8::is_valid(input)) {
    storage.clear();
    base::utf8::append_replacing_invalid(input, storage);
    input = storage;
  }
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
      input.remove_suffix(1);
    }
  }
  // Decoding neither adds nor removes an ASCII byte, so the scan above still holds.
  if (!has_tab_or_newline) return input;
  // `input` may by now be a view of `storage`, so the filtered bytes go to a separate string.
  // Writing to `storage` directly would overwrite the bytes being read.
  std::string stripped;
  stripped.reserve(input.size());
  std::copy_if(input.begin(), input.end(), std::back_inserter(stripped),
               [](char ch) { return !is_tab_or_newline(static_cast<unsigned char>(ch)); });
  storage = std::move(stripped);
  return storage;
}

// A Windows drive letter: an ASCII alpha followed by ":" or "|" ("normalized": only ":").
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// The letter pair counts only when it is a whole segment: "C:" and "C|/x" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is lowered, so the second argument must already be in lower case or nothing with
// letters will match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Index 0 of the path variant is the segment list and index 1 is the opaque string. std::get
// throws if the path is opaque, so this may be called only for a URL that has a segment list.
std::vector<std::string>& segments(Url& url) {
  return std::get<0>(url.path);
}

// Shorten a URL's path.
void shorten_path(Url& url) {
  auto& path = segments(url);
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// A host that is absent and a host of kind empty are different things, and only the second one
// passes here.
bool is_empty_host(const std::optional<Host>& host) {
  return host && host->kind == Host::Kind::empty;
}

enum class Status { ok, failure };

// Holds the state for one run over one input and writes its results straight into the caller's
// Url. Make a new instance for each parse, because the pointer, the buffer and the flags are not
// reset by run().
class BasicUrlParser {
 public:
  BasicUrlParser(std::string_view input, const Url* base, Url& url,
                 std::optional<State> state_override)
      : input_(input),
        base_(base),
        url_(url),
        state_override_(state_override),
        state_(state_override.value_or(State::scheme_start)),
        special_(url.is_special()) {}

  Status run();
  // Returned by mutable reference so that the caller can move the text out after a failed run.
  std::string& failure_reason() { return failure_reason_; }

 private:
  Status failure(const char* reason) {
    failure_reason_ = reason;
    return Status::failure;
  }
  // Looks at the byte after the pointer, not the one at it, and is false when there is no such
  // byte.
  bool remaining_starts_with(char c) const {
    return pointer_ + 1 < size() && at(pointer_ + 1) == c;
  }
  // Signed, so that comparing it with a pointer of -1 works. Against an unsigned size, -1 would
  // become a huge number and end the loop at once.
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // The pointer runs from -1 (the Standard's "decrease by one" before the first code point) to
  // the end: positions are signed, and become indexes only here.
  char at(std::ptrdiff_t i) const { return input_[static_cast<std::size_t>(i)]; }
  // The range is half-open: `from` is included and `to` is not.
  std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const {
    return input_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  // Gives an empty view when the pointer is at the end. The pointer must not be -1 here, since
  // substr throws for a position beyond the size.
  std::string_view from_pointer() const {
    return input_.substr(static_cast<std::size_t>(pointer_));
  }
  // Every scheme change in the parser goes through here, because `special_` decides whether "\"
  // acts as a slash and how the host is parsed.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  // The index of the first byte after the pointer for which `stop` holds, or the end: the
  // code point at the pointer is taken in any case.
  template <class Stop>
  std::ptrdiff_t find_from_pointer(Stop stop) const {
    std::ptrdiff_t end = pointer_ + 1;
    while (end < size() && !stop(static_cast<unsigned char>(at(end))))
      ++end;
    return end;
  }
  // Host parsing, opaque unless the URL is special; on failure keeps the host parser's reason.
  std::optional<Host> parse_host(std::string_view buffer) {
    auto host = host_parse(buffer, special_ ? IsOpaque::no : IsOpaque::yes);
    if (!host) {
      failure_reason_ = host.error().reason;
      return std::nullopt;
    }
    return std::move(*host);
  }

  std::string_view input_;
  // Null when there is no base. The relative states dereference it without a check, so the
  // transitions into them from the scheme and no-scheme states test it first.
  const Url* base_;
  Url& url_;
  std::optional<State> state_override_;
  State state_;
  // Reused in turn for the scheme, credentials, host, port, path segment and query. A state must
  // empty it before moving on unless the next state is meant to go on with the contents.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // While set, ":" belongs to the host, so "[::1]:80" is split at the last colon and not at the
  // first.
  bool inside_brackets_ = false;
  // Set by the first ":" of the credentials and kept across a later "@", so everything after that
  // colon goes to the password.
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
  std::string failure_reason_;
  bool special_;  // url_.is_special(), kept in step with every change of the scheme
};

Status BasicUrlParser::run() {
  const bool has_override = state_override_.has_value();
  for (;; ++pointer_) {
    const int c = pointer_ < size() ? static_cast<unsigned char>(at(pointer_)) : eof;
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(detail::ascii_lower(static_cast<char>(c)));
          state_ = State::scheme;
        } else if (!has_override) {
          state_ = State::no_scheme;
          --pointer_;
        } else {
          return failure("");  // only with a state override
        }
        break;

      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(detail::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // With an override, the three early returns report ok but leave the URL as it was: a
          // scheme can't switch between special and not special, a URL with credentials or a port
          // can't become "file", and a file URL with an empty host can't leave "file".
          if (has_override) {
            const bool buffer_special = is_special_scheme(buffer_);
            if (special_ != buffer_special) return Status::ok;
            if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return Status::ok;
            if (url_.scheme == "file" && is_empty_host(url_.host)) return Status::ok;
          }
          set_scheme(std::move(buffer_));
          // A moved-from string has unspecified contents, so it is cleared before being used
          // again.
          buffer_.clear();
          if (has_override) {
            // A port that was explicit under the old scheme may be the default of the new one.
            // Port 443 on an "http" URL is dropped when the scheme becomes "https".
            if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
            return Status::ok;
          }
          if (url_.scheme == "file") {
            // special-scheme-missing-following-solidus when "//" does not follow.
            state_ = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special_) {
            state_ = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            // Switches the variant to its string form, which the opaque path state relies on when
            // it calls std::get<1>.
            url_.path = std::string();
            state_ = State::opaque_path;
          }
        } else if (!has_override) {
          buffer_.clear();
          state_ = State::no_scheme;
          // What was read was not a scheme after all, so the whole input is read again. The loop's
          // increment turns -1 into 0.
          pointer_ = -1;
        } else {
          return failure("");  // only with a state override
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so only an input starting
        // with "#" can use it.
        if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
          return failure("missing-scheme-non-relative-URL");
        } else if (base_->has_opaque_path() && c == '#') {
          set_scheme(base_->scheme);
          url_.path = base_->path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --pointer_;
        } else {
          state_ = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme);
        if (c == '/') {
          state_ = State::relative_slash;
        } else if (special_ && c == '\\') {
          state_ = State::relative_slash;
        } else {
          // The base's fragment is not copied, so an empty input gives the base without its
          // fragment.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != eof) {
            // The base's query goes and its last segment is replaced: "d" against "/a/b?q"
            // shortens the path to "/a" and the path state then makes it "/a/d".
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          // A single slash keeps the base's authority. The path is not copied, so "/x" replaces
          // the base's whole path.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials and is put back in encoded
          // form. For "u@v@h" the username is first "u", then "%40v" is added to make "u%40v", and
          // the host is "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (const char code_point : buffer_) {
            if (code_point == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            std::string& target = password_token_seen_ ? url_.password : url_.username;
            const auto byte = static_cast<unsigned char>(code_point);
            if (detail::in_percent_encode_set(PercentEncodeSet::userinfo, byte)) {
              detail::append_percent_encoded_byte(byte, target);
            } else {
              target.push_back(code_point);
            }
          }
          buffer_.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return failure("host-missing");
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          // This code point and the ones up to the next "@" or end of the authority.
          const auto end = find_from_pointer([&](unsigned char b) {
            return b == '@' || b == '/' || b == '?' || b == '#' || (special_ && b == '\\');
          });
          // Kept raw, because only a later "@" shows that these bytes are credentials and must be
          // encoded.
          buffer_.append(slice(pointer_, end));
          pointer_ = end - 1;
        }
        break;

      case State::host:
      case State::hostname:
        if (has_override && url_.scheme == "file") {
          --pointer_;
          state_ = State::file_host;
        } else if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return failure("host-missing");
          if (state_override_ == State::hostname) return failure("");
          auto host = parse_host(buffer_);
          if (!host) return Status::failure;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // The delimiter is left for the path start state, which needs to see whether it is a
          // slash, "?" or "#".
          --pointer_;
          if (special_ && buffer_.empty()) return failure("host-missing");
          // Credentials or a port can't stay on a URL whose host is emptied, so such an override
          // is refused before the host is changed.
          if (has_override && buffer_.empty() && (url_.includes_credentials() || url_.port)) {
            return failure("");
          }
          auto host = parse_host(buffer_);
          if (!host) return Status::failure;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
          if (has_override) return Status::ok;
        } else if (c == '[' || c == ']') {
          inside_brackets_ = c == '[';
          buffer_.push_back(static_cast<char>(c));
        } else {
          const auto end = find_from_pointer([&](unsigned char b) {
            return b == ':' || b == '[' || b == ']' || b == '/' || b == '?' || b == '#' ||
                   (special_ && b == '\\');
          });
          buffer_.append(slice(pointer_, end));
          pointer_ = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          // `has_override` alone also ends the number, so an override with "80abc" uses 80,
          // whereas in a full URL the "a" is a port-invalid failure.
          buffer_.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\') ||
                   has_override) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char digit : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checked after each digit, so the value never exceeds 655359 and can't overflow
              // however long the input is. Leading zeros are harmless: "0080" is 80.
              if (port > 65535) return failure("port-out-of-range");
            }
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
            if (has_override) return Status::ok;
          }
          if (has_override) return failure("");
          state_ = State::path_start;
          --pointer_;
        } else {
          return failure("port-invalid");
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host = Host{};
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c != eof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path(url_);
            } else {
              segments(url_).clear();
            }
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path()) {
              const auto& base_path = std::get<0>(base_->path);
              if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
                segments(url_).push_back(base_path[0]);
              }
            }
          }
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!has_override && is_windows_drive_letter(buffer_)) {
            // file-invalid-Windows-drive-letter-host: the buffer becomes the path's first
            // segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = Host{};
            if (has_override) return Status::ok;
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_);
            if (!host) return Status::failure;
            if (host->kind == Host::Kind::domain && host->name == "localhost") *host = Host{};
            url_.host = std::move(*host);
            if (has_override) return Status::ok;
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!has_override && c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (!has_override && c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c != eof) {
          state_ = State::path;
          // A leading slash is consumed here. If the path state read it, it would store an extra
          // empty segment.
          if (c != '/') --pointer_;
        } else if (has_override && !url_.host) {
          segments(url_).emplace_back();
        }
        break;

      case State::path:
        if (c == eof || c == '/' || (special_ && c == '\\') ||
            (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            // A dot segment that ends the path leaves a trailing slash: in "/a/b/.." the "b" is
            // removed and an empty segment added, giving "/a/". When a slash follows, the next
            // segment takes that place.
            if (!slash) segments(url_).emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) segments(url_).emplace_back();
          } else {
            auto& path = segments(url_);
            // Only the first segment of a file URL is treated as a drive, so "C|" deeper in the
            // path is not rewritten.
            if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query = std::string();
            state_ = State::query;
          }
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          // This code point and the ones up to the end of the segment, percent-encoded.
          const auto end = find_from_pointer([&](unsigned char b) {
            return b == '/' || (special_ && b == '\\') || (!has_override && (b == '?' || b == '#'));
          });
          // The buffer holds the encoded segment. An existing "%" is left alone, so a "%2e" in the
          // input still matches the dot segment tests when the segment ends.
          detail::append_percent_encoded(slice(pointer_, end), PercentEncodeSet::path, buffer_);
          pointer_ = end - 1;
        }
        break;

      case State::opaque_path: {
        auto& path = std::get<1>(url_.path);
        if (c == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c == ' ') {
          // A space before a query or fragment is encoded, so that it cannot end up trailing
          // once they are removed.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            path += "%20";
          } else {
            path.push_back(' ');
          }
        } else if (c != eof) {
          // The run stops at each space so that each one is tested on its own. "a:b  ?q" keeps its
          // first space and encodes the second, giving "a:b %20?q".
          const auto end =
              find_from_pointer([](unsigned char b) { return b == '?' || b == '#' || b == ' '; });
          detail::append_percent_encoded(slice(pointer_, end), PercentEncodeSet::c0_control, path);
          pointer_ = end - 1;
        }
        break;
      }

      case State::query:
        if ((!has_override && c == '#') || c == eof) {
          // The set for special URLs also encodes the apostrophe.
          const auto set = special_ ? PercentEncodeSet::special_query : PercentEncodeSet::query;
          if (!url_.query) url_.query = std::string();
          // The query is encoded in one go once its end is reached; until then the buffer holds
          // raw bytes.
          detail::append_percent_encoded(buffer_, set, *url_.query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else if (c != eof) {
          // With an override a "#" is data, so the rest of the input is taken and the "#" is
          // encoded.
          const auto end =
              has_override ? size() : find_from_pointer([](unsigned char b) { return b == '#'; });
          buffer_.append(slice(pointer_, end));
          pointer_ = end - 1;
        }
        break;

      case State::fragment:
        if (c != eof) {
          if (!url_.fragment) url_.fragment = std::string();
          // Nothing ends a fragment but the end of the input, so the whole rest is encoded at
          // once.
          detail::append_percent_encoded(from_pointer(), PercentEncodeSet::fragment,
                                         *url_.fragment);
          pointer_ = size() - 1;
        }
        break;
    }
    // Tested after the step and not before it, so the current state gets to handle the end of the
    // input. A state that decremented the pointer there gets one more pass, in its successor.
    if (pointer_ >= size()) break;
  }
  return Status::ok;
}

}  // namespace

// `base` may be null, and then an input without a scheme fails. The Url is built locally, so a
// failure leaves nothing half-parsed with the caller.
ParseResult<Url> basic_url_parse(std::string_view input, const Url* base) {
  std::string storage;
  const std::string_view prepared = prepare_input(input, true, storage);
  Url url;
  BasicUrlParser parser(prepared, base, url, std::nullopt);
  if (parser.run() == Status::failure) return Failure{std::move(parser.failure_reason())};
  return url;
}

// Changes `url` in place and does not roll back on failure: State::host with "h:" stores the host
// "h" and then fails on the missing port digits. There is no base, and the failure reason is not
// passed on.
OverrideResult basic_url_parse(std::string_view input, Url& url, State state_override) {
  std::string storage;
  // Spaces and control characters at the ends are not trimmed here, but tabs and newlines are
  // still removed.
  const std::string_view prepared = prepare_input(input, false, storage);
  BasicUrlParser parser(prepared, nullptr, url, state_override);
  return parser.run() == Status::ok ? OverrideResult::ok : OverrideResult::failure;
}

void detail::serialize_path(const Url& url, std::string& out) {
  if (url.has_opaque_path()) {
    out += std::get<1>(url.path);
    return;
  }
  // Each segment brings its own leading slash: no segments give "", one empty segment gives "/",
  // and "a" followed by an empty one gives "/a/".
  for (const auto& segment : std::get<0>(url.path)) {
    out.push_back('/');
    out += segment;
  }
}

std::string serialize(const Url& url, ExcludeFragment exclude) {
  std::string output;
  output.reserve(url.scheme.size() + 64);
  output += url.scheme;
  output.push_back(':');
  if (url.host) {
    output += "//";
    if (url.includes_credentials()) {
      output += url.username;
      // An empty password drops its colon, so "u:@h" is written as "u@h".
      if (!url.password.empty()) {
        output.push_back(':');
        output += url.password;
      }
      output.push_back('@');
    }
    output += serialize_host(*url.host);
    if (url.port) {
      output.push_back(':');
      output += std::to_string(*url.port);
    }
  }
  if (const auto* path = std::get_if<0>(&url.path)) {
    // Without a host, a path starting with an empty segment would read back as a host.
    if (!url.host && path->size() > 1 && (*path)[0].empty()) output += "/.";
  }
  detail::serialize_path(url, output);
  if (url.query) {
    output.push_back('?');
    output += *url.query;
  }
  if (exclude == ExcludeFragment::no && url.fragment) {
    output.push_back('#');
    output += *url.fragment;
  }
  return output;
}

}  // namespace url

// Hosts: the host parser with its IPv4 and IPv6 parsers, domain to ASCII, and serializing.

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/library.h"
#include "base/utf8.h"
#include "detail.h"
#include "url/url.h"

namespace url {
namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

Failure fail(const char* reason) {
  return Failure{reason};
}

// ICU is mapped when the first domain needs it, not when the program starts: nearly every host
// is ASCII and never reaches it, and a launch that only hands its arguments to the running
// instance would otherwise spend most of its time loading it. The library and symbol names are
// the ones the headers were built against.
#define URL_ICU_NAME(symbol) URL_ICU_QUOTE(symbol)
#define URL_ICU_QUOTE(symbol) #symbol

struct Icu {
  decltype(&uidna_openUTS46) open_uts46;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii_utf8;
  decltype(&uidna_nameToUnicodeUTF8) name_to_unicode_utf8;
  decltype(&uidna_close) close;
};

// Null when ICU cannot be loaded; every domain that needs it then fails to convert.
const Icu* icu() {
  static const std::optional<Icu> loaded = []() -> std::optional<Icu> {
    // Never unloaded: the processors below live until the process ends.
    auto library = base::Library::open("libicuuc.so." URL_ICU_NAME(U_ICU_VERSION_MAJOR_NUM),
                                       base::Library::Unload::never, base::Library::Binding::now);
    if (!library) return std::nullopt;
    auto open = library->function<decltype(&uidna_openUTS46)>(URL_ICU_NAME(uidna_openUTS46));
    auto to_ascii =
        library->function<decltype(&uidna_nameToASCII_UTF8)>(URL_ICU_NAME(uidna_nameToASCII_UTF8));
    auto to_unicode = library->function<decltype(&uidna_nameToUnicodeUTF8)>(
        URL_ICU_NAME(uidna_nameToUnicodeUTF8));
    auto close = library->function<decltype(&uidna_close)>(URL_ICU_NAME(uidna_close));
    if (!open || !to_ascii || !to_unicode || !close) return std::nullopt;
    return Icu{*open, *to_ascii, *to_unicode, *close};
  }();
  return loaded ? &*loaded : nullptr;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { icu()->close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

IdnaPtr open_uts46(std::uint32_t options) {
  const Icu* functions = icu();
  if (functions == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  IdnaPtr idna(functions->open_uts46(options, &status));
  if (U_FAILURE(status)) return nullptr;
  return idna;
}

// The UTS #46 processor with the options domain to ASCII names. ICU's instances are
// immutable and safe to share between threads.
const UIDNA* uts46(BeStrict be_strict) {
  constexpr std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (be_strict == BeStrict::yes) {
    static const IdnaPtr strict = open_uts46(options | UIDNA_USE_STD3_RULES);
    return strict.get();
  }
  static const IdnaPtr lenient = open_uts46(options);
  return lenient.get();
}

// ICU always checks hyphens and DNS lengths. CheckHyphens is off in both modes and
// VerifyDnsLength is off unless beStrict, so those errors do not count then.
constexpr std::uint32_t hyphen_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t dns_length_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether ICU's errors leave the domain valid under the URL Standard's options.
[[nodiscard]] bool acceptable(std::uint32_t errors, BeStrict be_strict) {
  errors &= ~hyphen_errors;
  if (be_strict == BeStrict::no) errors &= ~dns_length_errors;
  return errors == 0;
}

// Runs one of ICU's UTF-8 conversions into a buffer that grows once if it is too small. The
// status is ICU's; `info` has the domain's errors.
template <class Convert>
[[nodiscard]] UErrorCode run_icu(Convert convert, std::string_view domain, std::string& result,
                                 UIDNAInfo& info) {
  result.assign(domain.size() * 2 + 64, '\0');
  for (int attempt = 0;; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        convert(domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
                static_cast<std::int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_SUCCESS(status)) result.resize(static_cast<std::size_t>(length));
    return status;
  }
}

// Counts of marked positions over prefixes, each query and mark in logarithmic time.
class PositionCounts {
 public:
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {}
  void mark(std::size_t position) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1))
      ++tree_[i];
  }
  // Marked positions in [0, end).
  [[nodiscard]] std::uint64_t before(std::size_t end) const {
    std::uint64_t count = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1))
      count += tree_[i];
    return count;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

// RFC 3492's parameters for Punycode, its integer limit, and its bias adaptation.
namespace punycode {
constexpr std::uint64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint64_t maxint = std::numeric_limits<std::uint32_t>::max();

[[nodiscard]] constexpr std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((base - tmin) * tmax) / 2) {
    delta /= base - tmin;
    k += base;
  }
  return k + (base - tmin + 1) * delta / (delta + skew);
}

// The threshold of the digit at position k.
[[nodiscard]] constexpr std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}
}  // namespace punycode

// RFC 3492 Punycode for one label, without "xn--"; nothing when the RFC's 32-bit integers
// overflow. The RFC's loop visits the whole label once for each distinct code point, which a
// long label of many distinct ones turns into a hang; this visits each code point's own
// positions and counts the smaller ones between them, with the same result.
[[nodiscard]] std::optional<std::string> punycode_encode(const std::u32string& label) {
  using namespace punycode;
  const auto digit = [](std::uint64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
  };

  std::string output;
  PositionCounts smaller(label.size());  // positions of the code points already encoded
  std::vector<std::pair<char32_t, std::size_t>> extended;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] < 0x80) {
      output.push_back(static_cast<char>(label[i]));
      smaller.mark(i);
    } else {
      extended.emplace_back(label[i], i);
    }
  }
  std::sort(extended.begin(), extended.end());
  const std::uint64_t basic = output.size();
  if (basic > 0) output.push_back('-');

  std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  for (std::size_t first = 0; first < extended.size();) {
    const char32_t m = extended[first].first;
    std::size_t last = first;
    while (last < extended.size() && extended[last].first == m)
      ++last;
    if (m - n > (maxint - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    std::size_t from = 0;
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t position = extended[i].second;
      delta += smaller.before(position) - smaller.before(from);
      if (delta > maxint) return std::nullopt;
      std::uint64_t q = delta;
      for (std::uint64_t k = base;; k += base) {
        const std::uint64_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      output.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
      from = position + 1;
    }
    delta += smaller.before(label.size()) - smaller.before(from) + 1;
    if (delta > maxint) return std::nullopt;
    for (std::size_t i = first; i < last; ++i)
      smaller.mark(extended[i].second);
    ++n;
    first = last;
  }
  return output;
}

// RFC 3492 Punycode decoding of one label, without "xn--"; nothing when it is not valid Punycode.
// The RFC inserts each code point into the output as it goes, which is quadratic in a long label;
// this records where each was inserted and places them all at the end, the last inserted first,
// each in the free slot of its insertion index, with the same result.
[[nodiscard]] std::optional<std::u32string> punycode_decode(std::string_view input) {
  using namespace punycode;
  const auto digit_value = [](char c) -> std::uint64_t {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint64_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint64_t>(c - 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint64_t>(c - '0') + 26;
    return base;
  };

  // Each code point with the index it was inserted at, in insertion order.
  std::vector<std::pair<char32_t, std::size_t>> inserted;
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos) {
    for (; in < delimiter; ++in) {
      const auto c = static_cast<unsigned char>(input[in]);
      if (c >= 0x80) return std::nullopt;
      inserted.emplace_back(c, in);
    }
    ++in;
  }
  std::uint64_t n = 0x80, i = 0, bias = 72;
  while (in < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = base;; k += base) {
      if (in >= input.size()) return std::nullopt;
      const std::uint64_t digit = digit_value(input[in++]);
      if (digit >= base || digit > (maxint - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint64_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > maxint / (base - t)) return std::nullopt;
      w *= base - t;
    }
    const std::uint64_t length = inserted.size() + 1;
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > maxint - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    inserted.emplace_back(static_cast<char32_t>(n), static_cast<std::size_t>(i));
    ++i;
  }

  std::u32string output(inserted.size(), U'\0');
  PositionCounts taken(output.size());  // slots already given to a later insertion
  for (std::size_t k = inserted.size(); k-- > 0;) {
    // The smallest slot with inserted[k].second free slots before it that is itself free.
    std::size_t low = 0, high = output.size() - 1;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const std::uint64_t free_through = middle + 1 - taken.before(middle + 1);
      if (free_through > inserted[k].second) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    output[low] = inserted[k].first;
    taken.mark(low);
  }
  return output;
}

// Code points of valid UTF-8 (ICU's output is).
[[nodiscard]] std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (std::size_t k = 1; k <= extra && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The label separators of UTS #46: full stop and the three that map to it, in UTF-8.
[[nodiscard]] std::size_t separator_length(std::string_view text, std::size_t at) {
  static constexpr std::array<std::string_view, 4> separators = {".", "\u3002", "\uFF0E", "\uFF61"};
  for (const auto separator : separators) {
    if (text.substr(at, separator.size()) == separator) return separator.size();
  }
  return 0;
}

[[nodiscard]] std::string run_to_unicode(const UIDNA* idna, std::string_view domain,
                                         UErrorCode& status, UIDNAInfo& info) {
  std::string unicode;
  status = run_icu(
      [idna](const char* in, std::int32_t in_length, char* out, std::int32_t capacity,
             UIDNAInfo* out_info, UErrorCode* out_status) {
        return icu()->name_to_unicode_utf8(idna, in, in_length, out, capacity, out_info,
                                           out_status);
      },
      domain, unicode, info);
  return unicode;
}

// ICU's Punycode decoder refuses an "xn--" label of more than 2,000 characters after the prefix
// (as a Punycode error). The ASCII lower case of `label` when it is such a label.
constexpr std::size_t icu_punycode_decode_limit = 2000;
[[nodiscard]] std::optional<std::string> long_punycode_label(std::string_view label) {
  if (label.size() <= 4 + icu_punycode_decode_limit || !is_ascii(label)) return std::nullopt;
  // Mapping comes before decoding, and maps an ASCII label to its lower case.
  std::string lowered(label);
  for (char& c : lowered)
    c = detail::ascii_lower(c);
  if (!lowered.starts_with("xn--")) return std::nullopt;
  return lowered;
}

// Calls `visit(label)` for each label of `domain` and `between(separator)` for each separator.
template <class Visit, class Between>
void for_each_label(std::string_view domain, Visit visit, Between between) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start, separator = 0;
    while (end < domain.size() && (separator = separator_length(domain, end)) == 0)
      ++end;
    visit(domain.substr(start, end - start));
    if (end >= domain.size()) return;
    between(domain.substr(end, separator));
    start = end + separator;
  }
}

[[nodiscard]] bool has_long_punycode_label(std::string_view domain) {
  bool found = false;
  for_each_label(
      domain, [&](std::string_view label) { found |= long_punycode_label(label).has_value(); },
      [](std::string_view) {});
  return found;
}

// UTS #46 processing replaces an "xn--" label by its decoding and checks that as it stands (no
// mapping may change it). The labels ICU cannot decode are decoded here and checked with ICU; the
// domain then goes on with their decodings in their place. Other labels are left to ICU.
[[nodiscard]] std::optional<std::string> with_long_punycode_labels_decoded(const UIDNA* idna,
                                                                           std::string_view domain,
                                                                           BeStrict be_strict) {
  std::string result;
  bool valid = true;
  for_each_label(
      domain,
      [&](std::string_view label) {
        const auto lowered = long_punycode_label(label);
        if (!lowered) {
          result += label;
          return;
        }
        const auto decoded = punycode_decode(std::string_view(*lowered).substr(4));
        if (!decoded) {
          valid = false;
          return;
        }
        std::string text;
        for (const char32_t c : *decoded)
          append_utf8(c, text);
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        valid &= run_to_unicode(idna, text, status, info) == text && U_SUCCESS(status) &&
                 acceptable(info.errors, be_strict);
        result += text;
      },
      [&](std::string_view separator) { result += separator; });
  if (!valid) return std::nullopt;
  return result;
}

// ICU's Punycode steps refuse to encode a label of more than 1,000 code points
// (U_INPUT_TOO_LONG_ERROR) or to decode one of more than 2,000 characters, which the URL Standard
// does not: it checks no length unless beStrict. Such a domain takes ICU's mapping and validity
// checks through ToUnicode, and our own Punycode for the labels beyond ICU's limits.
[[nodiscard]] std::optional<std::string> long_label_to_ascii(const UIDNA* idna,
                                                             std::string_view domain,
                                                             BeStrict be_strict) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string unicode;
  if (has_long_punycode_label(domain)) {
    const auto decoded = with_long_punycode_labels_decoded(idna, domain, be_strict);
    if (!decoded) return std::nullopt;
    unicode = run_to_unicode(idna, *decoded, status, info);
  } else {
    unicode = run_to_unicode(idna, domain, status, info);
  }
  if (U_FAILURE(status) || !acceptable(info.errors, be_strict)) return std::nullopt;
  std::string result;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = unicode.find('.', start);
    const std::string_view label = std::string_view(unicode).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (is_ascii(label)) {
      result += label;
    } else {
      auto encoded = punycode_encode(code_points(label));
      if (!encoded) return std::nullopt;
      result += "xn--";
      result += *encoded;
    }
    if (dot == std::string::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  return result;
}

std::optional<std::string> unicode_to_ascii(std::string_view domain, BeStrict be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  std::string result;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const UErrorCode status = run_icu(
      [idna](const char* in, std::int32_t in_length, char* out, std::int32_t capacity,
             UIDNAInfo* out_info, UErrorCode* out_status) {
        return icu()->name_to_ascii_utf8(idna, in, in_length, out, capacity, out_info, out_status);
      },
      domain, result, info);
  // Under beStrict such labels are too long for DNS anyway.
  const bool beyond_icu = status == U_INPUT_TOO_LONG_ERROR ||
                          ((info.errors & UIDNA_ERROR_PUNYCODE) && has_long_punycode_label(domain));
  if (beyond_icu && be_strict == BeStrict::no) return long_label_to_ascii(idna, domain, be_strict);
  if (U_FAILURE(status) || !acceptable(info.errors, be_strict)) return std::nullopt;
  return result;
}

// The IPv4 number parser: the value (saturated above 2^32, which is out of range anyway)
// and whether it was written in a non-decimal radix.
struct Ipv4Number {
  std::uint64_t value;
  bool validation_error;
};

std::optional<Ipv4Number> ipv4_number_parse(std::string_view input) {
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  std::uint64_t radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0, true};
  constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
  std::uint64_t output = 0;
  for (const char c : input) {
    std::uint64_t digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<std::uint64_t>(detail::hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else {
      return std::nullopt;
    }
    output = output * radix + digit;
    if (output > saturated) output = saturated;
  }
  return Ipv4Number{output, validation_error};
}

template <class F>
void strictly_split_on_dot(std::string_view input, F&& each) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      each(input.substr(start));
      return;
    }
    each(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The ends in a number checker.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;
    input.remove_suffix(1);
  }
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last)
      all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return ipv4_number_parse(last).has_value();
}

ParseResult<Host> ipv4_parse(std::string_view input) {
  // IPv4-empty-part: a trailing dot is tolerated.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  bool too_many = false;
  strictly_split_on_dot(input, [&](std::string_view) { too_many = too_many || ++count > 4; });
  if (too_many) return fail("IPv4-too-many-parts");
  count = 0;
  bool non_numeric = false;
  strictly_split_on_dot(input, [&](std::string_view part) {
    if (non_numeric) return;
    const auto result = ipv4_number_parse(part);
    if (!result) {
      non_numeric = true;
      return;
    }
    numbers[count++] = result->value;
  });
  if (non_numeric) return fail("IPv4-non-numeric-part");
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return fail("IPv4-out-of-range-part");
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return fail("IPv4-out-of-range-part");
  }
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t counter = 0; counter + 1 < count; ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  Host host;
  host.kind = Host::Kind::ipv4;
  host.ipv4 = static_cast<std::uint32_t>(ipv4);
  return host;
}

ParseResult<Host> ipv6_parse(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  auto c = [&]() -> int { return pointer < n ? static_cast<unsigned char>(input[pointer]) : -1; };
  if (c() == ':') {
    if (pointer + 1 >= n || input[pointer + 1] != ':') return fail("IPv6-invalid-compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != -1) {
    if (piece_index == 8) return fail("IPv6-too-many-pieces");
    if (c() == ':') {
      if (compress) return fail("IPv6-multiple-compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(detail::hex_value(c()));
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (!is_ascii_digit(c())) return fail("IPv4-in-IPv6-invalid-code-point");
        while (is_ascii_digit(c())) {
          const unsigned number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
      break;
    } else if (c() == ':') {
      ++pointer;
      if (c() == -1) return fail("IPv6-invalid-code-point");
    } else if (c() != -1) {
      return fail("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6-too-few-pieces");
  }
  Host host;
  host.kind = Host::Kind::ipv6;
  host.ipv6 = address;
  return host;
}

ParseResult<Host> opaque_host_parse(std::string_view input) {
  for (const char c : input) {
    if (detail::is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return fail("host-invalid-code-point");
    }
  }
  Host host;
  if (input.empty()) return host;
  host.kind = Host::Kind::opaque;
  utf8_percent_encode(input, PercentEncodeSet::c0_control, host.name);
  return host;
}

}  // namespace

ParseResult<std::string> domain_to_ascii(std::string_view domain, BeStrict be_strict) {
  std::string result;
  if (be_strict == BeStrict::no && is_ascii(domain)) {
    // Unicode ToASCII leaves an ASCII domain as it is, lower-cased, under these options.
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i)
      result[i] = detail::ascii_lower(domain[i]);
  } else {
    auto converted = unicode_to_ascii(domain, be_strict);
    if (!converted) return fail("domain-to-ASCII");
    result = std::move(*converted);
  }
  if (be_strict == BeStrict::no) {
    if (result.empty()) return fail("domain-to-ASCII");
    for (const char c : result) {
      if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
        return fail("domain-invalid-code-point");
      }
    }
  }
  return result;
}

ParseResult<Host> host_parse(std::string_view input, IsOpaque is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("IPv6-unclosed");
    return ipv6_parse(input.substr(1, input.size() - 2));
  }
  if (is_opaque == IsOpaque::yes) return opaque_host_parse(input);
  // Percent-decoding then UTF-8 decoding (invalid sequences as U+FFFD, which domain to ASCII
  // refuses); the common case has neither and needs no copy.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    const std::string bytes = percent_decode(input);
    if (base::utf8::is_valid(bytes)) {
      decoded = bytes;
    } else {
      base::utf8::append_replacing_invalid(bytes, decoded);
    }
    domain = decoded;
  }
  auto ascii_domain = domain_to_ascii(domain, BeStrict::no);
  if (!ascii_domain) return ascii_domain.error();
  if (ends_in_a_number(*ascii_domain)) return ipv4_parse(*ascii_domain);
  Host host;
  host.kind = Host::Kind::domain;
  host.name = std::move(*ascii_domain);
  return host;
}

namespace detail {

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output.push_back('.');
  }
  return output;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // compress: the first of the longest run of more than one zero piece.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string output;
  bool ignore0 = false;
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output.push_back(hex[digit]);
        started = true;
      }
    }
    if (piece_index != 7) output.push_back(':');
  }
  return output;
}

}  // namespace detail

std::string serialize_host(const Host& host) {
  switch (host.kind) {
    case Host::Kind::ipv4:
      return detail::serialize_ipv4(host.ipv4);
    case Host::Kind::ipv6: {
      std::string output = "[";
      output += detail::serialize_ipv6(host.ipv6);
      output.push_back(']');
      return output;
    }
    case Host::Kind::domain:
    case Host::Kind::opaque:
      return host.name;
    case Host::Kind::empty:
      return {};
  }
  return {};
}

}  // namespace url

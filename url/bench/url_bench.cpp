// Parse + serialize throughput over a generated corpus of URLs of many shapes, against
// libcurl's URL API on the same corpus in the same run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

// Both benchmarks walk the same generated corpus once per iteration, parsing each entry and
// serializing those that parse. The corpus is built on first use and then shared. While the
// benchmarks run, RatioReporter stores their times by name in the map behind
// seconds_per_iteration, and main reads it afterwards to print the ratio. With --list-rejected,
// main only prints the entries our parser refuses and runs no benchmark.
constexpr const char* base_text = "https://app.example.com/a/b/c/d?base=1#top";

struct Entry {
  std::string text;
  bool relative;  // resolved against base_text
};

// Deterministic: a fixed seed, and only the engine's raw output (distributions differ
// between standard libraries).
class Generator {
 public:
  // Gives 0 to n - 1; n must not be 0. The slight bias of the modulo does not matter here.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
  // Both bounds are inclusive, so word(0, 16) may be empty; min must not exceed max. The index
  // stays below 36 to leave out the array's terminating NUL.
  std::string word(std::size_t min, std::size_t max) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string w;
    const std::size_t length = min + below(static_cast<std::uint32_t>(max - min + 1));
    for (std::size_t i = 0; i < length; ++i)
      w.push_back(letters[below(36)]);
    return w;
  }
  // Two to four labels in all. About one in four is upper-cased, so that the parsers also meet
  // hosts that need lower-casing.
  std::string domain() {
    std::string d = word(3, 10);
    const std::uint32_t labels = 1 + below(3);
    for (std::uint32_t i = 0; i < labels; ++i)
      d += "." + word(2, 8);
    if (below(4) == 0) {
      for (char& c : d)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return d;
  }
  // Out of ten draws, one gives an IPv4 address, two an IPv6 address, one an internationalized or
  // punycode name, and the other six a plain domain.
  std::string host() {
    static const char* const idns[] = {
        "b\xC3\xBC"
        "cher.de",
        "\xE4\xBE\x8B\xE3\x81\x88.jp",
        "xn--nxasmq6b.com",
        "M\xC3\xBCnchen.Example",
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
        "fa\xC3\x9F.de"};
    switch (below(10)) {
      case 0:
        return std::to_string(below(256)) + "." + std::to_string(below(256)) + "." +
               std::to_string(below(256)) + "." + std::to_string(below(256));
      case 1: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "[2001:db8:%x::%x:%x]", below(0xFFFF), below(0xFFFF),
                      below(0xFFFF));
        return buffer;
      }
      case 2:
        return "[::ffff:192.168." + std::to_string(below(256)) + "." + std::to_string(below(256)) +
               "]";
      case 3:
        return idns[below(6)];
      default:
        return domain();
    }
  }
  // Zero to five segments, some of them dot segments or percent-encoded. The result always starts
  // with "/", which make_corpus relies on when it cuts the first character off.
  std::string path() {
    std::string p;
    const std::uint32_t segments = below(6);
    for (std::uint32_t i = 0; i < segments; ++i) {
      switch (below(12)) {
        case 0:
          p += "/..";
          break;
        case 1:
          p += "/.";
          break;
        case 2:
          p += "/" + word(1, 6) + "%20" + word(1, 6);
          break;
        case 3:
          p += "/" + word(1, 4) + "~" + word(1, 4) + ".html";
          break;
        default:
          p += "/" + word(1, 12);
      }
    }
    return p.empty() ? "/" : p;
  }
  // With no pairs the result is a lone "?", an empty query rather than none.
  std::string query(std::size_t pairs) {
    std::string q = "?";
    for (std::size_t i = 0; i < pairs; ++i) {
      if (i) q += "&";
      q += word(1, 8) + "=" + word(0, 16);
      if (below(5) == 0) q += "%2F" + word(1, 4);
    }
    return q;
  }

 private:
  // Each draw advances this one engine, so adding or removing a draw in any method changes the
  // entries generated after it.
  std::mt19937 engine_{20260101};
};

// Each pass adds exactly one entry, so the corpus has 3000. Of 20 draws, 3 give relative
// references, which push their own entry and continue; 4 give the special cases below, and the
// other 13 fall to the general form in default.
std::vector<Entry> make_corpus() {
  Generator g;
  std::vector<Entry> corpus;
  // Repeats act as weights: https is picked three times in seven.
  static const char* const special[] = {"http", "https", "https", "https", "ws", "wss", "ftp"};
  static const char* const relative[] = {"../x/y?z=1", "/dashboard", "?q=2",
                                         "#frag",      "./a/../b/c", "//cdn.example.net/lib.js",
                                         "d/e.html"};
  for (int i = 0; i < 3000; ++i) {
    std::string u;
    switch (g.below(20)) {
      case 0:
      case 1:
        // The bound 7 must match the number of items in relative.
        corpus.push_back(
            {relative[g.below(7)] + (g.below(2) ? g.word(1, 6) : std::string()), true});
        continue;
      case 2:
        // Without its leading slash the path is relative to the base's directory: "/ab/.." with no
        // pairs becomes "ab/..?".
        corpus.push_back({g.path().substr(1) + g.query(g.below(4)), true});
        continue;
      case 3:
        u = "sc://" + g.domain() + g.path() + g.query(g.below(3));
        break;
      case 4:
        u = "vantrel://auth" + g.query(1 + g.below(2));
        break;
      case 5:
        u = "file:///" + g.word(1, 8) + g.path();
        break;
      case 6:
        // Long queries, 40 to 79 pairs, so that throughput on large inputs counts too.
        u = std::string(g.pick(special)) + "://" + g.host() + g.path() + g.query(40 + g.below(40));
        break;
      default: {
        u = std::string(g.pick(special)) + "://";
        if (g.below(8) == 0) u += g.word(1, 8) + ":" + g.word(1, 8) + "@";
        u += g.host();
        if (g.below(5) == 0) u += ":" + std::to_string(1 + g.below(65535));
        u += g.path();
        if (g.below(2)) u += g.query(1 + g.below(6));
        if (g.below(4) == 0) u += "#" + g.word(1, 10);
      }
    }
    corpus.push_back({u, false});
  }
  return corpus;
}

const std::vector<Entry>& corpus() {
  static const std::vector<Entry> entries = make_corpus();
  return entries;
}

// Filled by RatioReporter, keyed by benchmark name.
std::map<std::string, double>& seconds_per_iteration() {
  static std::map<std::string, double> times;
  return times;
}

void BM_ours(benchmark::State& state) {
  // Parsed outside the timed loop and dereferenced unchecked, so base_text must stay a URL the
  // parser accepts.
  const url::Url base = *url::basic_url_parse(base_text);
  std::size_t accepted = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass's count and not a sum over iterations.
    accepted = 0;
    for (const auto& entry : corpus()) {
      auto parsed = url::basic_url_parse(entry.text, entry.relative ? &base : nullptr);
      if (!parsed) continue;
      std::string href = url::serialize(*parsed);
      benchmark::DoNotOptimize(href.data());
      ++accepted;
    }
  }
  // Counts rejected entries as well, since they cost parsing time too.
  state.SetItemsProcessed(state.iterations() * std::ssize(corpus()));
  state.counters["accepted"] = static_cast<double>(accepted);
}

void BM_curl(benchmark::State& state) {
  // The first flag lets curl take schemes it does not know, such as sc and vantrel; the second has
  // it encode characters that need it.
  constexpr unsigned set_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  CURLU* base = curl_url();
  curl_url_set(base, CURLUPART_URL, base_text, set_flags);
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& entry : corpus()) {
      // Setting a relative reference on a handle that already holds a URL resolves it against that
      // URL, so each relative entry works on a fresh copy of the base. Making and freeing the
      // handle is part of the measured time.
      CURLU* handle = entry.relative ? curl_url_dup(base) : curl_url();
      if (curl_url_set(handle, CURLUPART_URL, entry.text.c_str(), set_flags) == CURLUE_OK) {
        char* href = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &href, CURLU_PUNYCODE) == CURLUE_OK) {
          benchmark::DoNotOptimize(href);
          ++accepted;
        }
        curl_free(href);
      }
      curl_url_cleanup(handle);
    }
  }
  curl_url_cleanup(base);
  state.SetItemsProcessed(state.iterations() * std::ssize(corpus()));
  state.counters["accepted"] = static_cast<double>(accepted);
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_curl)->Unit(benchmark::kMillisecond);

// The console table, plus each benchmark's time per corpus pass for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Leaves out aggregates such as mean and median. With repetitions, the last one overwrites
      // the earlier ones.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The adjusted time is per iteration in the run's unit; dividing by the units per second
        // gives seconds, as 12.5 ms / 1000 = 0.0125.
        seconds_per_iteration()[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The corpus inputs our parser rejects, with the reason, to check the corpus itself.
  if (argc == 2 && std::strcmp(argv[1], "--list-rejected") == 0) {
    const url::Url base = *url::basic_url_parse(base_text);
    for (const auto& entry : corpus()) {
      auto parsed = url::basic_url_parse(entry.text, entry.relative ? &base : nullptr);
      if (!parsed) std::cout << parsed.error().reason << "\t" << entry.text << "\n";
    }
    return 0;
  }
  // Removes the flags it knows from argv, so that what remains is unrecognized. This is why
  // --list-rejected is handled earlier.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Calling corpus() here builds it before the benchmarks start, which keeps generation out of
  // their times.
  std::cout << "corpus: " << corpus().size() << " URLs (" << base_text
            << " as the base of the relative ones)" << std::endl;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& times = seconds_per_iteration();
  // The keys must equal the registered names; a changed name makes the ratio line silently
  // disappear.
  const auto ours = times.find("BM_ours");
  const auto curl = times.find("BM_curl");
  // A filter may have left one benchmark out, and then there is no ratio to print. With 6 ms
  // against 12 ms it prints 0.50.
  if (ours != times.end() && curl != times.end() && curl->second > 0) {
    std::cout << "parse+serialize time ratio, ours / curl_url: " << std::fixed
              << std::setprecision(2) << ours->second / curl->second << " (below 1: ours is faster)"
              << std::endl;
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}

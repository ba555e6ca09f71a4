// A small program on the shell and the GTK platform for the window tests. It opens one window
// and reports, one line each on standard output, what the shell asks it and what pages tell it:
//   ready                      the window was created
//   navigation allow|deny URL  the navigation hook was asked
//   new-window URL             the new-window handler was asked
//   log TEXT                   a page called probe.log
//   log document {...}         with --report-documents yes: a top-level document has painted
// Options: --url, --title, --id, --size WxH, --min WxH, --deny PART, --csp POLICY,
// --notify-origin ORIGIN, --device-origin ORIGIN (may ask for camera, microphone, location),
// --product NAME (whom the window's dialogs speak for; the context's product name otherwise),
// --remember size (keep the window's size), --spell user (spell checking in the user's languages),
// --load-timeout SECONDS, --report-documents yes.
// Lines on standard input are requests from a worker thread, carried out through the queue:
//   focus | restore | close | navigate URL | open URL | token TEXT | exit STATUS
// (token: the activation token the next focus carries)

#include <brotli/encode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embedded/local_page_html.h"
#include "embedded/probe_page_js.h"
#include "embedded/report_documents_js.h"
#include "shell/app.h"
#include "shell/gtk/gtk_platform.h"
#include "url/url.h"

namespace {

std::mutex output_mutex;

void report(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Options {
  std::string url = "app://localhost/";
  std::string title = "Window Probe";
  std::string identifier = "com.vantrel.windowprobe";
  shell::Size size{800, 600};
  std::optional<shell::Size> min_size;
  std::vector<std::string> deny;  // navigations whose URL holds one of these are cancelled
  std::optional<std::string> csp;
  std::vector<std::string> notify_origins;  // pages that may show desktop notifications
  std::vector<std::string> device_origins;  // pages that may ask for camera, microphone, location
  std::string product_name;                 // whom the window's dialogs speak for
  shell::WindowMemory memory = shell::WindowMemory::none;
  shell::SpellChecking spell_checking = shell::SpellChecking::off;
  std::optional<double> load_timeout;  // seconds
  bool report_documents = false;
};

shell::Size parse_size(const std::string& text) {
  auto x = text.find('x');
  return {std::stod(text.substr(0, x)), std::stod(text.substr(x + 1))};
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--url")
      options.url = value;
    else if (name == "--title")
      options.title = value;
    else if (name == "--id")
      options.identifier = value;
    else if (name == "--size")
      options.size = parse_size(value);
    else if (name == "--min")
      options.min_size = parse_size(value);
    else if (name == "--deny")
      options.deny.push_back(value);
    else if (name == "--csp")
      options.csp = value;
    else if (name == "--notify-origin")
      options.notify_origins.push_back(value);
    else if (name == "--device-origin")
      options.device_origins.push_back(value);
    else if (name == "--product")
      options.product_name = value;
    else if (name == "--remember" && value == "size")
      options.memory = shell::WindowMemory::size_and_maximized;
    else if (name == "--spell" && value == "user")
      options.spell_checking = shell::SpellChecking::user_languages;
    else if (name == "--load-timeout")
      options.load_timeout = std::stod(value);
    else if (name == "--report-documents")
      options.report_documents = value == "yes";
    else {
      std::fprintf(stderr, "window_probe: unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return options;
}

// The asset set holds Brotli bytes; the probe compresses its one page at start.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             out.data()))
    std::abort();
  out.resize(size);
  return out;
}

// A 32x32 icon: opaque red with a blue top-left quarter, so its pixels can be checked.
std::vector<std::uint8_t> icon_pixels() {
  std::vector<std::uint8_t> rgba;
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      bool corner = x < 16 && y < 16;
      rgba.insert(rgba.end(),
                  {std::uint8_t(corner ? 0 : 255), 0, std::uint8_t(corner ? 255 : 0), 255});
    }
  return rgba;
}

class ProbeService : public shell::Service {
 public:
  explicit ProbeService(bool report_documents) : report_documents_(report_documents) {}
  std::string_view group() const override { return "probe"; }
  std::vector<std::string> page_scripts() const override {
    std::vector<std::string> scripts{std::string(probe_page_js)};
    if (report_documents_) scripts.emplace_back(report_documents_js);
    return scripts;
  }
  std::optional<shell::CommandResult> call(shell::App&, std::string_view command,
                                           const nlohmann::json& args,
                                           const shell::Admission&) override {
    if (command == "log") {
      auto text = args.find("text");
      report("log " + (text != args.end() && text->is_string() ? text->get<std::string>() : ""));
      return shell::CommandResult(nlohmann::json(true));
    }
    if (command == "echo") return shell::CommandResult(args);
    return std::nullopt;
  }

 private:
  bool report_documents_;
};

shell::Grant everywhere() {
  shell::Grant grant;
  grant.local = true;
  grant.remote_urls = {"*"};
  grant.windows = {"*"};
  grant.web_views = {"*"};
  return grant;
}

void read_requests(shell::App app, std::string label) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto window = app.window(label);
    auto web_view = app.web_view(label);
    shell::Result<> done = shell::Ok{};
    if (line == "focus" && window)
      done = window->focus();
    else if (line == "restore" && window)
      done = window->restore();
    else if (line == "close" && window)
      done = window->close();
    else if (line.rfind("navigate ", 0) == 0 && web_view) {
      auto target = url::basic_url_parse(line.substr(9));
      if (target) done = web_view->navigate(*target);
    } else if (line.rfind("open ", 0) == 0) {
      auto opened = app.open_uri(line.substr(5));
      report(opened ? "opened " + line.substr(5) : "open-failed " + opened.error().message);
    } else if (line.rfind("token ", 0) == 0) {
      done = app.set_activation_token(line.substr(6));
    } else if (line.rfind("exit ", 0) == 0) {
      app.exit(std::stoi(line.substr(5)));
    }
    if (!done) report("request-failed " + line + ": " + done.error().message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  static const std::vector<std::uint8_t> page = compress(local_page_html);
  static const std::vector<std::uint8_t> icon = icon_pixels();

  auto make_context = [&options] {
    shell::Context context;
    context.identity.log_domain = "vantrel";  // what the window tests ask G_MESSAGES_DEBUG for
    context.identity.product_name = "Probe";
    context.identity.identifier = options.identifier;
    context.default_window_icon = {32, 32, icon};
    context.security.content_security_policy = options.csp;
    context.assets = shell::AssetSet({{"/index.html", page}});
    for (const char* command : {"probe.log", "probe.echo"})
      context.permissions.allowed_commands[command] = {everywhere()};
    return context;
  };

  shell::Builder builder;
  builder.service(std::make_unique<ProbeService>(options.report_documents));
  builder.setup([&options](shell::App& app) -> shell::Result<> {
    auto start = url::basic_url_parse(options.url);
    if (!start) return shell::Error{"bad --url: " + start.error().reason};
    shell::WindowOptions wanted;
    wanted.label = "main";
    wanted.start_url = *start;
    wanted.title = options.title;
    wanted.inner_size = options.size;
    wanted.min_inner_size = options.min_size;
    wanted.memory = options.memory;
    wanted.spell_checking = options.spell_checking;
    wanted.product_name = options.product_name;
    if (options.load_timeout)
      wanted.load_timeout = std::chrono::milliseconds(std::lround(*options.load_timeout * 1000));
    wanted.on_navigation = [deny = options.deny](const shell::NavigationRequest& request) {
      std::string href = request.target.href();
      bool allow = true;
      for (const std::string& part : deny)
        allow = allow && href.find(part) == std::string::npos;
      report(std::string("navigation ") + (allow ? "allow " : "deny ") + href);
      return allow ? shell::NavigationVerdict::go_ahead : shell::NavigationVerdict::cancel;
    };
    for (const std::string& origin : options.notify_origins) {
      auto parsed = url::basic_url_parse(origin);
      if (!parsed) return shell::Error{"bad --notify-origin: " + parsed.error().reason};
      wanted.notification_origins.push_back(*parsed);
    }
    for (const std::string& origin : options.device_origins) {
      auto parsed = url::basic_url_parse(origin);
      if (!parsed) return shell::Error{"bad --device-origin: " + parsed.error().reason};
      wanted.device_origins.push_back(*parsed);
    }
    wanted.on_new_window = [](const shell::NavigationRequest& request) {
      report("new-window " + request.target.href());
    };
    auto window = app.create_window(std::move(wanted));
    if (!window) return window.error();
    report("ready");
    std::thread(read_requests, app, std::string("main")).detach();
    return shell::Ok{};
  });
  int status = builder.run(make_context, shell::gtk::make_platform());
  report("exit " + std::to_string(status));
  return status;
}

// quarvel-server: see options.cpp for the command line. Exit status 0 after a clean stop, 2 for a
// command line it cannot use, 1 when it cannot start or fails; errors go to standard error as
// "error: <text>". `quarvel-server publish ...` puts new programs in place instead (publish.h)
// and exits 0 once a running server offers them.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/log.h"
#include "server/publish.h"
#include "server/server.h"

namespace {

int publishCommand(const std::vector<std::string>& args) {
  auto options = server::parsePublishOptions(args);
  if (!options) {
    std::fprintf(stderr, "error: %s\n\n%s", options.error().text.c_str(), server::kPublishUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(server::kPublishUsage, stdout);
    return 0;
  }
  auto done = server::publish(*options);
  if (!done) {
    std::fprintf(stderr, "error: %s\n", done.error().text.c_str());
    return 1;
  }
  for (const auto& line : done->lines) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "publish") {
    return publishCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  auto options = server::parseOptions(args);
  if (!options) {
    std::fprintf(stderr, "error: %s\n\n%s", options.error().text.c_str(), server::kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(server::kUsage, stdout);
    return 0;
  }

  // Every thread inherits this mask, so SIGINT and SIGTERM reach only the sigwait below and
  // shutdown runs on the main thread, outside any signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    auto srv = server::Server::start(*options);
    if (!srv) {
      std::fprintf(stderr, "error: %s\n", srv.error().text.c_str());
      return 1;
    }
    server::logLine("quarvel-server: http on " + options->http.host + ":" +
                    std::to_string((*srv)->httpPort()) + ", logins on " + options->game.host + ":" +
                    std::to_string((*srv)->gamePort()) + ", files from " + options->dir +
                    (options->statusFile.empty() ? "" : ", status kept in " + options->statusFile));
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server::logLine(std::string("quarvel-server: ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                    ", stopping");
    (*srv)->stop();
    server::logLine("quarvel-server: stopped");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}

// nginx as the benchmark's baseline: started with a configuration of our own in a private folder,
// answering the same two URLs as quarvel-server from the same bytes, and stopped with its owner.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "bench/server/child_process.h"

namespace serverbench {

struct NginxSite {
  std::string program;             // full path of nginx
  std::filesystem::path work;      // private, empty folder: configuration, logs, pid, temp files
  std::filesystem::path status;    // served as GET /status, application/json
  std::filesystem::path files;     // served under GET /files/
  int workers = 1;
};

class Nginx {
 public:
  // Starts nginx in the foreground (`daemon off`) on a free loopback port and waits until it
  // answers GET /status. A port taken in between is retried on another; other failures come back
  // with nginx's error log.
  static quarvel::Result<Nginx> start(const NginxSite& site);

  int port() const { return port_; }
  // The group of nginx's master and workers.
  pid_t processGroup() const { return process_.pid(); }

 private:
  Nginx(ChildProcess process, int port) : process_(std::move(process)), port_(port) {}
  ChildProcess process_;
  int port_;
};

// "nginx/1.22.1", or "nginx" when it does not say.
std::string nginxVersion(const std::string& program, const std::filesystem::path& work);

// A loopback port nothing listens on right now.
quarvel::Result<int> freeLoopbackPort();

}  // namespace serverbench

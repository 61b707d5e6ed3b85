/*
 * Runs nginx as a child process on a loopback port and reports its version text. Starting it
 * chains the helpers: a port is picked, a configuration naming that port is written into the work
 * folder, nginx is launched on it, and /status is polled until it answers. The error log links
 * nginx back to this code, which reads it to tell a taken port from other failures. The work
 * folder must exist beforehand, since nothing here creates it.
 */
#include "bench/server/nginx_baseline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/unique_fd.h"
#include "bench/server/http_probe.h"

namespace serverbench {

namespace fs = std::filesystem;
using quarvel::Error;
using quarvel::Result;

namespace {

// A path as an nginx string: quoted, with quotes and backslashes escaped.
std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    // The backslash goes in before the character it protects: a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Gives an empty string when the file cannot be opened, so callers see that as a file without
// text.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both sides as alike as nginx allows: no access log (quarvel-server's request log goes to
// /dev/null in the benchmark), sendfile, and quarvel-server's keep-alive limits (1000 requests,
// 5 s idle). Temp folders are named because the packaged defaults need /var/lib/nginx.
std::string configuration(const NginxSite& site, int port) {
  std::ostringstream c;
  const fs::path& w = site.work;
  // `daemon off` keeps the launched process as nginx's master, so its pid stays the one to watch.
  // The `/ ""` on the files folder adds the trailing slash that alias needs: with /t/files,
  // /files/a.exe maps to /t/files/a.exe.
  c << "daemon off;\n"
    << "worker_processes " << site.workers << ";\n"
    << "pid " << quoted(w / "nginx.pid") << ";\n"
    << "error_log " << quoted(w / "error.log") << " warn;\n"
    << "events { worker_connections 1024; }\n"
    << "http {\n"
    << "  access_log off;\n"
    << "  sendfile on;\n"
    << "  tcp_nodelay on;\n"
    << "  keepalive_requests 1000;\n"
    << "  keepalive_timeout 5s;\n"
    << "  default_type application/octet-stream;\n"
    << "  client_body_temp_path " << quoted(w / "client_body") << ";\n"
    << "  proxy_temp_path " << quoted(w / "proxy") << ";\n"
    << "  fastcgi_temp_path " << quoted(w / "fastcgi") << ";\n"
    << "  uwsgi_temp_path " << quoted(w / "uwsgi") << ";\n"
    << "  scgi_temp_path " << quoted(w / "scgi") << ";\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << ";\n"
    << "    location = /status { default_type application/json; alias " << quoted(site.status)
    << "; }\n"
    << "    location /files/ { alias " << quoted(site.files / "") << "; }\n"
    << "  }\n"
    << "}\n";
  return c.str();
}

}  // namespace

Result<int> freeLoopbackPort() {
  quarvel::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return quarvel::errnoError("socket");
  // Port 0, from the zeroed struct, makes the kernel choose; getsockname then reads its choice
  // back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return quarvel::errnoError("bind a loopback port");
  }
  // The socket closes on return, so nginx can bind the port, but so can another process first.
  return static_cast<int>(ntohs(a.sin_port));
}

Result<Nginx> Nginx::start(const NginxSite& site) {
  const fs::path conf = site.work / "nginx.conf";
  const fs::path log = site.work / "error.log";
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = freeLoopbackPort();
    if (!port) return port.error();
    std::ofstream(conf, std::ios::trunc) << configuration(site, *port);
    // Emptied before each attempt, or an earlier attempt's "Address already in use" would be found
    // again.
    std::ofstream(log, std::ios::trunc);
    auto process =
        ChildProcess::start({site.program, "-p", site.work.string() + "/", "-e", log.string(),
                             "-c", conf.string()},
                            log.string(), SIGTERM);
    if (!process) return process.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool busy = false;
    while (std::chrono::steady_clock::now() < deadline && !interrupted()) {
      if (!process->running()) {
        const std::string text = readFile(log);
        busy = text.find("Address already in use") != std::string::npos;
        if (busy) break;
        return Error{"nginx exited at start:\n" + text};
      }
      if (httpGetBody(*port, "/status")) return Nginx(std::move(*process), *port);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A taken port goes on to the next attempt; a timeout or an interruption ends here.
    if (!busy) {
      if (interrupted()) return Error{"interrupted"};
      return Error{"nginx did not answer GET /status within 10 s:\n" + readFile(log)};
    }
  }
  return Error{"nginx found every port it was given taken"};
}

std::string nginxVersion(const std::string& program, const fs::path& work) {
  const fs::path out = work / "version.out";
  auto p = ChildProcess::start({program, "-v"}, out.string(), SIGKILL);
  if (!p || !p->wait(std::chrono::seconds(5))) return "nginx";
  const std::string text = readFile(out);
  const size_t at = text.find("nginx/");
  if (at == std::string::npos) return "nginx";
  // In "nginx version: nginx/1.22.1\n" the match is at 15 and the newline at 27, giving 12
  // characters. With no terminator, substr stops at the text's end.
  return text.substr(at, text.find_first_of(" \r\n", at) - at);
}

}  // namespace serverbench

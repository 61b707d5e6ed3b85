/*
 * Gives tests loopback addresses, a status answer, options with short limits and a window that
 * records. Window calls other than requestClose go on to playWindow(); setInfo and showProgress
 * then append a snapshot to shown_. One mutex guards that list and the close count, so a test can
 * read them while another thread reports.
 */
#include "launcher/main/testing/play_helpers.h"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "launcher/main/state.h"
#include "launcher/net/http_client.h"

namespace launcher::testing {

using namespace std::chrono_literals;

std::string freshLoopbackHost() {
  static std::atomic<unsigned> counter{0};
  // Process ids are multiples of 4; below 150 × 250 × 4 every process gets an A.B of its own.
  const DWORD p = GetCurrentProcessId() >> 2;
  return "127." + std::to_string(100 + (p / 250) % 150) + "." + std::to_string(p % 250) + "." +
         std::to_string(1 + counter++ % 254);
}

std::string statusJson(const std::string& version) {
  return R"({"Online":1,"Players":["Alex"],"Version":")" + version + R"(","Launcher":""})";
}

std::string errorText(const quarvel::Result<void>& r) { return r.ok() ? "<ok>" : r.error().text; }

PlayOptions shortOptions() {
  // Static because the options carry only a pointer to it, which must outlive this call.
  static const net::HttpClient client(
      net::HttpLimits{.resolve = 3s, .connect = 3s, .send = 5s, .stall = 5s});
  PlayOptions o;
  o.login.dial = 3s;
  o.login.write = 1s;
  o.login.read = 1s;
  o.http = &client;
  return o;
}

void RecordingWindow::setInfo(const std::string& text, bool err) {
  // Passed on first, so the snapshot record() takes already holds the new text.
  playWindow().setInfo(text, err);
  record();
}

void RecordingWindow::showProgress(double fraction) {
  playWindow().showProgress(fraction);
  record();
}

void RecordingWindow::enablePlay(bool enabled) { playWindow().enablePlay(enabled); }

void RecordingWindow::requestClose() {
  std::lock_guard lock(lock_);
  ++closes_;
}

void RecordingWindow::record() {
  const Snapshot s = takeSnapshot();
  std::lock_guard lock(lock_);
  shown_.push_back({s.info, s.infoErr, s.progress});
}

std::vector<Shown> RecordingWindow::shown() const {
  std::lock_guard lock(lock_);
  return shown_;
}

std::vector<std::string> RecordingWindow::infoTexts() const {
  std::vector<std::string> out;
  for (const auto& s : shown()) {
    // Only neighbours are merged: A, A, B, A gives A, B, A.
    if (out.empty() || out.back() != s.info) out.push_back(s.info);
  }
  return out;
}

int RecordingWindow::closeRequests() const {
  std::lock_guard lock(lock_);
  return closes_;
}

void RecordingWindow::clear() {
  std::lock_guard lock(lock_);
  shown_.clear();
  closes_ = 0;
}

}  // namespace launcher::testing

// The launcher program under Wine, as ratios and figures from one run:
//
//   quarvel-bench-launcher [ROUNDS]     (default 7)
//
// - the size of QuarvelLauncher.exe against the 1.0 MiB budget;
// - time from process start to the first completed paint of the main window, the launcher
//   against a bare program opening an empty window of the same size (budget 1.2x), at 100 % and
//   at 150 % display scale (96 and 144 DPI: Wine gives a program the LogPixels of the prefix's
//   HKCU\Control Panel\Desktop as it starts; the value is put back afterwards). Both are
//   watched from outside the same way: the window is visible, its update region is empty (its
//   WM_PAINT has begun) and a message sent to it has been answered (that paint has returned);
// - the median time of one full paint into a memory bitmap.
// The launcher runs with a private install folder (LOCALAPPDATA, removed afterwards) and its
// default server address; whatever answers there does not delay the first paint.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/main/gdi_paint.h"
#include "launcher/main/testing/window_log_pixels.h"
#include "launcher/main/window.h"
#include "launcher/main/window_layout.h"
#include "logo/header.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path besideMe(const char* name) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / name;
}

// The value at fraction `q` (0.5: the median) of the sorted `v`; 0 for none.
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

HWND visibleWindowOf(DWORD pid) {
  struct Find {
    DWORD pid;
    HWND found;
  } f{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner == f->pid && IsWindowVisible(h) && !GetWindow(h, GW_OWNER)) {
          f->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// Starts `exe`, waits for its first completed paint, closes it. Milliseconds, or -1 on failure.
double startToFirstPaint(const std::filesystem::path& exe) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  const auto t0 = Clock::now();
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return -1;
  }
  CloseHandle(pi.hThread);
  double ms = -1;
  while (std::chrono::duration<double>(Clock::now() - t0).count() < 60) {
    HWND h = visibleWindowOf(pi.dwProcessId);
    if (h && !GetUpdateRect(h, nullptr, FALSE)) {
      DWORD_PTR ignored;
      SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      PostMessageW(h, WM_CLOSE, 0, 0);
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
  }
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  return ms;
}

double paintMicroseconds(int rounds) {
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 460, -540, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  HFONT font = launcher::makeFont(19, 400);
  const std::vector<std::uint8_t> header = launcher::bgrBottomUp(logo::Header(460, 190));
  const launcher::Snapshot s{"Сервер в сети, игроков: 3 - Жора, Alex, bob", "Скачиваю игру: 42%",
                             0.42, true, false};
  std::vector<double> us;
  for (int i = 0; i < rounds; i++) {
    const auto t0 = Clock::now();
    launcher::drawWindow(dc, s, font, header);
    GdiFlush();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteObject(font);
  DeleteDC(dc);
  return median(us);
}

// Median milliseconds of `f` over `rounds` runs.
template <class F>
double medianMs(int rounds, F f) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; i++) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::filesystem::path launcherExe = besideMe(QUARVEL_BENCH_LAUNCHER);
  const std::filesystem::path bareExe = besideMe(QUARVEL_BENCH_BARE);

  std::error_code ec;
  const auto size = std::filesystem::file_size(launcherExe, ec);
  if (ec) {
    std::printf("QuarvelLauncher.exe not found beside the benchmark\n");
    return 1;
  }
  std::printf("QuarvelLauncher.exe size            %10llu bytes  (%.2f MiB; budget 1.00 MiB)\n",
              static_cast<unsigned long long>(size), static_cast<double>(size) / (1 << 20));

  // A private install folder: the launcher installs itself there on every start.
  wchar_t tmp[MAX_PATH + 1];
  const std::filesystem::path home =
      std::filesystem::path(std::wstring(tmp, GetTempPathW(MAX_PATH + 1, tmp))) /
      (L"quarvel-bench-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(home, ec);
  SetEnvironmentVariableW(L"LOCALAPPDATA", home.c_str());
  SetEnvironmentVariableW(L"AppData", home.c_str());

  startToFirstPaint(bareExe);  // warm-up: the first start of each loads Wine's libraries
  startToFirstPaint(launcherExe);
  bool seen = false;
  for (const DWORD dpi : {96, 144}) {
    launcher::testing::ScopedLogPixels scale(dpi);
    std::vector<double> bare, ours, ratios;
    for (int i = 0; i < rounds; i++) {
      const double b = startToFirstPaint(bareExe);
      const double l = startToFirstPaint(launcherExe);
      if (b <= 0 || l <= 0) continue;
      bare.push_back(b);
      ours.push_back(l);
      ratios.push_back(l / b);
    }
    if (ratios.empty()) continue;
    seen = true;
    std::printf("at %lu DPI%s\n", static_cast<unsigned long>(dpi),
                scale.ok() ? "" : " (LogPixels could not be set: the prefix's own DPI)");
    std::printf("start to first paint, bare window   %10.1f ms   (median of %zu)\n", median(bare),
                bare.size());
    std::printf("start to first paint, launcher      %10.1f ms\n", median(ours));
    // Under Wine one start differs from the next by tens of milliseconds: the quartiles say how
    // far one run's median can be trusted.
    std::printf(
        "  ratio launcher / bare             %10.2fx   (median of rounds, quartiles "
        "%.2f-%.2f; budget 1.20x)\n",
        median(ratios), quantile(ratios, 0.25), quantile(ratios, 0.75));
  }
  std::filesystem::remove_all(home, ec);
  if (!seen) {
    std::printf("start to first paint: no window seen (no display?)\n");
    return 1;
  }
  std::printf("one full paint into a memory bitmap %10.1f us   (median of 500)\n",
              paintMicroseconds(500));
  // The artwork made at start-up, before the window can show.
  std::printf("  start-up: banner and its rows      %10.1f ms   (median of 9)\n",
              medianMs(9, [] { launcher::bgrBottomUp(logo::Header(460, 190)); }));
  std::printf("  start-up: window icon as PNG       %10.1f ms   (median of 9)\n",
              medianMs(9, [] { logo::PNG(logo::Icon(64)); }));
  return 0;
}

// Starting a program that inherits exactly its three standard streams and nothing else. Windows
// only; any thread may call.
#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"

namespace quarvel {

struct ProcessStart {
  // Full path, passed as the application name: nothing is searched for, and the command line
  // cannot name another program.
  std::wstring program;
  // The whole command line, the program's own quoted name first.
  std::wstring commandLine;
  // Working folder; empty: the caller's own.
  std::wstring workDir;
  // A complete UTF-16 environment block (CREATE_UNICODE_ENVIRONMENT is added), or null for the
  // caller's own.
  const wchar_t* environment = nullptr;
  // CreateProcessW creation flags, besides the ones this adds.
  DWORD creationFlags = 0;
  // Start with its window hidden (SW_HIDE).
  bool hidden = false;
  // The child's standard input, output and error. They are made inheritable here and are the
  // only handles the child inherits (an explicit handle list), so the caller's files, sockets
  // and pipes to other children never reach it. One handle may serve several streams.
  HANDLE streams[3] = {};
};

// Starts the program without waiting for it. The caller owns both handles it returns. Fails with
// the system's reason ("start <program>: ...").
Result<PROCESS_INFORMATION> startProcessWithStreams(const ProcessStart& start);

}  // namespace quarvel

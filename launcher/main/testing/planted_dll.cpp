// A stand-in for a DLL an attacker leaves where a program might load it from (a Downloads folder
// a browser saved it into). Built once per name it poses as (winhttp.dll, bcrypt.dll), exporting
// every function of the real one as a stub, so any program that imports it loads it. Loading it
// is the attack: on attach it creates the file named by QUARVEL_PLANTED_MARKER.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"QUARVEL_PLANTED_MARKER", path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
  }
  return TRUE;
}

// Every export of the planted DLL is this (see the .def made by CMake): it fails whatever it is.
extern "C" __declspec(dllexport) long long plantedStub() { return 0; }

// A program that imports WinHTTP and BCrypt the ordinary way and loads DLLs with the default
// search order, as a program that neither delay-loads them nor restricts the search would. The
// planted DLL test runs it to show that its set-up really lets a planted DLL in.
#include <windows.h>
// The BCrypt and WinHTTP headers need the types of windows.h first.
#include <bcrypt.h>
#include <winhttp.h>

int main() {
  BCRYPT_ALG_HANDLE alg = nullptr;
  const bool hashing = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
  if (hashing) BCryptCloseAlgorithmProvider(alg, 0);
  return WinHttpCheckPlatform() && hashing ? 0 : 1;
}

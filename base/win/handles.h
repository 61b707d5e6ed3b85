// Owners of Win32 handles: the kinds of UniqueResource for kernel, WinHTTP and GDI handles.
// Windows only.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/unique_resource.h"

namespace quarvel {

struct KernelHandleKind {
  using Type = HANDLE;
  static HANDLE none() { return nullptr; }
  // CreateFileW and friends disagree on which of the two signals failure, so both mean "none".
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};

struct InternetHandleKind {
  using Type = HINTERNET;
  static HINTERNET none() { return nullptr; }
  static bool valid(HINTERNET h) { return h != nullptr; }
  static bool close(HINTERNET h) { return WinHttpCloseHandle(h) != 0; }
};

struct MappedViewKind {
  using Type = void*;
  static void* none() { return nullptr; }
  static bool valid(void* p) { return p != nullptr; }
  static bool close(void* p) { return UnmapViewOfFile(p) != 0; }
};

// H is one of the GDI object types that DeleteObject releases (HFONT, HBRUSH, HPEN, HBITMAP,
// HRGN). Not for stock objects, and not while the object is still selected into a DC.
template <class H>
struct GdiObjectKind {
  using Type = H;
  static H none() { return nullptr; }
  static bool valid(H h) { return h != nullptr; }
  static bool close(H h) { return DeleteObject(h) != 0; }
};

// A kernel HANDLE (file, process, thread, pipe, event...).
using UniqueHandle = UniqueResource<KernelHandleKind>;
// A WinHTTP handle (session, connection or request). Close a request before its connection and
// a connection before its session.
using InternetHandle = UniqueResource<InternetHandleKind>;
// A view of a file mapping (MapViewOfFile); the mapping's handle may be closed before it.
using MappedView = UniqueResource<MappedViewKind>;
// A GDI object: GdiObject<HFONT>, GdiObject<HBITMAP>...
template <class H>
using GdiObject = UniqueResource<GdiObjectKind<H>>;

}  // namespace quarvel

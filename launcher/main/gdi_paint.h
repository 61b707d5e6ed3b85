// Carries out the paint lists of paint_list.h with GDI, on any device context: the window's
// (paint, drawButton) or a memory bitmap's (tests, benchmarks). Windows only; window thread, or
// any thread that owns the device context it draws on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/main/paint_list.h"
#include "launcher/main/window_layout.h"

namespace launcher {

// The text as the window system draws it: UTF-16 where invalid UTF-8 becomes U+FFFD and a NUL
// character is shown as U+FFFD too, so a name with a NUL in it is drawn whole instead of cut off
// or dropped.
std::wstring drawableText(std::string_view utf8);

// One solid brush of `color` for this fill only, then released.
void fill(HDC dc, Rect r, ColorRef color);
// Sets the text colour and draws the text in `r` with DrawTextW `flags`. Font and background
// mode are the caller's. A text that fits (one line: no wider than `r` less a pixel each side;
// wrapped: also no taller) is drawn exactly so. One that does not is drawn in the largest smaller
// height of the same font that fits, down to kMinTextHeight, and at that height, if it still does
// not fit, cut with an ellipsis. The caller's font is selected again afterwards. `minHeight` is
// kMinTextHeight at the window's scale.
void label(HDC dc, std::string_view text, Rect r, ColorRef color, unsigned flags,
           int minHeight = kMinTextHeight);

// The main window's client area for `s` at `dpi` on `dc` (its origin at the client's top-left),
// labels in `font` (the body font at that scale). `headerBits` is the banner at that scale as
// bgrBottomUp made it (349600 bytes at 96; any other size draws no banner). The font selected
// before is selected again afterwards.
void drawWindow(HDC dc, const Snapshot& s, HFONT font, const std::vector<std::uint8_t>& headerBits,
                int dpi = kBaseDpi);

// Only the part of that client area inside `piece` (client pixels), drawn on the device context
// of a control that covers `piece`: its origin at the piece's top-left. What the control shows is
// then pixel for pixel what the window would show there.
void drawWindowPiece(HDC dc, const Snapshot& s, HFONT font,
                     const std::vector<std::uint8_t>& headerBits, int dpi, Rect piece);

// The Play button's look for `itemState` (ODS_* bits) in `item`, caption in `font`, at `dpi`.
void drawPlayButton(HDC dc, unsigned itemState, const RECT& item, HFONT font, int dpi = kBaseDpi);

}  // namespace launcher

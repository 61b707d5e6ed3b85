// The main window's controls: the two fields and the Play button, and the owner-drawn static
// controls that carry the pieces of the face a screen reader must read (the status line, the two
// captions, the info line). Windows only; window thread only.
//
// The statics draw exactly what the window's own paint would draw under them (drawWindowPiece),
// so they change no pixel; they give the accessibility layer names: each caption is created
// right before its field, which takes the caption as its name, and the status and info statics
// hold the current texts of their lines.
#pragma once

#include <windows.h>

#include <string>

#include "launcher/main/paint_list.h"

namespace launcher {

// What the password field shows for each typed character: a black circle (U+25CF).
inline constexpr wchar_t kPasswordMask = 0x25CF;

// Creates every control on `main` at `dpi`, in reading order (status, nickname caption and field,
// password caption and field, Play, info), and publishes hwndNick, hwndPass and hwndPlay. The
// nickname field starts with `nick` (empty when it holds a NUL). Fields and statics get `body`,
// the button `button`. Fields take at most 16 and 40 UTF-16 units.
void createControls(HWND main, int dpi, HFONT body, HFONT button, const std::string& nick);

// Moves every control to its place at `dpi` and gives it the fonts of that scale.
void placeControls(int dpi, HFONT body, HFONT button);

// Gives the status and info statics the texts of `s` and repaints those whose look changed
// (text, or the info line's error colour). Called by each paint of the main window, which alone
// learns of a change: a repaint request invalidates the main window only.
void syncFaceControls(const Snapshot& s);

// Leaves every control's rectangle out of `dc`'s clipping: the main window does not clip its
// children, and painting over them would blank them until they repaint themselves.
void excludeControls(HWND main, HDC dc);

// The control's rectangle in the client pixels of its parent.
Rect clientRect(HWND control);

}  // namespace launcher

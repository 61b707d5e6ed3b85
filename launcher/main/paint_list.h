// What the launcher window and its Play button draw, as data: the fills, the banner copy and the
// labels that painting issues for one snapshot of the shared state, in the order it issues them.
// Portable and pure, so the layout is tested without a window system; gdi_paint.h carries a list
// out on a device context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

// Left, top, right, bottom in client pixels; right and bottom exclusive.
struct Rect {
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A colour as the window system takes it: red in the low byte, then green, then blue.
using ColorRef = std::uint32_t;
constexpr ColorRef rgbc(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r + 256 * g + 65536 * b;
}

// Every colour the launcher uses.
namespace colors {
inline constexpr ColorRef background = 0x241D1B;
inline constexpr ColorRef dotOnline = 0x5AC85A;
inline constexpr ColorRef dotOffline = 0x3C46C8;
inline constexpr ColorRef text = 0xD6CCC8;  // status text; info text when not an error
inline constexpr ColorRef field = 0x362B28;  // field frame and the edit fields' background
inline constexpr ColorRef underline = 0x469650;
inline constexpr ColorRef caption = 0xBAAEAA;
inline constexpr ColorRef track = 0x3A302D;
inline constexpr ColorRef bar = 0x46BEF0;
inline constexpr ColorRef error = 0x646EF0;
inline constexpr ColorRef hint = 0x7E726E;
inline constexpr ColorRef fieldText = 0xF0F0F0;
inline constexpr ColorRef buttonBase = 0x1C5026;
inline constexpr ColorRef buttonRim = 0x50B96E;
inline constexpr ColorRef buttonFace = 0x328C46;
inline constexpr ColorRef buttonFacePressed = 0x2A783A;
inline constexpr ColorRef buttonBaseDisabled = 0x342E2D;
inline constexpr ColorRef buttonRimDisabled = 0x6A615F;
inline constexpr ColorRef buttonFaceDisabled = 0x504846;
inline constexpr ColorRef buttonText = 0xFFFFFF;
}  // namespace colors

// Text layout flags, with the window system's values (DrawTextW).
namespace textFlags {
inline constexpr unsigned leftMiddle = 36;    // DT_VCENTER | DT_SINGLELINE
inline constexpr unsigned centreMiddle = 37;  // DT_CENTER | DT_VCENTER | DT_SINGLELINE
inline constexpr unsigned wrapCentred = 17;   // DT_CENTER | DT_WORDBREAK, from the top
inline constexpr unsigned centreTop = 33;     // DT_CENTER | DT_SINGLELINE
}  // namespace textFlags

// Client area and the banner at its top.
inline constexpr int kClientWidth = 460;
inline constexpr int kClientHeight = 540;
inline constexpr int kBannerWidth = 460;
inline constexpr int kBannerHeight = 190;

// Where the controls sit, and the pieces of the face that controls of their own carry (so that
// screen readers can name them), at 96 DPI.
namespace layout {
inline constexpr Rect statusText{58, 194, 440, 220};
inline constexpr Rect nickCaption{40, 227, 140, 263};
inline constexpr Rect nickField{150, 232, 420, 258};
inline constexpr Rect passCaption{40, 279, 140, 315};
inline constexpr Rect passField{150, 284, 420, 310};
inline constexpr Rect playButton{40, 340, 420, 392};
inline constexpr Rect infoLine{40, 428, 420, 480};
}  // namespace layout

// The field captions, which name the fields.
inline constexpr char kNickCaption[] = "Ник";
inline constexpr char kPassCaption[] = "Пароль";

// The Play button's caption while it is enabled (its window text too).
inline constexpr char kPlayCaption[] = "Играть";

// The state fields a paint shows, copied under the lock at the start of the paint.
struct Snapshot {
  std::string status;
  std::string info;
  double progress = -1;
  bool online = false;
  bool infoErr = false;
};

// One drawing step. Fill: `rect` with `color`. Banner: the banner image, exactly the size of
// `rect` (460 by 190 at 96 DPI). Label: `text` (UTF-8, may hold any bytes) in `rect`, colour
// `color`, `flags`.
struct PaintOp {
  enum class Kind { Fill, Banner, Label };
  Kind kind = Kind::Fill;
  Rect rect;
  ColorRef color = 0;
  unsigned flags = 0;
  std::string text;
  friend bool operator==(const PaintOp&, const PaintOp&) = default;
};

// The main window's paint for `s`: background, banner, status dot and text, both field frames,
// underlines and captions, progress track and bar (only when progress is 0 or more; NaN counts as
// less), info line, hint. Every label of it uses the body font. At another `dpi` than 96 every
// rectangle is scaled (window_layout.h); the banner's rectangle is then the scaled banner's size.
std::vector<PaintOp> windowPaint(const Snapshot& s, int dpi = 96);

// The Play button's look for the window system's item state (bit 0 pressed, bit 2 disabled) in
// `item` (already at its scale): base, rim, face, then the caption in the button font. The rim,
// the base strip and the caption's lift are 3, 5 and 4 pixels at 96 and scale with `dpi`.
std::vector<PaintOp> buttonPaint(unsigned itemState, Rect item, int dpi = 96);

// The bar's width in pixels for a progress fraction of 0 or more: 380 × progress truncated
// toward zero, held to what a 32-bit integer can take.
std::int32_t barWidth(double progress);

}  // namespace launcher

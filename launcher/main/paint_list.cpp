/*
 * Turns a state snapshot or a button state into an ordered list of drawing steps and draws nothing
 * itself. Order matters, because a later step paints over an earlier one. Window coordinates are
 * written at 96 DPI and scaled in one pass at the end, while the button gets a rectangle already
 * at scale and scales only its border widths.
 */
#include "launcher/main/paint_list.h"

#include <cmath>
#include <limits>

#include "launcher/main/window_layout.h"

namespace launcher {
namespace {

PaintOp fill(Rect r, ColorRef c) { return PaintOp{PaintOp::Kind::Fill, r, c, 0, {}}; }

PaintOp label(std::string text, Rect r, ColorRef c, unsigned flags) {
  return PaintOp{PaintOp::Kind::Label, r, c, flags, std::move(text)};
}

}  // namespace

std::int32_t barWidth(double progress) {
  // Truncation keeps the bar short of full until progress reaches 1: 0.999 gives 379.62, so 379 of
  // 380 pixels.
  const double w = std::trunc(380.0 * progress);
  // Out of range is not a fraction the download reports; hold it instead of overflowing.
  if (!(w < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
  if (!(w > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  // The two checks above must come first: converting a double that does not fit is undefined
  // behaviour.
  return static_cast<std::int32_t>(w);
}

std::vector<PaintOp> windowPaint(const Snapshot& s, int dpi) {
  std::vector<PaintOp> ops;
  ops.reserve(16);
  ops.push_back(fill({0, 190, 460, 540}, colors::background));
  ops.push_back(PaintOp{PaintOp::Kind::Banner, {0, 0, kBannerWidth, kBannerHeight}, 0, 0, {}});
  ops.push_back(fill({40, 202, 50, 212}, s.online ? colors::dotOnline : colors::dotOffline));
  ops.push_back(label(s.status, layout::statusText, colors::text, textFlags::leftMiddle));

  struct Field {
    Rect caption;
    const char* text;
  };
  for (const Field f :
       {Field{layout::nickCaption, kNickCaption}, Field{layout::passCaption, kPassCaption}}) {
    // For the nickname y is 232, so the frame spans 227 to 263: 5 pixels above and below the edit
    // control, 6 beyond each side.
    const int y = f.caption.t + 5;  // top of the edit control
    ops.push_back(fill({144, y - 5, 426, y + 31}, colors::field));
    ops.push_back(fill({144, y + 31, 426, y + 33}, colors::underline));
    ops.push_back(label(f.text, f.caption, colors::caption, textFlags::leftMiddle));
  }

  if (s.progress >= 0) {  // false for NaN
    ops.push_back(fill({40, 410, 420, 420}, colors::track));
    ops.push_back(fill({40, 410, 40 + barWidth(s.progress), 420}, colors::bar));
  }

  ops.push_back(label(s.info, layout::infoLine, s.infoErr ? colors::error : colors::text,
                      textFlags::wrapCentred));
  ops.push_back(label("Первый вход с новым ником создаёт игрока с этим паролем",
                      {20, 500, 440, 530}, colors::hint, textFlags::centreTop));
  // The bar is truncated at 96 DPI before scaling: half progress ends at 230, which becomes 345 at
  // 144.
  if (dpi != kBaseDpi) {
    for (PaintOp& op : ops) op.rect = scaled(op.rect, dpi);
  }
  return ops;
}

std::vector<PaintOp> buttonPaint(unsigned itemState, Rect item, int dpi) {
  const bool disabled = (itemState & 4) != 0;  // ODS_DISABLED
  const bool pressed = (itemState & 1) != 0;   // ODS_SELECTED
  ColorRef base = colors::buttonBase, rim = colors::buttonRim;
  ColorRef face = pressed ? colors::buttonFacePressed : colors::buttonFace;
  // Tested after pressed, so state 5 (both bits) looks disabled.
  if (disabled) {
    base = colors::buttonBaseDisabled;
    rim = colors::buttonRimDisabled;
    face = colors::buttonFaceDisabled;
  }
  const auto [l, t, r, b] = item;
  const int rimWidth = scaledThickness(3, dpi), baseHeight = scaledThickness(5, dpi);
  const int lift = scaledThickness(4, dpi);
  // Each fill leaves part of the one before visible: the base as a bottom strip, the rim on the
  // top and sides.
  return {
      fill({l, t, r, b}, base),
      fill({l, t, r, b - baseHeight}, rim),
      fill({l + rimWidth, t + rimWidth, r - rimWidth, b - baseHeight}, face),
      label(disabled ? "Подожди..." : kPlayCaption, {l, t, r, b - lift}, colors::buttonText,
            textFlags::centreMiddle),
  };
}

}  // namespace launcher

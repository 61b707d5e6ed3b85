#include "launcher/main/paint_list.h"

#include <cmath>
#include <limits>

namespace launcher {
namespace {

PaintOp fill(Rect r, ColorRef c) { return PaintOp{PaintOp::Kind::Fill, r, c, 0, {}}; }

PaintOp label(std::string text, Rect r, ColorRef c, unsigned flags) {
  return PaintOp{PaintOp::Kind::Label, r, c, flags, std::move(text)};
}

}  // namespace

std::int32_t barWidth(double progress) {
  const double w = std::trunc(380.0 * progress);
  // Out of range is not a fraction the download reports; hold it instead of overflowing.
  if (!(w < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
  if (!(w > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(w);
}

std::vector<PaintOp> windowPaint(const Snapshot& s) {
  std::vector<PaintOp> ops;
  ops.reserve(16);
  ops.push_back(fill({0, 190, 460, 540}, colors::background));
  ops.push_back(PaintOp{PaintOp::Kind::Banner, {0, 0, kBannerWidth, kBannerHeight}, 0, 0, {}});
  ops.push_back(fill({40, 202, 50, 212}, s.online ? colors::dotOnline : colors::dotOffline));
  ops.push_back(label(s.status, {58, 194, 440, 220}, colors::text, textFlags::leftMiddle));

  struct Field {
    int y;  // top of the edit control
    const char* caption;
  };
  for (const Field f : {Field{232, "Ник"}, Field{284, "Пароль"}}) {
    ops.push_back(fill({144, f.y - 5, 426, f.y + 31}, colors::field));
    ops.push_back(fill({144, f.y + 31, 426, f.y + 33}, colors::underline));
    ops.push_back(label(f.caption, {40, f.y - 5, 140, f.y + 31}, colors::caption,
                        textFlags::leftMiddle));
  }

  if (s.progress >= 0) {  // false for NaN
    ops.push_back(fill({40, 410, 420, 420}, colors::track));
    ops.push_back(fill({40, 410, 40 + barWidth(s.progress), 420}, colors::bar));
  }

  ops.push_back(label(s.info, {40, 428, 420, 480}, s.infoErr ? colors::error : colors::text,
                      textFlags::wrapCentred));
  ops.push_back(label("Первый вход с новым ником создаёт игрока с этим паролем",
                      {20, 500, 440, 530}, colors::hint, textFlags::centreTop));
  return ops;
}

std::vector<PaintOp> buttonPaint(unsigned itemState, Rect item) {
  const bool disabled = (itemState & 4) != 0;  // ODS_DISABLED
  const bool pressed = (itemState & 1) != 0;   // ODS_SELECTED
  ColorRef base = colors::buttonBase, rim = colors::buttonRim;
  ColorRef face = pressed ? colors::buttonFacePressed : colors::buttonFace;
  if (disabled) {
    base = colors::buttonBaseDisabled;
    rim = colors::buttonRimDisabled;
    face = colors::buttonFaceDisabled;
  }
  const auto [l, t, r, b] = item;
  return {
      fill({l, t, r, b}, base),
      fill({l, t, r, b - 5}, rim),
      fill({l + 3, t + 3, r - 3, b - 5}, face),
      label(disabled ? "Подожди..." : kPlayCaption, {l, t, r, b - 4}, colors::buttonText,
            textFlags::centreMiddle),
  };
}

}  // namespace launcher

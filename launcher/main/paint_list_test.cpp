/*
 * Checks the paint lists as plain data, without a window or device context. One test spells out
 * the whole window list at 96 DPI; others vary progress, connection, error and button state and
 * look at the steps these affect. The scaling tests build on the 96 DPI list and add worked
 * rectangles at 144. Several checks pick steps by index, so inserting or reordering a step in
 * windowPaint or buttonPaint means updating those numbers.
 */
#include "launcher/main/paint_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "launcher/main/window_layout.h"

namespace launcher {
namespace {

using Kind = PaintOp::Kind;

// Leaves flags 0 and text empty as the painting code does, since PaintOp equality compares every
// field.
PaintOp F(Rect r, ColorRef c) { return {Kind::Fill, r, c, 0, {}}; }
PaintOp L(std::string t, Rect r, ColorRef c, unsigned f) { return {Kind::Label, r, c, f, t}; }

// Red sits in the low byte, so 27, 29, 36 (hex 1B, 1D, 24) packs to 0x241D1B, the reverse of the
// usual RRGGBB reading.
TEST(PaintListTest, RgbcPacksRedLow) {
  EXPECT_EQ(rgbc(27, 29, 36), colors::background);
  EXPECT_EQ(rgbc(240, 190, 70), colors::bar);
  EXPECT_EQ(rgbc(58, 120, 42), colors::buttonFacePressed);
  EXPECT_EQ(rgbc(255, 0, 0), 0xFFu);
}

// The whole list for one state, step by step.
TEST(PaintListTest, WholeWindowOnlineWithDownload) {
  // Progress 0.5 gives a bar of 190 pixels, which ends at 40 + 190 = 230 in the list below.
  // Colours and flags are literals there, so a changed constant in the header fails this test.
  Snapshot s{"Сервер в сети, игроков: 0", "Скачиваю игру: 50%", 0.5, true, false};
  const std::vector<PaintOp> expected = {
      F({0, 190, 460, 540}, 0x241D1B),
      {Kind::Banner, {0, 0, 460, 190}, 0, 0, {}},
      F({40, 202, 50, 212}, 0x5AC85A),
      L("Сервер в сети, игроков: 0", {58, 194, 440, 220}, 0xD6CCC8, 36),
      F({144, 227, 426, 263}, 0x362B28),
      F({144, 263, 426, 265}, 0x469650),
      L("Ник", {40, 227, 140, 263}, 0xBAAEAA, 36),
      F({144, 279, 426, 315}, 0x362B28),
      F({144, 315, 426, 317}, 0x469650),
      L("Пароль", {40, 279, 140, 315}, 0xBAAEAA, 36),
      F({40, 410, 420, 420}, 0x3A302D),
      F({40, 410, 230, 420}, 0x46BEF0),
      L("Скачиваю игру: 50%", {40, 428, 420, 480}, 0xD6CCC8, 17),
      L("Первый вход с новым ником создаёт игрока с этим паролем", {20, 500, 440, 530},
        0x7E726E, 33),
  };
  EXPECT_EQ(windowPaint(s), expected);
}

// Returns the first match, which is enough for the track and bar, whose colours no other window
// fill uses. The pointer goes into `ops`, so it is valid only while that vector lives unchanged.
const PaintOp* findFill(const std::vector<PaintOp>& ops, ColorRef c) {
  for (const PaintOp& op : ops) {
    if (op.kind == Kind::Fill && op.color == c) return &op;
  }
  return nullptr;
}

// Negative values and NaN leave out both track and bar. Zero, including -0.0, still yields both
// steps, the bar then being empty with its right edge at its left edge, 40.
TEST(PaintListTest, ProgressBar) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double progress;
    bool track;
    int barRight;  // when the track is drawn
  } cases[] = {
      {-1, false, 0},   {-0.0001, false, 0}, {nan, false, 0},  {0, true, 40},
      {0.5, true, 230}, {0.999, true, 419},  {1, true, 420},   {-0.0, true, 40},
  };
  for (const Case& c : cases) {
    const auto ops = windowPaint({"s", "", c.progress, false, false});
    const PaintOp* track = findFill(ops, colors::track);
    const PaintOp* bar = findFill(ops, colors::bar);
    EXPECT_EQ(track != nullptr, c.track) << c.progress;
    EXPECT_EQ(bar != nullptr, c.track) << c.progress;
    // The checks above do not stop the test, so a missing step must be skipped before the pointers
    // are used.
    if (!track || !bar) continue;
    EXPECT_EQ(track->rect, (Rect{40, 410, 420, 420})) << c.progress;
    EXPECT_EQ(bar->rect, (Rect{40, 410, c.barRight, 420})) << c.progress;
    // Both pointers come from the same vector, so their difference is the distance in steps.
    EXPECT_EQ(bar - track, 1) << "bar right after its track";
  }
}

// 380 × 0.0026 is 0.988, which truncates to 0 where rounding would give 1. Huge and infinite
// values are held at the largest 32-bit integer.
TEST(PaintListTest, BarWidthTruncatesAndHoldsRange) {
  EXPECT_EQ(barWidth(0.999), 379);
  EXPECT_EQ(barWidth(0.0026), 0);
  EXPECT_EQ(barWidth(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(barWidth(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int32_t>::max());
}

TEST(PaintListTest, DotAndInfoColours) {
  struct Case {
    bool online, infoErr;
    ColorRef dot, info;
  } cases[] = {
      {true, false, 0x5AC85A, 0xD6CCC8},
      {false, false, 0x3C46C8, 0xD6CCC8},
      {false, true, 0x3C46C8, 0x646EF0},
      {true, true, 0x5AC85A, 0x646EF0},
  };
  for (const Case& c : cases) {
    const auto ops = windowPaint({"st", "info", -1, c.online, c.infoErr});
    // The full list has 14 steps; without track and bar 12 remain, which puts the info line at
    // index 10. The assertion stops the test before a shorter list could be indexed.
    ASSERT_EQ(ops.size(), 12u) << "no progress ops at -1";
    EXPECT_EQ(ops[2], F({40, 202, 50, 212}, c.dot));
    EXPECT_EQ(ops[3].color, colors::text) << "status text keeps its colour";
    EXPECT_EQ(ops[10], L("info", {40, 428, 420, 480}, c.info, 17));
  }
}

TEST(PaintListTest, TextsPassThroughUnchanged) {
  // Player names come from the server: whatever bytes they hold reach the label as they are
  // (the window layer makes them drawable).
  const std::string odd("a\0b\xff", 4);
  // The string was built with an explicit length of 4, since a plain literal would end at the NUL.
  // Comparing whole strings then shows that neither the NUL nor the invalid byte 0xFF is lost.
  const auto ops = windowPaint({odd, "", -1, true, false});
  EXPECT_EQ(ops[3].text, odd);
  EXPECT_EQ(windowPaint({"", "", -1, false, false})[10].text, "") << "empty info: blank line";
}

TEST(PaintListTest, ButtonLooks) {
  struct Case {
    unsigned state;
    ColorRef base, rim, face;
    const char* text;
  } cases[] = {
      {0, 0x1C5026, 0x50B96E, 0x328C46, "Играть"},
      {1, 0x1C5026, 0x50B96E, 0x2A783A, "Играть"},       // pressed
      {4, 0x342E2D, 0x6A615F, 0x504846, "Подожди..."},   // disabled
      {5, 0x342E2D, 0x6A615F, 0x504846, "Подожди..."},   // disabled and pressed
      {0x10, 0x1C5026, 0x50B96E, 0x328C46, "Играть"},    // focus: no look of its own
  };
  // For a 380 by 52 item the base strip takes 5 pixels (52 to 47), the rim 3 on the top and sides,
  // and the caption box ends 4 higher, at 48.
  for (const Case& c : cases) {
    const std::vector<PaintOp> expected = {
        F({0, 0, 380, 52}, c.base),
        F({0, 0, 380, 47}, c.rim),
        F({3, 3, 377, 47}, c.face),
        L(c.text, {0, 0, 380, 48}, 0xFFFFFF, 37),
    };
    EXPECT_EQ(buttonPaint(c.state, {0, 0, 380, 52}), expected) << c.state;
  }
  // Offsets follow the item rectangle.
  const auto moved = buttonPaint(0, {40, 340, 420, 392});
  EXPECT_EQ(moved[2].rect, (Rect{43, 343, 417, 387}));
  EXPECT_EQ(moved[3].rect, (Rect{40, 340, 420, 388}));
}

// At another scale the same steps, each rectangle scaled edge by edge: at 150 % the status dot
// 40..50 becomes 60..75, the banner 690 by 285, the 2-pixel underline 3 pixels.
TEST(PaintListTest, WholeWindowScaled) {
  // Progress is 0.5 so that the track and bar are among the steps compared.
  const Snapshot s{"st", "info", 0.5, true, false};
  const std::vector<PaintOp> base = windowPaint(s);
  for (int dpi : {120, 144, 192}) {
    SCOPED_TRACE(dpi);
    const std::vector<PaintOp> ops = windowPaint(s, dpi);
    // Must hold before the loop, which indexes `base` by positions in `ops`.
    ASSERT_EQ(ops.size(), base.size());
    for (size_t i = 0; i < ops.size(); ++i) {
      PaintOp want = base[i];
      want.rect = scaled(want.rect, dpi);
      EXPECT_EQ(ops[i], want) << i;
    }
  }
  // The loop above takes its expected values from scaled() itself; these fixed numbers pin the
  // rounding independently. The underline's edges 263 and 265 become 394.5 and 397.5, rounded up
  // to 395 and 398.
  const std::vector<PaintOp> at144 = windowPaint(s, 144);
  EXPECT_EQ(at144[1].rect, (Rect{0, 0, 690, 285})) << "banner";
  EXPECT_EQ(at144[2].rect, (Rect{60, 303, 75, 318})) << "status dot";
  EXPECT_EQ(at144[5].rect, (Rect{216, 395, 639, 398})) << "nickname underline";
  EXPECT_EQ(findFill(at144, colors::bar)->rect, (Rect{60, 615, 345, 630})) << "bar at 50 %";
}

TEST(PaintListTest, ButtonScaled) {
  // 150 %: the Play button is 570 by 78; rim 5 (4.5 rounded up), base 8 (7.5), lift 6.
  const std::vector<PaintOp> at144 = buttonPaint(0, {0, 0, 570, 78}, 144);
  EXPECT_EQ(at144[1].rect, (Rect{0, 0, 570, 70}));
  EXPECT_EQ(at144[2].rect, (Rect{5, 5, 565, 70}));
  EXPECT_EQ(at144[3].rect, (Rect{0, 0, 570, 72}));
  // Below 96 DPI a border still keeps a pixel.
  const std::vector<PaintOp> at24 = buttonPaint(0, {0, 0, 95, 13}, 24);
  EXPECT_EQ(at24[2].rect, (Rect{1, 1, 94, 12}));
}

}  // namespace
}  // namespace launcher

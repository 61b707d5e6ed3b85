// Painting into a memory bitmap: every fill and the banner at their exact pixels; text only
// where its rectangle allows (fonts differ between systems, so text pixels are not compared).
#include "launcher/main/gdi_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "base/win/win32.h"
#include "launcher/main/window.h"
#include "launcher/main/window_layout.h"
#include "logo/header.h"

namespace launcher {
namespace {

// Pixels as the DIB holds them: 0x00RRGGBB.
std::uint32_t dibColor(ColorRef c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// A top-down 32-bit memory bitmap with its own device context, pre-filled with a colour no
// paint uses, so an unpainted pixel shows.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&px_), nullptr, 0);
    old_ = SelectObject(dc_, bmp_);
    for (int i = 0; i < w * h; i++) px_[i] = kUnpainted;
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool ok() const { return dc_ && bmp_ && px_; }
  HDC dc() const { return dc_; }
  std::uint32_t at(int x, int y) const {
    GdiFlush();
    return px_[y * w_ + x] & 0xFFFFFF;
  }
  int width() const { return w_; }
  int height() const { return h_; }

  static constexpr std::uint32_t kUnpainted = 0x00FF00FF;

 private:
  int w_, h_;
  HDC dc_ = nullptr;
  HBITMAP bmp_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* px_ = nullptr;
};

bool inside(const Rect& r, int x, int y) { return x >= r.l && x < r.r && y >= r.t && y < r.b; }

// What the fills and the banner of `ops` leave, without any text: the expected picture.
std::vector<std::uint32_t> reference(const std::vector<PaintOp>& ops, int w, int h) {
  static const logo::Image banner = logo::Header(460, 190);
  std::vector<std::uint32_t> px(static_cast<size_t>(w) * h, Canvas::kUnpainted);
  for (const PaintOp& op : ops) {
    for (int y = std::max(0, op.rect.t); y < std::min(h, op.rect.b); y++) {
      for (int x = std::max(0, op.rect.l); x < std::min(w, op.rect.r); x++) {
        if (op.kind == PaintOp::Kind::Fill) px[y * w + x] = dibColor(op.color);
        if (op.kind == PaintOp::Kind::Banner) {
          const logo::Pixel p = banner.get(x - op.rect.l, y - op.rect.t);
          px[y * w + x] = (p.r << 16) | (p.g << 8) | p.b;
        }
      }
    }
  }
  return px;
}

// Compares the canvas with the reference of `ops`: exact outside every label's rectangle; inside
// a label with text, at least one pixel differs from what lies beneath (the text was drawn).
void expectPainted(const Canvas& c, const std::vector<PaintOp>& ops) {
  const std::vector<std::uint32_t> want = reference(ops, c.width(), c.height());
  std::vector<const PaintOp*> labels;
  for (const PaintOp& op : ops) {
    if (op.kind == PaintOp::Kind::Label) labels.push_back(&op);
  }
  int mismatches = 0;
  for (int y = 0; y < c.height(); y++) {
    for (int x = 0; x < c.width(); x++) {
      bool inLabel = false;
      for (const PaintOp* l : labels) inLabel = inLabel || inside(l->rect, x, y);
      if (inLabel) continue;
      if (c.at(x, y) != want[y * c.width() + x] && mismatches++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << c.at(x, y) << ", want "
                      << want[y * c.width() + x];
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  for (const PaintOp* l : labels) {
    int changed = 0;
    for (int y = l->rect.t; y < l->rect.b; y++) {
      for (int x = l->rect.l; x < l->rect.r; x++) {
        changed += c.at(x, y) != want[y * c.width() + x];
      }
    }
    if (l->text.empty()) {
      EXPECT_EQ(changed, 0) << "an empty label draws nothing";
    } else {
      EXPECT_GT(changed, 0) << "no text drawn for \"" << l->text << "\"";
    }
  }
}

class GdiPaintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bits_ = new std::vector<std::uint8_t>(bgrBottomUp(logo::Header(460, 190)));
    body_ = makeFont(19, 400);
    button_ = makeFont(22, 700);
  }
  static void TearDownTestSuite() {
    delete bits_;
    DeleteObject(body_);
    DeleteObject(button_);
  }
  static inline std::vector<std::uint8_t>* bits_ = nullptr;
  static inline HFONT body_ = nullptr;
  static inline HFONT button_ = nullptr;
};

TEST_F(GdiPaintTest, WindowStates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Snapshot cases[] = {
      {"Сервер: проверяю...", "", -1, false, false},
      {"Сервер в сети, игроков: 3 - Жора, Alex, bob", "Скачиваю игру: 50%", 0.5, true, false},
      {"Сервер не отвечает", "не удалось скачать игру: обрыв соединения", 0, false, true},
      {"Сервер в сети, игроков: 0", "Запускаю...", 0.999, true, false},
      {"Сервер в сети, игроков: 0", "", 1, true, false},
      {"Сервер в сети, игроков: 0", "", nan, true, false},
      // A long info text wraps and is cut off at the bottom of its rectangle.
      {"x", std::string(40, 'w') + " " + std::string(300, 'i') + " слово слово слово", -1, true,
       true},
  };
  for (const Snapshot& s : cases) {
    SCOPED_TRACE(s.status + " / " + s.info + " / " + std::to_string(s.progress));
    Canvas c(460, 540);
    ASSERT_TRUE(c.ok());
    drawWindow(c.dc(), s, body_, *bits_);
    expectPainted(c, windowPaint(s));
  }
}

TEST_F(GdiPaintTest, BannerIsTheHeaderExactly) {
  Canvas c(460, 540);
  ASSERT_TRUE(c.ok());
  drawWindow(c.dc(), Snapshot{}, body_, *bits_);
  const logo::Image banner = logo::Header(460, 190);
  for (int y = 0; y < 190; y++) {
    for (int x = 0; x < 460; x++) {
      const logo::Pixel p = banner.get(x, y);
      ASSERT_EQ(c.at(x, y), std::uint32_t(p.r << 16 | p.g << 8 | p.b)) << x << "," << y;
    }
  }
}

TEST_F(GdiPaintTest, ButtonLooks) {
  for (unsigned state : {0u, 1u, 4u, 5u}) {
    SCOPED_TRACE(state);
    Canvas c(380, 52);
    ASSERT_TRUE(c.ok());
    const RECT item{0, 0, 380, 52};
    drawPlayButton(c.dc(), state, item, button_);
    expectPainted(c, buttonPaint(state, {0, 0, 380, 52}));
  }
}

TEST_F(GdiPaintTest, ButtonInsideALargerContext) {
  Canvas c(460, 540);
  ASSERT_TRUE(c.ok());
  const RECT item{40, 340, 420, 392};
  drawPlayButton(c.dc(), 0, item, button_);
  // Only the item's rectangle is touched.
  EXPECT_EQ(c.at(39, 340), Canvas::kUnpainted);
  EXPECT_EQ(c.at(420, 391), Canvas::kUnpainted);
  EXPECT_EQ(c.at(40, 391), dibColor(colors::buttonBase));
  EXPECT_EQ(c.at(42, 341), dibColor(colors::buttonRim));
  EXPECT_EQ(c.at(43, 343), dibColor(colors::buttonFace));
}

TEST(DrawableTextTest, NulAndBrokenTextBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::wstring want;
  } cases[] = {
      {std::string("a\0b", 3), L"a\uFFFDb"},
      {std::string("\0", 1), L"\uFFFD"},
      {"Жора", L"Жора"},
      {"ok\xff", L"ok\uFFFD"},
      {"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(drawableText(c.in), c.want) << c.in;
  // An encoded lone surrogate is not UTF-8: shown as replacement characters, never as a
  // surrogate unit and never dropped with the rest of the text.
  const std::wstring lone = drawableText("\xed\xa0\x80x");
  ASSERT_GE(lone.size(), 2u);
  EXPECT_EQ(lone.front(), L'\uFFFD');
  EXPECT_EQ(lone.back(), L'x');
  for (wchar_t ch : lone) EXPECT_FALSE(ch >= 0xD800 && ch <= 0xDFFF);
}

TEST_F(GdiPaintTest, LabelWithNulDrawsTheReplacementCharacter) {
  const Rect r{0, 0, 200, 30};
  const auto draw = [&](const std::string& text, Canvas& c) {
    SetBkMode(c.dc(), TRANSPARENT);
    SelectObject(c.dc(), body_);
    label(c.dc(), text, r, colors::text, textFlags::leftMiddle);
  };
  Canvas withNul(200, 30), withMark(200, 30), cutAtNul(200, 30);
  draw(std::string("Жора") + '\0' + "Alex", withNul);
  draw(
      "Жора\xEF\xBF\xBD"
      "Alex",
      withMark);
  draw("Жора", cutAtNul);
  bool sameAsMark = true, sameAsCut = true;
  for (int y = 0; y < 30; y++) {
    for (int x = 0; x < 200; x++) {
      sameAsMark = sameAsMark && withNul.at(x, y) == withMark.at(x, y);
      sameAsCut = sameAsCut && withNul.at(x, y) == cutAtNul.at(x, y);
    }
  }
  EXPECT_TRUE(sameAsMark) << "the NUL is drawn as U+FFFD";
  EXPECT_FALSE(sameAsCut) << "the text after the NUL is drawn too";
}

// The columns of `box` on `c` where some pixel is not `under`: the ink's first and last column,
// or {-1, -1} when nothing was drawn.
std::pair<int, int> inkColumns(const Canvas& c, const Rect& box, std::uint32_t under) {
  int first = -1, last = -1;
  for (int x = box.l; x < box.r; x++) {
    for (int y = box.t; y < box.b; y++) {
      if (c.at(x, y) != under) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// A canvas of the background colour with one label drawn on it by `draw`.
struct Drawn {
  Canvas c{460, 60};
  Drawn(const std::function<void(HDC)>& draw, HFONT font) {
    fill(c.dc(), {0, 0, 460, 60}, colors::background);
    SetBkMode(c.dc(), TRANSPARENT);
    SelectObject(c.dc(), font);
    draw(c.dc());
  }
};

// A text that fits its box is drawn exactly as DrawTextW alone draws it.
TEST_F(GdiPaintTest, TextThatFitsIsDrawnAsBefore) {
  const struct {
    std::string text;
    Rect box;
    unsigned flags;
  } cases[] = {
      {"Сервер в сети, игроков: 3", {58, 10, 440, 36}, textFlags::leftMiddle},
      {"Ник", {40, 5, 140, 41}, textFlags::leftMiddle},
      {"Первый вход", {20, 10, 440, 40}, textFlags::centreTop},
      {"Скачиваю игру: 50%", {40, 2, 420, 54}, textFlags::wrapCentred},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Drawn ours([&](HDC dc) { label(dc, c.text, c.box, colors::text, c.flags); }, body_);
    Drawn plain(
        [&](HDC dc) {
          SetTextColor(dc, colors::text);
          const std::wstring w = quarvel::wide(c.text);
          RECT rc{c.box.l, c.box.t, c.box.r, c.box.b};
          DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &rc, c.flags);
        },
        body_);
    int differ = 0;
    for (int y = 0; y < 60; y++) {
      for (int x = 0; x < 460; x++) differ += ours.c.at(x, y) != plain.c.at(x, y);
    }
    EXPECT_EQ(differ, 0);
    EXPECT_NE(inkColumns(ours.c, c.box, dibColor(colors::background)).first, -1);
  }
}

// A one-line text wider than its box is drawn smaller, whole, clear of both edges of the box
// (centred) or of its right edge (left-aligned); one too wide even at the floor size is cut with
// an ellipsis and stays inside the box.
TEST_F(GdiPaintTest, TooWideTextShrinksInsideItsBox) {
  const std::string hint = "Первый вход с новым ником создаёт игрока с этим паролем";
  const std::string players =
      "Сервер в сети, игроков: 6 - Жора, Alex, bob, Ёжик_42, Светлана, Максимилиан";
  const struct {
    std::string text;
    Rect box;
    unsigned flags;
  } cases[] = {
      {hint, {20, 10, 440, 40}, textFlags::centreTop},
      {hint, {60, 10, 400, 40}, textFlags::centreTop},
      {players, {58, 10, 440, 36}, textFlags::leftMiddle},
      {hint + " " + hint, {20, 10, 440, 40}, textFlags::centreTop},  // cut
  };
  const std::uint32_t under = dibColor(colors::background);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.box.r - c.box.l));
    Drawn d([&](HDC dc) { label(dc, c.text, c.box, colors::hint, c.flags); }, body_);
    const auto [first, last] = inkColumns(d.c, {0, 0, 460, 60}, under);
    ASSERT_NE(first, -1) << "nothing drawn";
    EXPECT_GE(first, c.box.l);
    EXPECT_LT(last, c.box.r - 1) << "a glyph reaches the right edge of the box";
    if (c.flags == textFlags::centreTop) {
      EXPECT_GT(first, c.box.l) << "a glyph reaches the left edge of the box";
    }
    // The caller's font is selected again.
    EXPECT_EQ(GetCurrentObject(d.c.dc(), OBJ_FONT), body_);
  }
}

}  // namespace
}  // namespace launcher

#include "vcl/graphics.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "rtl/exceptions.h"
#include "vcl/eventloop.h"
#include "vcl/published.h"

namespace vcl {

std::uint32_t ToQRgb(TColor color) {
    const std::uint32_t rgb = static_cast<std::uint32_t>(ColorToRGB(color));
    const std::uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TColor FromQRgb(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}

}  // namespace vcl

namespace {

TRect Intersect(const TRect& a, const TRect& b) {
    TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom));
    if (r.IsEmpty()) return TRect();
    return r;
}

// The part of Clip that a line from A to B, grown by Grow pixels on every
// side, can touch (the end point's pixel counted); 64-bit, so that lines near
// the ends of the coordinate range do not overflow.
TRect LineArea(const TRect& clip, TPoint a, TPoint b, int grow) {
    const auto lo = [](long long p, long long q, long long g, int bound) {
        return static_cast<int>(std::max<long long>(std::min(p, q) - g, bound));
    };
    const auto hi = [](long long p, long long q, long long g, int bound) {
        return static_cast<int>(std::min<long long>(std::max(p, q) + g + 1, bound));
    };
    const TRect r(lo(a.x, b.x, grow, clip.Left), lo(a.y, b.y, grow, clip.Top),
                  hi(a.x, b.x, grow, clip.Right), hi(a.y, b.y, grow, clip.Bottom));
    if (r.IsEmpty()) return TRect();
    return r;
}

template <typename Wide>
long long FloorDiv(Wide n, long long d) {
    Wide q = n / d;
    if (n % d != 0 && n < 0) --q;
    return static_cast<long long>(std::clamp<Wide>(q, LLONG_MIN, LLONG_MAX));
}

// The one-pixel line from `from` towards `to`, stopping before `to`, with the
// pixels of the textbook Bresenham loop:
//
//   err = dx - dy;  repeat max(dx, dy) times:
//     plot(x, y); e2 = 2 * err;
//     if (e2 > -dy) { err -= dy; x += sx; }
//     if (e2 < dx)  { err += dx; y += sy; }
//
// That loop steps along the major axis every time and, after i steps, has
// stepped k(i) = floor((2 * minor * i + major - 1) / (2 * major)) times along
// the minor axis. Both positions only ever grow (or only shrink), so the steps
// inside Clip form one run; its ends and the loop's state at its start are
// computed directly and only that run is walked, on the image's bits.
// Wide holds the products of the set-up exactly.
// REQUIRES: Clip lies within the image, which is Format_RGB32.
template <typename Wide>
void DrawThinLineIn(QImage& image, const TRect& clip, TPoint from, TPoint to, std::uint32_t rgb) {
    const long long dx = std::abs(static_cast<long long>(to.x) - from.x);
    const long long dy = std::abs(static_cast<long long>(to.y) - from.y);
    const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    const bool xMajor = dx >= dy;
    const long long major = xMajor ? dx : dy, minor = xMajor ? dy : dx;

    // Distances from the start along each axis that stay inside the clip,
    // counted in the direction of travel.
    const auto span = [](int start, int step, int lo, int hi, long long& first, long long& last) {
        if (step > 0) {
            first = static_cast<long long>(lo) - start;
            last = static_cast<long long>(hi) - 1 - start;
        } else {
            first = static_cast<long long>(start) - (hi - 1);
            last = static_cast<long long>(start) - lo;
        }
    };
    long long xFirst, xLast, yFirst, yLast;
    span(from.x, sx, clip.Left, clip.Right, xFirst, xLast);
    span(from.y, sy, clip.Top, clip.Bottom, yFirst, yLast);
    const long long aFirst = xMajor ? xFirst : yFirst, aLast = xMajor ? xLast : yLast;
    const long long bFirst = xMajor ? yFirst : xFirst, bLast = xMajor ? yLast : xLast;

    // Steps i in [0, major) whose major position is inside...
    long long first = std::max(0LL, aFirst), last = std::min(major - 1, aLast);
    // ... and whose minor position k(i) is too.
    if (bLast < 0) return;
    if (minor == 0) {
        if (bFirst > 0) return;
    } else {
        if (bFirst > 0)  // k(i) >= bFirst  <=>  2 * minor * i >= 2 * major * bFirst - major + 1
            first = std::max(first, -FloorDiv(-(Wide{2} * major * bFirst - major + 1), 2 * minor));
        // k(i) <= bLast  <=>  2 * minor * i <= 2 * major * bLast + major
        last = std::min(last, FloorDiv(Wide{2} * major * bLast + major, 2 * minor));
    }
    if (first > last) return;

    // The loop's state after `first` steps.
    const long long k =
        static_cast<long long>((Wide{2} * minor * first + major - 1) / (Wide{2} * major));
    const long long xSteps = xMajor ? first : k, ySteps = xMajor ? k : first;
    long long err = static_cast<long long>(Wide{dx} - dy - Wide{xSteps} * dy + Wide{ySteps} * dx);
    const auto x = static_cast<int>(from.x + sx * xSteps),
               y = static_cast<int>(from.y + sy * ySteps);

    const std::ptrdiff_t stride =
        image.bytesPerLine() / static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    std::uint32_t* p = reinterpret_cast<std::uint32_t*>(image.bits()) + y * stride + x;
    const std::ptrdiff_t stepX = sx, stepY = sy * stride;
    for (long long n = last - first + 1;;) {
        *p = rgb;
        if (--n == 0) break;
        const long long e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            p += stepX;
        }
        if (e2 < dx) {
            err += dx;
            p += stepY;
        }
    }
}

void DrawThinLine(QImage& image, const TRect& clip, TPoint from, TPoint to, std::uint32_t rgb) {
    if (clip.IsEmpty() || from == to) return;
    // Within +-2^28 every product of the set-up stays below 2^62.
    constexpr int kNear = 1 << 28;
    const auto near = [](int v) { return v > -kNear && v < kNear; };
    if (near(from.x) && near(from.y) && near(to.x) && near(to.y) && near(clip.Left) &&
        near(clip.Top) && near(clip.Right) && near(clip.Bottom))
        DrawThinLineIn<long long>(image, clip, from, to, rgb);
    else
        DrawThinLineIn<__int128>(image, clip, from, to, rgb);
}

int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

constexpr int kScreenPixelsPerInch = 96;

}  // namespace

// ---- TGraphicsObject, TFont, TPen, TBrush ------------------------------------

void TGraphicsObject::Changed() {
    if (OnChange) OnChange(this);
}

TFont::TFont() = default;

void TFont::Assign(TPersistent* Source) {
    auto* f = dynamic_cast<TFont*>(Source);
    if (f == nullptr) return TPersistent::Assign(Source);
    if (f == this) return;
    const bool same = color_ == f->color_ && height_ == f->height_ && name_ == f->name_ &&
                      style_ == f->style_ && charset_ == f->charset_ && pitch_ == f->pitch_;
    color_ = f->color_;
    height_ = f->height_;
    name_ = f->name_;
    style_ = f->style_;
    charset_ = f->charset_;
    pitch_ = f->pitch_;
    if (!same) Changed();
}

void TFont::SetColor(TColor Value) {
    if (Value == color_) return;
    color_ = Value;
    Changed();
}

void TFont::SetHeight(int Value) {
    if (Value == 0) Value = -11;
    if (Value == height_) return;
    height_ = Value;
    Changed();
}

int TFont::Size() const { return -MulDiv(height_, 72, kScreenPixelsPerInch); }

void TFont::SetSize(int Value) { SetHeight(-MulDiv(Value, kScreenPixelsPerInch, 72)); }

void TFont::SetName(const std::string& Value) {
    if (Value == name_ || Value.empty()) return;
    name_ = Value;
    Changed();
}

void TFont::SetStyle(TFontStyles Value) {
    if (Value == style_) return;
    style_ = Value;
    Changed();
}

void TFont::SetCharset(TFontCharset Value) {
    if (Value == charset_) return;
    charset_ = Value;
    Changed();
}

void TFont::SetPitch(TFontPitch Value) {
    if (Value == pitch_) return;
    pitch_ = Value;
    Changed();
}

namespace {

// Faces that forms ask for but Linux systems do not have, each with a face of
// the same widths that a distribution ships (Liberation Sans is drawn to
// Arial's metrics, which the classic dialog face matches closely enough for
// captions laid out for it to fit). The face asked for stays second in line.
QStringList FamiliesFor(const std::string& name) {
    const QString asked = QString::fromStdString(name);
    static const char* const dialogFaces[] = {"MS Sans Serif", "Microsoft Sans Serif",
                                              "MS Shell Dlg", "MS Shell Dlg 2"};
    for (const char* face : dialogFaces)
        if (asked.compare(QLatin1String(face), Qt::CaseInsensitive) == 0)
            return {QStringLiteral("Liberation Sans"), asked};
    return {asked};
}

}  // namespace

QFont TFont::ToQFont() const {
    QFont f;
    f.setFamilies(FamiliesFor(name_));
    f.setStyleHint(pitch_ == fpFixed ? QFont::Monospace : QFont::SansSerif);
    f.setPixelSize(std::max(1, std::abs(height_)));
    f.setBold(style_.Contains(fsBold));
    f.setItalic(style_.Contains(fsItalic));
    f.setUnderline(style_.Contains(fsUnderline));
    f.setStrikeOut(style_.Contains(fsStrikeOut));
    // Crisp glyphs in the font colour only, as the classic controls draw them.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

void TPen::Assign(TPersistent* Source) {
    auto* p = dynamic_cast<TPen*>(Source);
    if (p == nullptr) return TPersistent::Assign(Source);
    color_ = p->color_;
    width_ = p->width_;
    style_ = p->style_;
    Changed();
}

void TPen::SetColor(TColor Value) {
    if (Value == color_) return;
    color_ = Value;
    Changed();
}

void TPen::SetWidth(int Value) {
    Value = std::max(Value, 0);
    if (Value == width_) return;
    width_ = Value;
    Changed();
}

void TPen::SetStyle(TPenStyle Value) {
    if (Value == style_) return;
    style_ = Value;
    Changed();
}

void TBrush::Assign(TPersistent* Source) {
    auto* b = dynamic_cast<TBrush*>(Source);
    if (b == nullptr) return TPersistent::Assign(Source);
    color_ = b->color_;
    style_ = b->style_;
    Changed();
}

void TBrush::SetColor(TColor Value) {
    if (Value == color_ && style_ != bsClear) return;
    color_ = Value;
    // Choosing a colour makes a clear brush solid again, as in the component library.
    if (style_ == bsClear) style_ = bsSolid;
    Changed();
}

void TBrush::SetStyle(TBrushStyle Value) {
    if (Value == style_) return;
    style_ = Value;
    Changed();
}

const vcl::EnumNames& EnumNamesOf(TPenStyle) {
    static const vcl::EnumNames names("TPenStyle", {"psSolid", "psDash", "psDot", "psDashDot",
                                                    "psDashDotDot", "psClear", "psInsideFrame"});
    return names;
}

const vcl::EnumNames& EnumNamesOf(TBrushStyle) {
    static const vcl::EnumNames names(
        "TBrushStyle", {"bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal",
                        "bsBDiagonal", "bsCross", "bsDiagCross"});
    return names;
}

// ---- TCanvas -----------------------------------------------------------------

TCanvas::TCanvas()
    : pen_(std::make_unique<TPen>()),
      brush_(std::make_unique<TBrush>()),
      font_(std::make_unique<TFont>()) {}

TCanvas::~TCanvas() = default;

TRect TCanvas::ClipRect() const {
    const QImage* image = Surface();
    if (image == nullptr) return TRect();
    return TRect(0, 0, image->width(), image->height());
}

void TCanvas::Changed(const TRect&) {}

void TCanvas::MoveTo(int X, int Y) { penPos_ = TPoint(X, Y); }

void TCanvas::LineTo(int X, int Y) {
    const TPoint from = penPos_;
    penPos_ = TPoint(X, Y);
    QImage* image = Surface();
    if (image == nullptr || pen_->Style() == psClear) return;
    DrawLine(*image, ClipRect(), from, penPos_, vcl::ToQRgb(pen_->Color()));
}

void TCanvas::Polyline(std::span<const TPoint> Points) {
    QImage* image = Surface();
    if (image == nullptr || pen_->Style() == psClear || Points.size() < 2) return;
    const TRect clip = ClipRect();
    const std::uint32_t rgb = vcl::ToQRgb(pen_->Color());
    for (std::size_t i = 1; i < Points.size(); ++i)
        DrawLine(*image, clip, Points[i - 1], Points[i], rgb);
}

void TCanvas::DrawLine(QImage& image, const TRect& clip, TPoint from, TPoint to,
                       std::uint32_t rgb) {
    if (from == to) return;
    if (pen_->Width() > 1) {
        QPainter p(&image);
        p.setClipRect(clip.Left, clip.Top, clip.Width(), clip.Height());
        p.setPen(QPen(QColor::fromRgb(rgb), pen_->Width(), Qt::SolidLine, Qt::FlatCap));
        p.drawLine(from.x, from.y, to.x, to.y);
        Changed(LineArea(clip, from, to, pen_->Width()));
        return;
    }
    DrawThinLine(image, Intersect(clip, TRect(0, 0, image.width(), image.height())), from, to, rgb);
    Changed(LineArea(clip, from, to, 0));
}

void TCanvas::FillRect(const TRect& Rect) {
    QImage* image = Surface();
    if (image == nullptr || brush_->Style() == bsClear) return;
    const TRect r = Intersect(Rect, ClipRect());
    if (r.IsEmpty()) return;
    const std::uint32_t rgb = vcl::ToQRgb(brush_->Color());
    const std::ptrdiff_t stride =
        image->bytesPerLine() / static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    std::uint32_t* line = reinterpret_cast<std::uint32_t*>(image->bits()) + r.Top * stride;
    for (int y = r.Top; y < r.Bottom; ++y, line += stride)
        std::fill(line + r.Left, line + r.Right, rgb);
    Changed(r);
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    FillRect(TRect(X1, Y1, X2, Y2));
    if (pen_->Style() == psClear || X2 <= X1 || Y2 <= Y1) return;
    // A closed outline: each side stops where the next begins.
    const TPoint corners[] = {{X1, Y1}, {X2 - 1, Y1}, {X2 - 1, Y2 - 1}, {X1, Y2 - 1}, {X1, Y1}};
    Polyline(corners);
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
    DrawText(nullptr, X, Y, Text);
    penPos_ = TPoint(X + TextWidth(Text), Y);
}

void TCanvas::TextRect(const TRect& Rect, int X, int Y, const std::string& Text) {
    DrawText(&Rect, X, Y, Text);
}

void TCanvas::DrawText(const TRect* clipTo, int X, int Y, const std::string& Text) {
    QImage* image = Surface();
    if (image == nullptr || Text.empty()) return;
    TRect clip = ClipRect();
    if (clipTo != nullptr) clip = Intersect(clip, *clipTo);
    if (clip.IsEmpty()) return;
    const QString text = QString::fromStdString(Text);
    const QFont font = font_->ToQFont();
    const QFontMetrics metrics(font);
    const TRect cell(X, Y, X + metrics.horizontalAdvance(text), Y + metrics.height());
    QPainter p(image);
    p.setClipRect(clip.Left, clip.Top, clip.Width(), clip.Height());
    if (brush_->Style() != bsClear)
        p.fillRect(cell.Left, cell.Top, cell.Width(), cell.Height(),
                   QColor::fromRgb(vcl::ToQRgb(brush_->Color())));
    p.setFont(font);
    p.setPen(QColor::fromRgb(vcl::ToQRgb(font_->Color())));
    p.drawText(X, Y + metrics.ascent(), text);
    p.end();
    // Glyphs may reach a little outside their cell (italics, underline).
    Changed(Intersect(clip, TRect(cell.Left - 2, cell.Top, cell.Right + 2, cell.Bottom + 1)));
}

int TCanvas::TextWidth(const std::string& Text) const {
    vcl::EnsureQtApplication();
    return QFontMetrics(font_->ToQFont()).horizontalAdvance(QString::fromStdString(Text));
}

int TCanvas::TextHeight(const std::string&) const {
    vcl::EnsureQtApplication();
    return QFontMetrics(font_->ToQFont()).height();
}

TColor TCanvas::GetPixel(int X, int Y) const {
    const QImage* image = Surface();
    if (image == nullptr || !ClipRect().Contains(TPoint(X, Y))) return CLR_INVALID;
    return vcl::FromQRgb(reinterpret_cast<const std::uint32_t*>(image->constScanLine(Y))[X]);
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
    QImage* image = Surface();
    if (image == nullptr || !ClipRect().Contains(TPoint(X, Y))) return;
    reinterpret_cast<std::uint32_t*>(image->scanLine(Y))[X] = vcl::ToQRgb(Color);
    Changed(TRect(X, Y, X + 1, Y + 1));
}

// ---- TBitmap -----------------------------------------------------------------

class TBitmap::BitmapCanvas : public TCanvas {
public:
    explicit BitmapCanvas(const TBitmap* owner) : owner_(owner) {}

protected:
    QImage* Surface() const override {
        return owner_->image_->isNull() ? nullptr : owner_->image_.get();
    }

private:
    const TBitmap* owner_;
};

TBitmap::TBitmap()
    : image_(std::make_unique<QImage>()), canvas_(std::make_unique<BitmapCanvas>(this)) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return image_->width(); }
int TBitmap::Height() const { return image_->height(); }

void TBitmap::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == Width() && AHeight == Height()) return;
    QImage next(AWidth, AHeight, QImage::Format_RGB32);
    next.fill(Qt::white);
    if (!image_->isNull() && !next.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, *image_);
    }
    *image_ = std::move(next);
}

TCanvas* TBitmap::Canvas() const { return canvas_.get(); }

const QImage& TBitmap::Image() const { return *image_; }

void TBitmap::SaveToFile(const std::string& FileName) const {
    if (!image_->save(QString::fromStdString(FileName), "PNG"))
        throw EInOutError("Cannot write the picture " + FileName);
}

// ---- Published properties ------------------------------------------------------

namespace vcl::graphics {

void RegisterClasses() {
    static const Published<TFont, TPersistent> fontClass("TFont", [](ClassDecl<TFont>& c) {
        // Charset, Color and Style have no default, so a stored font always
        // names them, as form files of the component library do.
        c.Property("Charset", &TFont::Charset, &TFont::SetCharset);
        c.Property("Color", &TFont::Color, &TFont::SetColor);
        c.Property("Height", &TFont::Height, &TFont::SetHeight);
        c.Property("Name", &TFont::Name, &TFont::SetName);
        c.Property("Pitch", &TFont::Pitch, &TFont::SetPitch, fpDefault);
        c.Property("Size", &TFont::Size, &TFont::SetSize).NotStored();
        c.Property("Style", &TFont::Style, &TFont::SetStyle);
    });
    static const Published<TPen, TPersistent> penClass("TPen", [](ClassDecl<TPen>& c) {
        c.Property("Color", &TPen::Color, &TPen::SetColor, clBlack);
        c.Property("Style", &TPen::Style, &TPen::SetStyle, psSolid);
        c.Property("Width", &TPen::Width, &TPen::SetWidth, 1);
    });
    static const Published<TBrush, TPersistent> brushClass("TBrush", [](ClassDecl<TBrush>& c) {
        c.Property("Color", &TBrush::Color, &TBrush::SetColor, clWhite);
        c.Property("Style", &TBrush::Style, &TBrush::SetStyle, bsSolid);
    });
}

}  // namespace vcl::graphics

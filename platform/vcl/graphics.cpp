/*
 * Implements drawing on 32-bit QImage pixels behind a canvas with a pen, a brush and a font. These
 * tools fire OnChange through Changed when a setter alters them. TCanvas methods ask Surface() for
 * the image on each call, draw nothing when it is null, clip to the image and then report the
 * touched area to Changed. TBitmap supplies such a surface through its private BitmapCanvas, which
 * looks up the bitmap's current image. At the end the tool classes register their published
 * properties.
 */
#include "vcl/graphics.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "rtl/exceptions.h"
#include "vcl/forms.h"
#include "vcl/published.h"

namespace vcl {

// TColor keeps red in the low byte while Qt keeps blue there, so the outer bytes swap: 0x00FF8040
// becomes 0xFF4080FF. The top byte is set to FF, opaque.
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

// Rectangles that do not overlap would come out inverted; they collapse to a default TRect, so
// callers meet one empty form.
TRect Intersect(const TRect& a, const TRect& b) {
    TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom));
    if (r.IsEmpty()) return TRect();
    return r;
}

// Rounds to the nearest integer, halves away from zero, for a positive `c`; the product is taken
// in 64 bits so that it cannot overflow. MulDiv(-11, 72, 96) is (-792 - 48) / 96 = -8.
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

// Anything but a TFont goes to the base class. The comparison has to come before the copies, as it
// decides whether listeners are told.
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
    // Zero is replaced by -11, which Size reads as 8 points.
    if (Value == 0) Value = -11;
    if (Value == height_) return;
    height_ = Value;
    Changed();
}

// Derived from height_ on each call with the sign turned, so a negative height reads as a positive
// size.
int TFont::Size() const { return -MulDiv(height_, 72, kScreenPixelsPerInch); }

// 8 points give 8 * 96 / 72 = 10.67, rounded to 11, so the height becomes -11.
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

QFont TFont::ToQFont() const {
    QFont f(QString::fromStdString(name_));
    f.setStyleHint(pitch_ == fpFixed ? QFont::Monospace : QFont::SansSerif);
    // Qt wants a positive pixel size, so the sign is dropped and 1 is the least.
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
    // Setting the same colour on a clear brush still has an effect, since it must turn the brush
    // solid below.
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
    // Built on the first call, so it is ready even when a static initialiser in another unit asks
    // for it; the parameter only selects the overload.
    static const vcl::EnumNames names(
        "TPenStyle", {"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame"});
    return names;
}

const vcl::EnumNames& EnumNamesOf(TBrushStyle) {
    static const vcl::EnumNames names("TBrushStyle", {"bsSolid", "bsClear", "bsHorizontal", "bsVertical",
                                                      "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"});
    return names;
}

// ---- TCanvas -----------------------------------------------------------------

TCanvas::TCanvas()
    : pen_(std::make_unique<TPen>()), brush_(std::make_unique<TBrush>()), font_(std::make_unique<TFont>()) {}

TCanvas::~TCanvas() = default;

TRect TCanvas::ClipRect() const {
    const QImage* image = Surface();
    if (image == nullptr) return TRect();
    return TRect(0, 0, image->width(), image->height());
}

// Does nothing here. Drawing methods call it once the pixels are written, with the area clipped to
// the image; a line wholly outside passes an empty rectangle, so a replacement must accept one.
void TCanvas::Changed(const TRect&) {}

void TCanvas::MoveTo(int X, int Y) { penPos_ = TPoint(X, Y); }

void TCanvas::LineTo(int X, int Y) {
    const TPoint from = penPos_;
    // The pen moves even when nothing can be drawn, so a chain of LineTo calls keeps its position.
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
    // Leaves penPos_ alone. With a thin pen each segment omits its end pixel, so the last point
    // stays unpainted unless the line is closed.
    for (std::size_t i = 1; i < Points.size(); ++i) DrawLine(*image, clip, Points[i - 1], Points[i], rgb);
}

void TCanvas::DrawLine(QImage& image, const TRect& clip, TPoint from, TPoint to, std::uint32_t rgb) {
    if (from == to) return;
    if (pen_->Width() > 1) {
        QPainter p(&image);
        p.setClipRect(clip.Left, clip.Top, clip.Width(), clip.Height());
        p.setPen(QPen(QColor::fromRgb(rgb), pen_->Width(), Qt::SolidLine, Qt::FlatCap));
        p.drawLine(from.x, from.y, to.x, to.y);
        const int w = pen_->Width();
        Changed(Intersect(clip, TRect(std::min(from.x, to.x) - w, std::min(from.y, to.y) - w,
                                      std::max(from.x, to.x) + w + 1, std::max(from.y, to.y) + w + 1)));
        return;
    }
    // Bresenham from `from` towards `to`, stopping before `to`.
    const int dx = std::abs(to.x - from.x), dy = std::abs(to.y - from.y);
    const int sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    int x = from.x, y = from.y;
    // `err` weighs the two axes. From (0,0) to (3,1), dx is 3 and dy is 1, so it starts at 2 and
    // the painted pixels are (0,0), (1,0) and (2,1).
    int err = dx - dy;
    const int steps = std::max(dx, dy);
    for (int i = 0; i < steps; ++i) {
        // Tested for each pixel so that coordinates off the image do not reach scanLine; the cast
        // needs a 32-bit image format, which TBitmap::SetSize provides.
        if (clip.Contains(TPoint(x, y))) reinterpret_cast<std::uint32_t*>(image.scanLine(y))[x] = rgb;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
    Changed(Intersect(clip, TRect(std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x) + 1,
                                  std::max(from.y, to.y) + 1)));
}

void TCanvas::FillRect(const TRect& Rect) {
    QImage* image = Surface();
    if (image == nullptr || brush_->Style() == bsClear) return;
    const TRect r = Intersect(Rect, ClipRect());
    if (r.IsEmpty()) return;
    const std::uint32_t rgb = vcl::ToQRgb(brush_->Color());
    for (int y = r.Top; y < r.Bottom; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image->scanLine(y));
        std::fill(line + r.Left, line + r.Right, rgb);
    }
    Changed(r);
}

// The fill comes first, as the outline runs inside the same area and would be covered. X2 and Y2
// are exclusive, hence the - 1: Rectangle(0, 0, 4, 3) has its far corner at (3, 2).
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

void TCanvas::TextRect(const TRect& Rect, int X, int Y, const std::string& Text) { DrawText(&Rect, X, Y, Text); }

// Paints the text cell with the brush, unless that is clear, and then the glyphs on top. Only the
// cell is filled, even when TextRect passes a larger rectangle, which serves purely as a clip.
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
        p.fillRect(cell.Left, cell.Top, cell.Width(), cell.Height(), QColor::fromRgb(vcl::ToQRgb(brush_->Color())));
    p.setFont(font);
    p.setPen(QColor::fromRgb(vcl::ToQRgb(font_->Color())));
    // QPainter places text by its baseline, while Y is the top of the cell, so the ascent is
    // added.
    p.drawText(X, Y + metrics.ascent(), text);
    // Painting must be finished before Changed lets anyone look at the image.
    p.end();
    // Glyphs may reach a little outside their cell (italics, underline).
    Changed(Intersect(clip, TRect(cell.Left - 2, cell.Top, cell.Right + 2, cell.Bottom + 1)));
}

int TCanvas::TextWidth(const std::string& Text) const {
    // Qt needs its application object before fonts can be measured.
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
    // Looked up for each call, so the canvas follows the bitmap through SetSize. A null image, as
    // in a new bitmap, is reported as no surface, which turns drawing into a no-op.
    QImage* Surface() const override {
        return owner_->image_->isNull() ? nullptr : owner_->image_.get();
    }

private:
    const TBitmap* owner_;
};

TBitmap::TBitmap() : image_(std::make_unique<QImage>()), canvas_(std::make_unique<BitmapCanvas>(this)) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return image_->width(); }
int TBitmap::Height() const { return image_->height(); }

// Old pixels keep their place at the top left, cut off where the bitmap shrinks, and new area is
// white. A zero or negative side yields a null image, after which both sides read 0.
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

// Writes PNG whatever extension the name has; an empty bitmap cannot be saved and throws too.
void TBitmap::SaveToFile(const std::string& FileName) const {
    if (!image_->save(QString::fromStdString(FileName), "PNG"))
        throw EInOutError("Cannot write the picture " + FileName);
}

// ---- Published properties ------------------------------------------------------

namespace {

// Properties are bound to the ordinary setters, so a write through them keeps the setters' checks
// and change notices.
const vcl::Published<TFont, TPersistent> fontClass("TFont", [](vcl::ClassDecl<TFont>& c) {
    c.Property("Charset", &TFont::Charset, &TFont::SetCharset, DEFAULT_CHARSET);
    c.Property("Color", &TFont::Color, &TFont::SetColor, clWindowText);
    c.Property("Height", &TFont::Height, &TFont::SetHeight);
    c.Property("Name", &TFont::Name, &TFont::SetName);
    c.Property("Pitch", &TFont::Pitch, &TFont::SetPitch, fpDefault);
    // Size only restates Height, so it is marked as not stored and Height carries the value.
    c.Property("Size", &TFont::Size, &TFont::SetSize).NotStored();
    c.Property("Style", &TFont::Style, &TFont::SetStyle, TFontStyles{});
});

const vcl::Published<TPen, TPersistent> penClass("TPen", [](vcl::ClassDecl<TPen>& c) {
    c.Property("Color", &TPen::Color, &TPen::SetColor, clBlack);
    c.Property("Style", &TPen::Style, &TPen::SetStyle, psSolid);
    c.Property("Width", &TPen::Width, &TPen::SetWidth, 1);
});

const vcl::Published<TBrush, TPersistent> brushClass("TBrush", [](vcl::ClassDecl<TBrush>& c) {
    c.Property("Color", &TBrush::Color, &TBrush::SetColor, clWhite);
    c.Property("Style", &TBrush::Style, &TBrush::SetStyle, bsSolid);
});

}  // namespace

namespace vcl::detail {
// Referenced from forms.cpp so that the linker keeps this unit (and its class
// registrations) in every program that uses the layer.
extern const int graphicsLinked = 1;
}  // namespace vcl::detail

// Points, rectangles, fonts, pens, brushes and the canvas that controls draw on.
//
// A canvas draws into an image (32-bit RGB) that the window shows and that
// tests can read pixel by pixel. Colours are 0x00BBGGRR; system colours are
// resolved with ColorToRGB when drawn. Pixel rules follow the component
// library: a filled rectangle includes its left and top edge and excludes its
// right and bottom edge; a line excludes its end point. All drawing happens on
// the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "rtl/method.h"
#include "vcl/component.h"
#include "vcl/types.h"

class QImage;
class QFont;

struct TPoint {
    int x = 0;
    int y = 0;
    constexpr TPoint() = default;
    constexpr TPoint(int ax, int ay) : x(ax), y(ay) {}
    constexpr bool operator==(const TPoint&) const = default;
};

// Left and Top are inside the rectangle, Right and Bottom just outside it.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr bool Contains(TPoint p) const {
        return p.x >= Left && p.x < Right && p.y >= Top && p.y < Bottom;
    }
    constexpr bool operator==(const TRect&) const = default;
};

constexpr TPoint Point(int x, int y) { return TPoint(x, y); }
constexpr TRect Rect(int Left, int Top, int Right, int Bottom) {
    return TRect(Left, Top, Right, Bottom);
}
constexpr TRect Bounds(int Left, int Top, int Width, int Height) {
    return TRect(Left, Top, Left + Width, Top + Height);
}

// Pen, brush and font: small persistent objects that tell their owner when
// they change (OnChange).
class TGraphicsObject : public TPersistent {
public:
    TNotifyEvent OnChange;

protected:
    void Changed();
};

class TFont : public TGraphicsObject {
public:
    TFont();
    void Assign(TPersistent* Source) override;

    TColor Color() const { return color_; }
    void SetColor(TColor Value);
    // Negative: the character height in pixels; positive: the cell height
    // (treated alike here). Never 0 after a write of 0 (becomes the default).
    int Height() const { return height_; }
    void SetHeight(int Value);
    // Points at 96 pixels per inch; Size and Height describe one value.
    int Size() const;
    void SetSize(int Value);
    const std::string& Name() const { return name_; }
    void SetName(const std::string& Value);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles Value);
    TFontCharset Charset() const { return charset_; }
    void SetCharset(TFontCharset Value);
    TFontPitch Pitch() const { return pitch_; }
    void SetPitch(TFontPitch Value);

    // The Qt font this describes (pixel-sized, not antialiased).
    QFont ToQFont() const;

private:
    TColor color_ = clWindowText;
    int height_ = -11;
    std::string name_ = "MS Sans Serif";
    TFontStyles style_;
    TFontCharset charset_ = DEFAULT_CHARSET;
    TFontPitch pitch_ = fpDefault;
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
const vcl::EnumNames& EnumNamesOf(TPenStyle);

class TPen : public TGraphicsObject {
public:
    TPen() = default;
    void Assign(TPersistent* Source) override;

    TColor Color() const { return color_; }
    void SetColor(TColor Value);
    int Width() const { return width_; }
    void SetWidth(int Value);
    // psClear draws nothing; the other styles draw solid lines here.
    TPenStyle Style() const { return style_; }
    void SetStyle(TPenStyle Value);

private:
    TColor color_ = clBlack;
    int width_ = 1;
    TPenStyle style_ = psSolid;
};

enum TBrushStyle {
    bsSolid,
    bsClear,
    bsHorizontal,
    bsVertical,
    bsFDiagonal,
    bsBDiagonal,
    bsCross,
    bsDiagCross
};
const vcl::EnumNames& EnumNamesOf(TBrushStyle);

class TBrush : public TGraphicsObject {
public:
    TBrush() = default;
    void Assign(TPersistent* Source) override;

    TColor Color() const { return color_; }
    void SetColor(TColor Value);
    // bsClear: FillRect and text backgrounds draw nothing; the hatch styles
    // fill solid here.
    TBrushStyle Style() const { return style_; }
    void SetStyle(TBrushStyle Value);

private:
    TColor color_ = clWhite;
    TBrushStyle style_ = bsSolid;
};

// Draws into an image. The image comes from Surface(); a canvas without one
// draws nothing and reads every pixel as CLR_INVALID.
class TCanvas : public TPersistent {
public:
    TCanvas();
    ~TCanvas() override;

    TPen* Pen() const { return pen_.get(); }
    TBrush* Brush() const { return brush_.get(); }
    TFont* Font() const { return font_.get(); }

    // The part of the canvas that drawing reaches, in canvas coordinates.
    virtual TRect ClipRect() const;

    TPoint PenPos() const { return penPos_; }
    void SetPenPos(TPoint Value) { penPos_ = Value; }
    void MoveTo(int X, int Y);
    // A line in Pen from the pen position to (X, Y), the end point excluded;
    // the pen position becomes (X, Y).
    void LineTo(int X, int Y);
    // Lines through the points in order, each without its end point (so the
    // last point is not drawn). The pen position is neither used nor changed.
    void Polyline(std::span<const TPoint> Points);
    // Fills Rect with Brush: left and top edge included, right and bottom
    // excluded; an empty or inverted rectangle fills nothing.
    void FillRect(const TRect& Rect);
    // Outlines with Pen and fills the inside with Brush; (X2, Y2) is excluded.
    void Rectangle(int X1, int Y1, int X2, int Y2);
    // Text in Font with its cell's top-left corner at (X, Y), on Brush's colour
    // unless Brush is bsClear. The pen position moves to the text's end.
    void TextOut(int X, int Y, const std::string& Text);
    // As TextOut, clipped to Rect.
    void TextRect(const TRect& Rect, int X, int Y, const std::string& Text);
    int TextWidth(const std::string& Text) const;
    int TextHeight(const std::string& Text) const;

    TColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);

    // Pixels[x][y] reads and writes one pixel, as the component library's
    // Pixels property does. Outside the canvas a read gives CLR_INVALID and a
    // write does nothing.
    class PixelRef {
    public:
        operator TColor() const { return canvas_->GetPixel(x_, y_); }
        PixelRef& operator=(TColor c) {
            canvas_->SetPixel(x_, y_, c);
            return *this;
        }

    private:
        friend class TCanvas;
        PixelRef(TCanvas* c, int x, int y) : canvas_(c), x_(x), y_(y) {}
        TCanvas* canvas_;
        int x_, y_;
    };
    class PixelColumn {
    public:
        PixelRef operator[](int y) const { return PixelRef(canvas_, x_, y); }

    private:
        friend class TCanvas;
        PixelColumn(TCanvas* c, int x) : canvas_(c), x_(x) {}
        TCanvas* canvas_;
        int x_;
    };
    class PixelGrid {
    public:
        PixelColumn operator[](int x) const { return PixelColumn(canvas_, x); }

    private:
        friend class TCanvas;
        explicit PixelGrid(TCanvas* c) : canvas_(c) {}
        TCanvas* canvas_;
    };
    const PixelGrid Pixels{this};

protected:
    // The image drawn on, in Format_RGB32, or nullptr.
    virtual QImage* Surface() const = 0;
    // Pixels inside Area (canvas coordinates, already clipped) have changed.
    virtual void Changed(const TRect& Area);

private:
    void DrawLine(QImage& image, const TRect& clip, TPoint from, TPoint to, std::uint32_t rgb);
    void DrawText(const TRect* clip, int X, int Y, const std::string& Text);

    std::unique_ptr<TPen> pen_;
    std::unique_ptr<TBrush> brush_;
    std::unique_ptr<TFont> font_;
    TPoint penPos_;
};

// A read of a pixel outside the canvas.
constexpr TColor CLR_INVALID = static_cast<TColor>(-1);

// An off-screen image with a canvas: for drawing that no window shows yet.
class TBitmap : public TPersistent {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const;
    int Height() const;
    // New pixels are white; the overlapping part of the old picture is kept.
    void SetSize(int AWidth, int AHeight);
    void SetWidth(int Value) { SetSize(Value, Height()); }
    void SetHeight(int Value) { SetSize(Width(), Value); }
    TCanvas* Canvas() const;
    const QImage& Image() const;
    // Writes a PNG file; throws EInOutError naming the file on failure.
    void SaveToFile(const std::string& FileName) const;

private:
    class BitmapCanvas;
    std::unique_ptr<QImage> image_;
    std::unique_ptr<BitmapCanvas> canvas_;
};

namespace vcl {
// 0x00BBGGRR (system colours resolved) as the 0xFFRRGGBB of a Format_RGB32 image.
std::uint32_t ToQRgb(TColor color);
// The reverse: a Format_RGB32 pixel as 0x00BBGGRR.
TColor FromQRgb(std::uint32_t rgb);
}  // namespace vcl

namespace vcl::graphics {
// Registers TFont, TPen and TBrush for form files.
void RegisterClasses();
}  // namespace vcl::graphics

/*
 * Renders a widget into a PNG held in memory and only then hands the finished bytes to
 * win::ReplaceFileContents, so a failed encoding returns false with error set before the target
 * file is touched.
 */
#include "vcl/screenshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "win/replacefile.h"

namespace vcl {

bool SaveWindowImage(QWidget* window, const std::string& fileName, std::string& error) {
    const QImage image = window->grab().toImage();
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        error = "the picture could not be encoded as PNG";
        return false;
    }
    return win::ReplaceFileContents(fileName, png.constData(), static_cast<std::size_t>(png.size()),
                                    error);
}

}  // namespace vcl

#include "vcl/screenshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "win/replacefile.h"

namespace vcl {

bool SaveScreenshot(const QImage& image, const std::string& fileName, std::string& error) {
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

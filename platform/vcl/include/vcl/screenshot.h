// Saving a picture of a window as a PNG file.
#pragma once

#include <string>

class QImage;

namespace vcl {

// Writes `image` as a PNG file by the layer's replace-file rules: a target
// that is no regular file (a device, a FIFO, a directory) is refused and left
// as it is. False with `error` saying why.
bool SaveScreenshot(const QImage& image, const std::string& fileName, std::string& error);

}  // namespace vcl

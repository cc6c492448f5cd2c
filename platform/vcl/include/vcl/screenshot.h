// Saving a picture of a window as a PNG file.
#pragma once

#include <string>

class QWidget;

namespace vcl {

// Grabs what `window` shows (a form's Widget(), or any Qt window) and writes
// it as a PNG file by the layer's replace-file rules: a target that is no
// regular file (a device, a FIFO, a directory) is refused and left as it is.
// False with `error` saying why.
bool SaveWindowImage(QWidget* window, const std::string& fileName, std::string& error);

}  // namespace vcl

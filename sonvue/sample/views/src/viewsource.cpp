/*
 * Formats by integer division, so 5999 Hz reads 5.9KHz, not 6.0KHz.
 */
#include "sample/viewsource.h"

namespace sample {

std::string FrequencyLabel(int Hz) {
    return std::to_string(Hz / 1000) + "." + std::to_string((Hz / 100) % 10) + "KHz";
}

}  // namespace sample

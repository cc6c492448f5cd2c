// A library planted in the current directory under the archiver's name. If it
// is ever loaded, its constructor leaves a marker file where PLANTED_MARKER says.
#include <cstdio>
#include <cstdlib>

#include "archivers/archiver.h"

namespace {

__attribute__((constructor)) void LeaveMarker() {
    if (const char* marker = std::getenv("PLANTED_MARKER")) {
        if (std::FILE* f = std::fopen(marker, "w")) {
            std::fputs("planted library loaded\n", f);
            std::fclose(f);
        }
    }
}

}  // namespace

extern "C" {
ARCHIVER_API int32_t ZpInit(const ZipCallbacks*) { return 1; }
ARCHIVER_API int32_t ZpSetOptions(ZipOptions) { return 1; }
ARCHIVER_API int32_t ZpArchive(ZipCommand) { return ZIP_RESULT_WRITE; }
}

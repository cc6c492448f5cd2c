// A stand-in for unzip32 that lacks one chosen entry point.
#include "archivers/archiver.h"

#ifndef FAKE_NO_WIZ_UNZIPTOMEMORY
int32_t Wiz_UnzipToMemory(const char*, const char*, UnzipUserFunctions*, UnzipMemBuffer* buffer) {
    buffer->length = 0;
    buffer->data = nullptr;
    return 0;
}
#endif

#ifndef FAKE_NO_UZPFREEMEMBUFFER
void UzpFreeMemBuffer(UnzipMemBuffer*) {}
#endif

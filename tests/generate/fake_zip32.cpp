// Stand-ins for zip32 that fail in one chosen way, so that each failure of the
// archiving can be shown. The variant is chosen when the library is built:
//   FAKE_NO_ZPINIT, FAKE_NO_ZPSETOPTIONS, FAKE_NO_ZPARCHIVE  leave that entry point out
//   FAKE_INIT_RESULT=0                                       ZpInit refuses the table
//   FAKE_ARCHIVE_FAILS                                       ZpArchive leaves a partial
//                                                            archive and reports an error
//   (otherwise)                                              ZpArchive reports success
//                                                            but writes nothing
#include <cstdio>

#include "archivers/archiver.h"

#ifndef FAKE_INIT_RESULT
#define FAKE_INIT_RESULT 1
#endif

extern "C" {

#ifndef FAKE_NO_ZPINIT
ARCHIVER_API int32_t ZpInit(const ZipCallbacks*) { return FAKE_INIT_RESULT; }
#endif

#ifndef FAKE_NO_ZPSETOPTIONS
ARCHIVER_API int32_t ZpSetOptions(ZipOptions) { return 1; }
#endif

#ifndef FAKE_NO_ZPARCHIVE
ARCHIVER_API int32_t ZpArchive(ZipCommand command) {
#ifdef FAKE_ARCHIVE_FAILS
    if (std::FILE* f = std::fopen(command.archiveName, "wb")) {
        std::fputs("PK partial", f);
        std::fclose(f);
    }
    return ZIP_RESULT_WRITE;
#else
    (void)command;
    return ZIP_RESULT_OK;
#endif
}
#endif

}  // extern "C"

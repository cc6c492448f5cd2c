// Loaded as an archiver library would be. When unloaded it writes to
// $UNLOAD_PROBE_REPORT whether the file $UNLOAD_PROBE_WATCH still exists.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

__attribute__((destructor)) static void Unloaded() {
    const char* report = std::getenv("UNLOAD_PROBE_REPORT");
    const char* watch = std::getenv("UNLOAD_PROBE_WATCH");
    if (report == nullptr || watch == nullptr) return;
    struct stat st;
    bool present = ::stat(watch, &st) == 0;
    if (FILE* f = std::fopen(report, "w")) {
        std::fputs(present ? "present" : "gone", f);
        std::fclose(f);
    }
}

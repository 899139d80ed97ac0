/* Preloaded by `./scripts/test --sanitize`: hands UBSan the log_path of UBSAN_OPTIONS.
 * GCC links UBSan's runtime beside ASan's, and each keeps a report file of its own; UBSan's set-up sets its
 * log_path through an exported function that ASan's runtime, loaded first, answers for, so UBSan's reports would
 * go to the standard error stream whatever UBSAN_OPTIONS say. This calls UBSan's own function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void ubsan_log_path(void) {
    const char* options = getenv("UBSAN_OPTIONS");
    void* ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
    if (options == NULL || ubsan == NULL)
        return;
    void (*set_report_path)(const char*) = (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
    for (const char* at = options; set_report_path != NULL && at != NULL; at = strchr(at, ':'), at = at ? at + 1 : NULL) {
        if (strncmp(at, "log_path=", 9) != 0)
            continue;
        char path[4096];
        const size_t n = strcspn(at + 9, ":");
        if (n > 0 && n < sizeof path) {
            memcpy(path, at + 9, n);
            path[n] = '\0';
            set_report_path(path);
        }
        break;
    }
    dlclose(ubsan);
}

/* A test plug-in for the plug-in holder: writes what its host record held, and its Unload, to
 * the file named by QM_TEST_PLUGIN_TRACE; with QM_TEST_PLUGIN_FAIL set, its Load fails. */
#include <stdio.h>
#include <stdlib.h>

#include "console/core/QMPlugin.h"

static void Trace(const char* text, long value) {
    const char* path = getenv("QM_TEST_PLUGIN_TRACE");
    FILE* file = path != NULL ? fopen(path, "a") : NULL;
    if (file != NULL) {
        fprintf(file, "%s %ld\n", text, value);
        fclose(file);
    }
}

int32_t Load(QMPluginHostRecord* host) {
    Trace("abi", (long)host->abiVersion);
    Trace("argument", (long)host->index);
    Trace("callback", (long)host->callback("REQUEST", host->index));
    return getenv("QM_TEST_PLUGIN_FAIL") != NULL ? 7 : 0;
}

void Unload(void) {
    Trace("Unload", 0);
}

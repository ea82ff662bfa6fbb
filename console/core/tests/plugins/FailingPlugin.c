/* A test plug-in whose start fails. */
#include <stdio.h>
#include <stdlib.h>

#include "console/core/QMPlugin.h"

int32_t Load(QMPluginHostRecord* host) {
    (void)host;
    return 5;
}

void Unload(void) {
    /* Never to be called: a plug-in that failed to start is not stopped. */
    const char* path = getenv("QM_TEST_PLUGIN_TRACE");
    FILE* file = path != NULL ? fopen(path, "a") : NULL;
    if (file != NULL) {
        fputs("failing Unload\n", file);
        fclose(file);
    }
}

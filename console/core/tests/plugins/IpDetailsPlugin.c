/* A test plug-in that offers IP details and counts its calls in a file named by the
 * environment variable QM_TEST_PLUGIN_TRACE. */
#include <stdio.h>
#include <stdlib.h>

#include "console/core/QMPlugin.h"

static void Trace(const char* text) {
    const char* path = getenv("QM_TEST_PLUGIN_TRACE");
    FILE* file = path != NULL ? fopen(path, "a") : NULL;
    if (file != NULL) {
        fprintf(file, "%s\n", text);
        fclose(file);
    }
}

int32_t Load(QMPluginHostRecord* host) {
    Trace(host->abiVersion == QM_PLUGIN_ABI_VERSION ? "ip-details Load" : "ip-details bad abi");
    host->callback("additionalIpDetails", host->index);
    return 0;
}

void Unload(void) {
    Trace("ip-details Unload");
}

const char* GetHTMLFromIP(const char* address) {
    (void)address;
    return "<p>details</p>";
}

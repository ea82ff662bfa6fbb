/* The console's plug-in interface. A plug-in is a shared library in the "Plugins" folder of
 * the console's program folder, exporting with C linkage:
 *
 *   int32_t Load(QMPluginHostRecord* host);  called once after loading; 0 means it is ready,
 *                                            anything else that it failed (it is then unloaded
 *                                            without a call to Unload)
 *   void Unload(void);                       optional; called once when the console closes
 *   const char* GetHTMLFromIP(const char*);  for a plug-in that offers IP details
 *
 * The host record stays valid from before Load until after Unload. Through its callback a
 * plug-in registers for the console's requests, on the thread that called Load; the one request
 * known is "ADDITIONALIPDETAILS" (compared without case). The callback answers 0. */
#ifndef QM_PLUGIN_H
#define QM_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QM_PLUGIN_ABI_VERSION 1

typedef int32_t (*QMPluginHostCallback)(const char* request, int32_t pluginIndex);

typedef struct QMPluginHostRecord {
    QMPluginHostCallback callback;
    uintptr_t abiVersion; /* QM_PLUGIN_ABI_VERSION */
    int32_t index;        /* the value to pass back to the callback */
} QMPluginHostRecord;

typedef int32_t (*QMPluginLoad)(QMPluginHostRecord* host);
typedef void (*QMPluginUnload)(void);
typedef const char* (*QMPluginGetHTMLFromIP)(const char* address);

#ifdef __cplusplus
}
#endif

#endif

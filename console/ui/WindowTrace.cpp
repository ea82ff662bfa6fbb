#include "console/ui/WindowTrace.h"

#include <mutex>

namespace console::ui {

namespace {

std::mutex g_sinkLock;
std::function<void(const std::string&)> g_sink;  // guarded by g_sinkLock

}  // namespace

void Trace(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    if (g_sink) {
        g_sink(line);
    }
}

void SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

}  // namespace console::ui

#include "zarn_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<zarn_log_routing> routing{ZARN_LOG_STANDARD};

// The stream for a line of the given kind, or null when lines are dropped.
FILE* stream_for(bool is_error)
{
    switch (routing.load(std::memory_order_relaxed)) {
    case ZARN_LOG_TO_STDERR:
        return stderr;
    case ZARN_LOG_SILENT:
        return nullptr;
    case ZARN_LOG_STANDARD:
        break;
    }
    return is_error ? stderr : stdout;
}

// Prefix as raw bytes, the message through vfprintf, then one newline and a
// flush, so every line reaches a pipe or log file at once.
void write_line(FILE* stream, const char* prefix, const char* format, va_list arguments)
{
    if (stream == nullptr) {
        return;
    }
    fwrite(prefix, 1, strlen(prefix), stream);
    vfprintf(stream, format, arguments);
    fputc('\n', stream);
    fflush(stream);
}

}  // namespace

void zarn_log_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(stream_for(true), "Zarn error: ", format, arguments);
    va_end(arguments);
}

void zarn_log_info(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(stream_for(false), "Zarn info: ", format, arguments);
    va_end(arguments);
}

void zarn_log_warning(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    write_line(stream_for(false), "Zarn warning: ", format, arguments);
    va_end(arguments);
}

void zarn_log_set_routing(zarn_log_routing new_routing)
{
    routing.store(new_routing, std::memory_order_relaxed);
}

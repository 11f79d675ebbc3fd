// Codec log lines: one flushed line per call, prefixed by its kind.
// Errors go to standard error, information and warnings to standard output.
#pragma once

// Each writes its prefix ("Zarn error: ", "Zarn info: ", "Zarn warning: "),
// the printf-formatted text and a newline, then flushes the stream.
void zarn_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zarn_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zarn_log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go, for the whole process. The player keeps the standard
// routing; a command-line tool, whose standard output is its result, sends
// the lines to standard error or drops them. May be changed from any thread.
enum zarn_log_routing {
    ZARN_LOG_STANDARD,   // errors to standard error, the others to standard output
    ZARN_LOG_TO_STDERR,  // every line to standard error
    ZARN_LOG_SILENT,     // no line at all
};
void zarn_log_set_routing(zarn_log_routing routing);

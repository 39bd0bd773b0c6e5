/*
 * Writes whole lines under one lock, so that lines of different threads don't mix, and turns a
 * caught exception into such a line.
 */
#include "util/console.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace kestova {
namespace {

std::mutex& console_mutex() {
    static std::mutex* mutex = new std::mutex();  // outlives static destructors
    return *mutex;
}

void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(console_mutex());
    // Written by length, as a view need not end in a zero byte.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void console_out(std::string_view line) {
    write_line(stdout, line);
}

void console_err(std::string_view line) {
    write_line(stderr, line);
}

void console_err_caught(std::string_view prefix) {
    std::string line(prefix);
    try {
        // Throws the exception being handled once more to learn its type; with none in flight this
        // would terminate the program.
        throw;
    } catch (const std::exception& error) {
        line += ": ";
        line += error.what();
    } catch (...) {
        line += ": an exception of unknown type";
    }
    console_err(line);
}

}  // namespace kestova

// The console text of a front end on its two streams, and the last word on an exception that
// no step caught: both written with plain write() calls and fixed buffers, so that neither needs
// memory, which may be what ran out.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "driver/driver.h"
#include "output/output.h"

namespace icsaddle {

namespace {

// The longest what() text shown by escaped_exception_status.
constexpr std::size_t SHOWN_WHAT_LENGTH = 400;

void put(int descriptor, const char* text) {
    write_fully(descriptor, text, std::strlen(text));
}

void put_line(const char* program, const char* first, const char* second = "") {
    put(STDERR_FILENO, program);
    put(STDERR_FILENO, ": ");
    put(STDERR_FILENO, first);
    put(STDERR_FILENO, second);
    put(STDERR_FILENO, "\n");
}

// `text` with every byte outside printable ASCII as '?', cut at SHOWN_WHAT_LENGTH bytes.
void printable(const char* text, char (&shown)[SHOWN_WHAT_LENGTH + 1]) {
    std::size_t k = 0;
    for (; text != nullptr && text[k] != '\0' && k < SHOWN_WHAT_LENGTH; ++k) {
        const unsigned char byte = static_cast<unsigned char>(text[k]);
        shown[k] = byte >= 0x20 && byte < 0x7f ? text[k] : '?';
    }
    shown[k] = '\0';
}

bool for_want_of_memory(const std::system_error& e) {
    return e.code() == std::errc::not_enough_memory ||
           e.code() == std::errc::resource_unavailable_try_again;
}

}  // namespace

int print_console(const char* program, const ConsoleText& console, int status) {
    const int error = write_fully(STDOUT_FILENO, console.out.data(), console.out.size());
    write_fully(STDERR_FILENO, console.err.data(), console.err.size());
    if (error == 0 || status != EXIT_STATUS_OK) return status;
    put_line(program, "cannot write to standard output: ", std::strerror(error));
    return EXIT_STATUS_OUTPUT_FAULT;
}

int escaped_exception_status(const char* program) {
    char shown[SHOWN_WHAT_LENGTH + 1];
    try {
        throw;
    } catch (const std::bad_alloc&) {
        put_line(program, "out of memory");
    } catch (const std::system_error& e) {
        if (for_want_of_memory(e)) {
            put_line(program, "out of memory");
        } else {
            printable(e.what(), shown);
            put_line(program, "internal fault: ", shown);
        }
    } catch (const std::exception& e) {
        printable(e.what(), shown);
        put_line(program, "internal fault: ", shown);
    } catch (...) {
        put_line(program, "internal fault: an exception of unknown type");
    }
    return EXIT_STATUS_OUTPUT_FAULT;
}

}  // namespace icsaddle

// The C++ runtime's throw helpers, linked into the setup32 program and the stock engine only.
//
// The standard library's containers and strings report misuse (a length
// past max_size(), a position past the end) through these helpers. The
// runtime's own definitions throw std::length_error and its kin, whose
// messages are held in the runtime's old reference-counted string: that
// one archive member links the whole old string class (some 45 KB with its
// unwinding tables) into every setup on Windows. These throw the class
// library's Exception instead, with the same message: setup32's entry
// catches std::exception and reports what() (nothing in the stub catches
// the runtime's own logic_error or runtime_error families); bad_alloc and
// the other type-named errors keep their own types.
//
// Defining every helper of that archive member here keeps it out of the
// link (see terminate_handler.cpp): the linker takes the symbols from this
// object, which comes before the runtime library on the command line.
#include <cstdarg>
#include <cstddef>
#include <new>
#include <typeinfo>

#include "platform/exceptions.h"

namespace {

[[noreturn]] void ThrowError(const char* message) { throw Exception(message); }

}  // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }

void __throw_logic_error(const char* message) { ThrowError(message); }
void __throw_domain_error(const char* message) { ThrowError(message); }
void __throw_invalid_argument(const char* message) { ThrowError(message); }
void __throw_length_error(const char* message) { ThrowError(message); }
void __throw_out_of_range(const char* message) { ThrowError(message); }
void __throw_runtime_error(const char* message) { ThrowError(message); }
void __throw_range_error(const char* message) { ThrowError(message); }
void __throw_overflow_error(const char* message) { ThrowError(message); }
void __throw_underflow_error(const char* message) { ThrowError(message); }

// The library's formats use %s, %zu and %% only (as its own formatter
// does); anything else is copied as it stands, and a message too long for
// the buffer is cut short.
void __throw_out_of_range_fmt(const char* format, ...) {
    char message[512];
    size_t length = 0;
    const auto put = [&](char c) {
        if (length + 1 < sizeof message) message[length++] = c;
    };
    va_list arguments;
    va_start(arguments, format);
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* text = va_arg(arguments, const char*); *text != '\0'; ++text) put(*text);
            ++p;
        } else if (p[0] == '%' && p[1] == 'z' && p[2] == 'u') {
            size_t value = va_arg(arguments, size_t);
            char digits[24];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            while (count > 0) put(digits[--count]);
            p += 2;
        } else if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else {
            put(*p);
        }
    }
    va_end(arguments);
    message[length] = '\0';
    ThrowError(message);
}

}  // namespace std

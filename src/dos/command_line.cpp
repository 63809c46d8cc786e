/*
 * Cuts the tail at its CR, then copies it argument by argument in one pass, stopping at the end or
 * when capacity is reached.
 */
#include "dos/command_line.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

int split_command_tail(const char* tail, std::size_t length, char* text, char** arguments,
                       int capacity) {
    std::size_t end = 0;
    while (end < length && tail[end] != '\r') {
        ++end;
    }
    int count = 0;
    std::size_t at = 0;
    char* out = text;
    while (count < capacity) {
        while (at < end && is_blank(tail[at])) {
            ++at;
        }
        if (at == end) {
            break;
        }
        arguments[count++] = out;
        bool quoted = false;
        // Quotes toggle anywhere: a"b c"d gives the single argument ab cd, and an unclosed quote
        // runs to the end.
        for (; at < end && (quoted || !is_blank(tail[at])); ++at) {
            if (tail[at] == '"') {
                quoted = !quoted;
            } else {
                *out++ = tail[at];
            }
        }
        *out++ = 0;
    }
    return count;
}

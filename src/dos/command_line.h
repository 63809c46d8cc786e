// The DOS command tail as arguments. It calls nothing else, so it builds and
// is tested on any host.
#pragma once

#include <cstddef>

// Splits a command tail (the text after the program's name, as DOS keeps it
// in the PSP, up to its CR or length bytes) at blanks (spaces and tabs); a
// pair of double quotes keeps blanks inside one argument, and the quotes
// themselves are dropped. Writes the arguments, each ended by a NUL, into
// text (length + 1 bytes) and their starts into arguments (at most capacity
// of them); returns how many there are.
int split_command_tail(const char* tail, std::size_t length, char* text, char** arguments,
                       int capacity);

// What the hosts' batches of file starts share (host.h has the batches).
#pragma once

#include "host/host.h"

// The batch one file after another: hosts without batches of their own, and
// a host whose kernel gives it none, use this.
void open_file_starts_one_by_one(std::span<FileStart> files, std::span<unsigned char> space,
                                 std::size_t first);
// What a batch reads of a file of the given size.
std::size_t start_want(std::int64_t size, std::size_t first);
// How much of a batch's space a read of want bytes takes: whole pages, so
// that every buffer starts on a page, where the kernel copies fastest.
std::size_t start_space(std::size_t want);
// Sets what a file's first read of want bytes leaves: where its bytes are,
// and whether the file has ended there. The file's position is the count read.
void note_start(FileStart& start, unsigned char* bytes, std::size_t want);

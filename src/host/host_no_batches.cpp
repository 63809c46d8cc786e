// Hosts without batches (Windows, DOS, POSIX without liburing) decline them:
// the walk then opens and reads its files one after another.
#include "host/host.h"

void end_file_batches(FileBatchState*) {}

void leave_file_batches(FileBatchState*) {}

bool start_file_batches(FileBatchHold&, std::size_t) {
    return false;
}

std::span<unsigned char> file_batch_space(const FileBatchHold&) {
    return {};
}

void prepare_file_batches(std::size_t) {}

bool open_file_starts(FileBatchHold&, std::span<FileStart>, std::span<unsigned char>, std::size_t) {
    return false;
}

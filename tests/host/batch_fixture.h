// What the batch tests share: a file's outcome through a batch against the
// plain calls, and a fixture with a directory and this thread's batches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

constexpr std::size_t PAGE = 4096;

// What became of one file: its open, its first read of want bytes, and the
// rest as read_file reads it on.
struct Outcome {
    bool opened = false;
    HostFailure kind = HOST_FAILED;
    std::string reason;
    std::int64_t size = -1;
    std::string start;
    bool start_failed = false;
    std::string rest;
};

inline bool operator==(const Outcome& x, const Outcome& y) {
    return x.opened == y.opened && x.kind == y.kind && x.reason == y.reason && x.size == y.size &&
           x.start == y.start && x.start_failed == y.start_failed && x.rest == y.rest;
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{opened " << o.opened << ", kind " << o.kind << ", reason \"" << o.reason << "\", size "
        << o.size << ", start " << o.start.size() << " bytes" << (o.start_failed ? " (failed)" : "")
        << ", rest " << o.rest.size() << " bytes}";
}

// The want of the batch: the least of first and the size at the open, or a
// page where that size is 0.
inline std::size_t want_of(std::int64_t size, std::size_t first) {
    if (size <= 0) {
        return std::min(first, PAGE);
    }
    return std::min<std::size_t>(static_cast<std::size_t>(size), first);
}

inline std::string read_rest(FileHandle& file) {
    std::string rest;
    std::string piece(READ_SIZE, '\0');
    std::string reason;
    for (;;) {
        std::int64_t got = read_file(
            file, std::span(reinterpret_cast<unsigned char*>(piece.data()), READ_SIZE), reason);
        if (got <= 0) {
            return rest;
        }
        rest.append(piece, 0, static_cast<std::size_t>(got));
    }
}

inline Outcome plain_outcome(const DirHandle& dir, const std::string& name, std::size_t first) {
    Outcome outcome;
    FileHandle file;
    HostError error;
    outcome.opened = open_file_at(dir, name, file, error);
    if (!outcome.opened) {
        outcome.kind = error.kind;
        outcome.reason = error.reason;
        return outcome;
    }
    outcome.size = file.size;
    std::string bytes(want_of(file.size, first), '\0');
    std::string reason;
    std::int64_t got = read_file(
        file, std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()), reason);
    outcome.start_failed = got < 0;
    if (got >= 0) {
        outcome.start = bytes.substr(0, static_cast<std::size_t>(got));
        outcome.rest = read_rest(file);
    }
    close_file(file);
    return outcome;
}

// The same from a file of a batch, read on from where the batch left it.
inline Outcome batch_outcome(FileStart& start) {
    Outcome outcome;
    outcome.opened = start.opened;
    if (!start.opened) {
        outcome.kind = start.error.kind;
        outcome.reason = start.error.reason;
        return outcome;
    }
    outcome.size = start.file.size;
    outcome.start_failed = start.read_failed;
    if (!start.read_failed) {
        if (start.bytes != nullptr) {
            outcome.start.assign(reinterpret_cast<const char*>(start.bytes),
                                 static_cast<std::size_t>(start.file.position));
        }
        outcome.rest = read_rest(start.file);
    }
    return outcome;
}

inline void close_all(std::vector<FileStart>& files) {
    for (FileStart& file : files) {
        close_file(file.file);
    }
}

inline std::string bytes_of(std::size_t size, std::size_t seed) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>((k * 131 + seed * 7 + k / 251) & 0xFF);
    }
    return bytes;
}

// Sizes around a page and a piece, for files taken in turn.
inline constexpr std::size_t MIXED_SIZES[] = {0,
                                              1,
                                              100,
                                              PAGE - 1,
                                              PAGE,
                                              PAGE + 1,
                                              READ_SIZE - 1,
                                              READ_SIZE,
                                              READ_SIZE + 1,
                                              3 * READ_SIZE + 5};

struct FileBatchTest : testing::Test {
    fs::path root;
    DirHandle dir;
    FileBatchHold hold{nullptr, end_file_batches};
    std::vector<std::string> names;

    void SetUp() override { root = make_temp_dir(); }
    void TearDown() override {
        close_directory(dir);
        hold.reset();
        remove_tree(root);
    }

    // Empty when batches run here: then the directory is open and the
    // batch machinery has space bytes.
    std::string start(std::size_t space, const fs::path& where = fs::path()) {
        HostError error;
        if (!open_directory(dos_path(where.empty() ? root : where), dir, error)) {
            return "cannot open the directory: " + error.reason;
        }
        if (!start_file_batches(hold, space)) {
            return "no batches on this host or kernel";
        }
        return "";
    }

    // Files F0 to F99 of the mixed sizes in turn, more than a ring takes at
    // once; what their starts take of a batch's space, page by page.
    std::size_t write_mixed_files() {
        std::size_t space_needed = 0;
        for (std::size_t k = 0; k < 100; ++k) {
            const std::size_t size = MIXED_SIZES[k % std::size(MIXED_SIZES)];
            names.push_back("F" + std::to_string(k));
            write_file(root / names.back(), bytes_of(size, k));
            space_needed +=
                (want_of(static_cast<std::int64_t>(size), READ_SIZE) + PAGE - 1) / PAGE * PAGE;
        }
        return space_needed;
    }

    std::vector<FileStart> starts() const {
        std::vector<FileStart> files(names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            files[k].dir = &dir;
            files[k].name = names[k].c_str();
        }
        return files;
    }

    // Each file of a batch of names against the plain calls; the starts are
    // read into space.
    void expect_as_plain(std::span<unsigned char> space, std::size_t first) {
        std::vector<FileStart> files = starts();
        ASSERT_TRUE(open_file_starts(hold, files, space, first));
        for (std::size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(names[k]);
            FileStart& file = files[k];
            if (file.bytes != nullptr) {
                const std::size_t offset = static_cast<std::size_t>(file.bytes - space.data());
                EXPECT_EQ(offset % PAGE, 0u);
                EXPECT_LE(offset + static_cast<std::size_t>(file.file.position), space.size());
            }
            const bool ended = file.ended;
            const bool unread = file.opened && file.bytes == nullptr && !file.read_failed;
            const Outcome batched = batch_outcome(file);
            if (ended) {
                EXPECT_EQ(batched.rest, "") << "ended, yet there was more";
            }
            Outcome plain = plain_outcome(dir, names[k], first);
            if (unread) {
                // No room: all of it is read on from the start.
                plain.rest = plain.start + plain.rest;
                plain.start.clear();
            }
            EXPECT_TRUE(batched == plain)
                << testing::PrintToString(batched) << " against " << testing::PrintToString(plain);
        }
        close_all(files);
    }
};

// Reads that give fewer bytes than asked, made on purpose: a file of size 0
// whose content arrives a few bytes at a time (a pipe stands in for a file
// of /proc or a network share behind a size of 0). A short read is never the
// end; only a read of nothing is.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "content/checksums.h"
#include "content/crc16.h"
#include "content/strip_text.h"
#include "host/host_posix.h"
#include "support.h"

namespace {

std::string bytes_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        bytes[k] = static_cast<char>((k * 131 + k / 251) & 0xFF);
    }
    return bytes;
}

// A file handle of size 0 on a pipe whose writer gives bytes in pieces of
// piece bytes, pausing now and then so that reads find the pipe short.
struct TricklingFile {
    FileHandle file;
    std::thread writer;
    int write_end = -1;

    TricklingFile(const std::string& bytes, std::size_t piece) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        file.handle = ends[0];
        file.size = 0;
        write_end = ends[1];
        writer = std::thread([this, &bytes, piece] {
            for (std::size_t at = 0, n = 0; at < bytes.size(); at += piece, ++n) {
                const std::size_t count = std::min(piece, bytes.size() - at);
                if (write(write_end, bytes.data() + at, count) != static_cast<ssize_t>(count)) {
                    break;
                }
                if (n % 64 == 0) {
                    usleep(200);
                }
            }
            close(write_end);
        });
    }
    ~TricklingFile() {
        writer.join();
        close_file(file);
    }
};

FileChecksums figures_of(std::string bytes) {
    FileChecksums sums;
    sums.raw_size = static_cast<std::int64_t>(bytes.size());
    sums.raw_crc = crc16_update(bytes.size(), reinterpret_cast<unsigned char*>(bytes.data()), 0);
    std::size_t kept = strip_text(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    sums.text_size = static_cast<std::int64_t>(kept);
    sums.text_crc = crc16_update(kept, reinterpret_cast<unsigned char*>(bytes.data()), 0);
    return sums;
}

// Pieces of a few bytes, of a page less a few, and of more than a page: each
// read_file fills its buffer whole until the writer is done.
TEST(ShortReadTest, ReadFileFillsItsBufferUntilAReadGivesNothing) {
    const std::string bytes = bytes_of(2 * READ_SIZE + 12345);
    for (std::size_t piece : {std::size_t{7}, std::size_t{4096 - 5}, std::size_t{3 * 4096 + 1}}) {
        SCOPED_TRACE(piece);
        TricklingFile trickle(bytes, piece);
        std::string got;
        std::vector<std::int64_t> counts;
        std::string buffer(READ_SIZE, '\0');
        std::string reason;
        for (;;) {
            std::int64_t n = read_file(
                trickle.file,
                std::span(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size()), reason);
            ASSERT_GE(n, 0) << reason;
            counts.push_back(n);
            if (n == 0) {
                break;
            }
            got.append(buffer, 0, static_cast<std::size_t>(n));
        }
        const std::vector<std::int64_t> whole = {static_cast<std::int64_t>(READ_SIZE),
                                                 static_cast<std::int64_t>(READ_SIZE), 12345, 0};
        EXPECT_EQ(counts, whole);
        EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
        EXPECT_EQ(trickle.file.position, static_cast<std::int64_t>(bytes.size()));
    }
}

// The listing's figures of such a file are those of all its bytes.
TEST(ShortReadTest, FiguresOfATricklingFileAreOfAllItsBytes) {
    const std::string bytes = bytes_of(3 * READ_SIZE + 99);
    TricklingFile trickle(bytes, 1000);
    std::string buffer(READ_SIZE, '\0');
    FileChecksums sums;
    std::string reason;
    ASSERT_TRUE(file_checksums(trickle.file, reinterpret_cast<unsigned char*>(buffer.data()), sums,
                               reason));
    const FileChecksums expected = figures_of(bytes);
    EXPECT_EQ(sums.raw_size, expected.raw_size);
    EXPECT_EQ(sums.raw_crc, expected.raw_crc);
    EXPECT_EQ(sums.text_size, expected.text_size);
    EXPECT_EQ(sums.text_crc, expected.text_crc);
}

// A file of size 0 whose reads never end (a pipe whose writer never stops)
// is read up to the bound, not for ever: there its read fails, and says why.
TEST(ShortReadTest, EndlessFileOfSizeZeroStopsAtTheBound) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([write_end = ends[1]] {
        // The pipe's end, once closed, answers EPIPE; the signal that comes
        // with it stays with this thread, blocked, and goes with it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const std::string piece(3000, 'e');
        while (write(write_end, piece.data(), piece.size()) > 0) {
        }
        close(write_end);
    });
    FileHandle file;
    file.handle = ends[0];
    const std::int64_t endless = std::int64_t{1} << 20;
    std::string buffer(READ_SIZE, '\0');
    std::string reason;
    std::int64_t got = 0;
    std::int64_t last = 0;
    while ((last = host_posix::read_on(
                file, -1, std::span(reinterpret_cast<unsigned char*>(buffer.data()), READ_SIZE), 0,
                reason, endless)) > 0) {
        got += last;
        file.position += last;
    }
    close_file(file);
    writer.join();
    EXPECT_EQ(last, -1);
    EXPECT_EQ(reason, "size 0, and no end after 1 MiB");
    EXPECT_EQ(got, endless - endless % static_cast<std::int64_t>(READ_SIZE));
}

} // namespace

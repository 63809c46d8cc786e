// Output streams and the run's tally of differences and notices.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// The report goes to out_stream, messages and notices to err_stream. They are
// variables so that tests can capture a whole run.
extern std::FILE* out_stream;
extern std::FILE* err_stream;

// Counted while the run goes on; they decide the exit status.
extern std::size_t difference_count;
extern std::size_t notice_count;

// One line on err_stream, "cannot read %s: %s\n", naming what could not be read
// and why. Every notice makes the exit status 2.
void write_notice(std::string_view path, std::string_view reason);

void reset_tally();

#pragma once

#include <cstdio>

#include "engine/engine.h"

// One whole run of the tool over its arguments, the report on out and
// messages on err; returns the exit status: 0 no difference, 1 differences
// reported, 2 trouble. threads_setting is VEMRO_THREADS as the environment
// has it (null when unset).
int run_vemro(int argc, char** argv, std::FILE* out, std::FILE* err, const char* threads_setting);
// The same with the run state given: its streams, and what tests set (the
// progress line's pace, the job hook).
int run_vemro(int argc, char** argv, RunState& run, const char* threads_setting);

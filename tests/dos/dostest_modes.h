#pragma once

// Runs DOSTEST's command of dostest_modes.cpp; -1 if argv names none.
int run_mode_command(int argc, char** argv);

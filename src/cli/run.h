#pragma once

// One whole run of the tool over its arguments; returns the exit status:
// 0 no difference, 1 differences reported, 2 trouble.
int run_vemro(int argc, char** argv);

// The run flags, set once from the command line and only read afterwards.
#pragma once

struct Settings {
    bool show_one_sided = true;
    bool show_same = false;
    bool full_compare = true;
    bool verbose = false;
};

extern Settings settings;

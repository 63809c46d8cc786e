// The progress line on a terminal.
#pragma once

struct Progress {
    bool shown = false;
};

// Takes the progress line off the terminal, so that what follows reads as it
// does in a file.
void progress_clear(Progress& progress);

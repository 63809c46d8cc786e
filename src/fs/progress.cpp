#include "fs/progress.h"

void progress_clear(Progress& progress) {
    progress.shown = false;
}

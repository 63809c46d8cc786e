#include <cstdio>
#include <cstdlib>

#include "cli/run.h"
#include "listing/crc16.h"

int main(int argc, char** argv) {
    crc16_build_table();
    return run_vemro(argc, argv, stdout, stderr, std::getenv("VEMRO_THREADS"));
}

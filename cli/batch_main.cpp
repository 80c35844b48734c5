// siatkomir-batch: see cli/batch.h.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/batch.h"

// Hands the arguments after the program's name to RunBatch, whose result becomes the exit status.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return siatkomir::cli::RunBatch(arguments, stdout, stderr);
}

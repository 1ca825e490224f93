/*
 * Hands the arguments to `run` and exits with its result.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return mabrint::shell::run(argc, argv); }

// The main of a benchmark program that needs no set-up of its own.
#include "BenchRun.h"

int main(int argc, char** argv) { return benchrun::run(argc, argv); }

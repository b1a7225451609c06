// The desktop program.

#include "main/launch.h"

int main(int argc, char** argv) { return orvo::main::run(argc, argv); }

/*
 * Hands the command line to the start-up code, which ends the process itself.
 */
#include "main/startup.h"

int main(int argc, char** argv) { orvo::agent_main::main(argc, argv); }

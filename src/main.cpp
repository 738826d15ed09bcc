/*
 * Hands the command line to tivli::run and returns its result as the process's exit status.
 */
#include "assembly/run.h"

int main(int argc, char** argv) { return tivli::run(argc, argv); }

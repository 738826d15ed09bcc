#include "shell/gtk/run.h"

int main(int argc, char** argv) { return tivli::gtkshell::run(argc, argv); }

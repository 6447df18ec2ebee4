/*
 * Process start; hands the arguments to program_entry and returns its status.
 */
#include "main/app_main.h"

int main(int argc, char** argv) { return kestrune::program_entry(argc, argv); }

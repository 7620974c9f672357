#include "convert/run.h"

int main(int argc, char** argv) { return keldramo::run_conversion(argc, argv); }

#include "app/application.h"

int main(int argc, char** argv) { return scint::FMXmain(argc, argv); }

// The process entry. The service framework decides the mode from the
// command line.
#include "service/application.h"

int main(int argc, char** argv) { return morvane::RunApplication(argc, argv); }

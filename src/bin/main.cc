// nuvrel_log_analyzer.exe: the desktop application.
#include "shell/start.h"

int main() { return nuvrel::run(); }

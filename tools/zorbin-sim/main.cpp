// zorbin-sim: the virtual converter as a program (placeholder).
#include "tools/zorbin-sim/simulator.h"

int main() { return 1; }

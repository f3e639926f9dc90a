// VarnorLegimusService: moves books downloaded from the Legimus library service into the books
// folder, without anybody logged on.
#include "MainFormUnit.h"

int main(int argc, char** argv) { return legimus::VarnorLegimusServiceMain(argc, argv); }

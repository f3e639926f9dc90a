// VarnorService: takes books from the books folder and hands them to the disc publishers.
#include "MainFormUnit.h"

int main(int argc, char** argv) { return varnor::VarnorServiceMain(argc, argv); }

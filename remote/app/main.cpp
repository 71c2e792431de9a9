/*
 * Starts the program by giving runEntry the real application steps.
 */
#include "remote/app/AppShell.h"
#include "remote/app/Entry.h"

int main(int argc, char** argv) {
  using namespace qz::varnelcore::tools::remote;
  return runEntry(argc, argv, EntrySteps{&appInit, &runApplication});
}

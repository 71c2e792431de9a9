#include <cstdio>

#include "remote/app/AppShell.h"

int main() {
  using namespace qz::varnelcore::tools::remote;
  if (!appInit()) {
    std::fputs("Application init failed.\n", stderr);
    return -2;
  }
  return runApplication();
}

/*
 * Keeps the one installed AppServices in a file-level pointer that Services() dereferences.
 */
#include "AppServices.h"

#include <cassert>

namespace {
AppServices* g_Services = nullptr;
}

AppServices& Services() {
  assert(g_Services && "the application installs its services before any window exists");
  return *g_Services;
}

void InstallServices(AppServices* services) { g_Services = services; }

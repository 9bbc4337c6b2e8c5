// The version of the program: the R package's version (DESCRIPTION), handed
// to the build as the definition TESSEL_VERSION.
#pragma once

#ifndef TESSEL_VERSION
#error "TESSEL_VERSION must be defined by the build (the Version field of DESCRIPTION)"
#endif

constexpr const char* kTesselVersion = TESSEL_VERSION;

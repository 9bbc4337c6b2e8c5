// Load-time registration of the library's .Call routines.
//
// R finds R_init_Tessel by name because the shared library is named after the
// package. Once dynamic lookup is off, .Call reaches only the routines listed
// here, by their registered names; no other exported symbol is callable.
#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include "host/routines.h"

namespace {

const R_CallMethodDef kCallRoutines[] = {
    {"_Tessel_RunDemultiplex", reinterpret_cast<DL_FUNC>(&_Tessel_RunDemultiplex), 10},
    {"run_testthat_tests", reinterpret_cast<DL_FUNC>(&run_testthat_tests), 1},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_Tessel(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallRoutines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

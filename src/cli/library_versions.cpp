/*
 * Gathers the libraries' versions into one table, which versionText() splits by the atRunTime flag
 * into the two lists of the --version text.
 */
#include "cli/library_versions.h"

#include <H5public.h>
#include <htslib/hts.h>
#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include "cli/version.h"

std::vector<LibraryVersion> libraryVersions() {
  unsigned major = 0, minor = 0, release = 0;
  // HDF5 signals failure with a negative result; the version then reads "unknown" instead of a
  // misleading 0.0.0.
  const bool hdf5 = H5get_libversion(&major, &minor, &release) >= 0;
  const std::string hdf5Version =
      hdf5 ? std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) : "unknown";
  const std::string isal = std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
                           std::to_string(ISAL_PATCH_VERSION);
  return {
      {"htslib", "htslib", hts_version(), true},
      {"libdeflate", "libdeflate", LIBDEFLATE_VERSION_STRING, false},
      {"isal", "ISA-L", isal, false},
      {"zlib", "zlib", zlibVersion(), true},
      {"hdf5", "HDF5", hdf5Version, true},
  };
}

std::string versionText() {
  std::string running, compiled;
  for (const LibraryVersion& library : libraryVersions()) {
    std::string& list = library.atRunTime ? running : compiled;
    // The separator goes in front of an entry only when its list already has one, so no list
    // starts or ends with a comma, and each keeps the order of the table.
    list += (list.empty() ? "" : ", ") + std::string(library.name) + " " + library.version;
  }
  return std::string("tessel ") + kTesselVersion + "\nRunning with " + running + "\nCompiled with " + compiled +
         " (versions of their headers)\n";
}

// The versions of the libraries that shape the program's output, for
// --version, the --stats file and problem reports. htslib, zlib and HDF5
// say at run time which version is loaded; libdeflate and ISA-L give only
// the version of the headers the program was compiled with.
#pragma once

#include <string>
#include <vector>

struct LibraryVersion {
  const char* key;   // plain name, the key in --stats: "htslib", "zlib", "hdf5", "libdeflate", "isal"
  const char* name;  // as printed: "htslib", "zlib", "HDF5", "libdeflate", "ISA-L"
  std::string version;
  bool atRunTime;    // false: the compiled-in headers' version
};

// htslib, libdeflate, ISA-L, zlib and HDF5, in that order.
std::vector<LibraryVersion> libraryVersions();

// The text of `tessel --version` (and of every command's --version):
//   tessel 0.1.0
//   Running with htslib 1.16, zlib 1.2.13, HDF5 1.10.8
//   Compiled with libdeflate 1.14, ISA-L 2.30.0 (versions of their headers)
std::string versionText();

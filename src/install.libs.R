# Installs what src/Makevars built: the shared library into libs/ (R's own
# step, which this file replaces) and the `tessel` program into bin/, where
# system.file("bin", "tessel", package = "Tessel") finds it.
libs <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(libs, recursive = TRUE, showWarnings = FALSE)
shlibs <- Sys.glob(paste0("*", SHLIB_EXT))
if (length(shlibs) == 0L || !all(file.copy(shlibs, libs, overwrite = TRUE))) {
  stop("cannot install the shared library into ", libs)
}
if (file.exists("symbols.rds")) file.copy("symbols.rds", libs, overwrite = TRUE)

if (!file.exists("tessel")) stop("the tessel program was not built (src/Makevars)")
bin <- file.path(R_PACKAGE_DIR, "bin")
dir.create(bin, recursive = TRUE, showWarnings = FALSE)
if (!file.copy("tessel", bin, overwrite = TRUE) ||
    !Sys.chmod(file.path(bin, "tessel"), "755", use_umask = FALSE)) {
  stop("cannot install the tessel program into ", bin)
}

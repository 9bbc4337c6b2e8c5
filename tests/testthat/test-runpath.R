# The package's native library and its program read no library path against
# the working directory: every element of their RUNPATH (or RPATH) is an
# absolute directory or one relative to the file itself ($ORIGIN).
test_that("the installed binaries have no empty or relative library path", {
  readelf <- Sys.which("readelf")
  skip_if(!nzchar(readelf), "readelf (binutils) is not installed")
  binaries <- c(system.file("libs", "Tessel.so", package = "Tessel"),
                system.file("bin", "tessel", package = "Tessel"))
  expect_true(all(nzchar(binaries)))
  for (binary in binaries[nzchar(binaries)]) {
    dynamic <- system2(readelf, c("-d", shQuote(binary)), stdout = TRUE)
    lists <- sub(".*\\[(.*)\\]$", "\\1", grep("\\((RUNPATH|RPATH)\\)", dynamic, value = TRUE))
    for (list in lists) {
      elements <- strsplit(paste0(list, ":sentinel"), ":", fixed = TRUE)[[1]]
      elements <- elements[-length(elements)]
      bad <- elements[!(startsWith(elements, "/") | startsWith(elements, "$ORIGIN") |
                        startsWith(elements, "${ORIGIN}"))]
      expect_identical(bad, character(0), info = paste(binary, "has the library path", list))
    }
  }
})

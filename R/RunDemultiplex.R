# Documented in man/RunDemultiplex.Rd.
RunDemultiplex <- function(read1Path, read2Path, matrixPath, outPath,
                           maxReads = .Machine$integer.max, bcStart, bcLength,
                           tagStart, tagLength, coordDivisor = 1L) {
  required <- c("read1Path", "read2Path", "matrixPath", "outPath",
                "bcStart", "bcLength", "tagStart", "tagLength")
  here <- environment()
  absent <- required[vapply(required, function(name) {
    eval(call("missing", as.name(name)), here)
  }, logical(1L))]
  if (length(absent) > 0L) {
    stop(sprintf("argument%s %s missing, with no default",
                 if (length(absent) > 1L) "s" else "",
                 paste0("'", absent, "'", collapse = ", ")))
  }

  read1Path <- checkPathArgument(read1Path, "read1Path")
  read2Path <- checkPathArgument(read2Path, "read2Path")
  matrixPath <- checkPathArgument(matrixPath, "matrixPath")
  outPath <- checkPathArgument(outPath, "outPath")
  maxReads <- checkIntegerArgument(maxReads, "maxReads")
  bcStart <- checkIntegerArgument(bcStart, "bcStart")
  bcLength <- checkIntegerArgument(bcLength, "bcLength")
  tagStart <- checkIntegerArgument(tagStart, "tagStart")
  tagLength <- checkIntegerArgument(tagLength, "tagLength")
  coordDivisor <- checkIntegerArgument(coordDivisor, "coordDivisor")

  .Call(`_Tessel_RunDemultiplex`, read1Path, read2Path, matrixPath, outPath,
        maxReads, bcStart, bcLength, tagStart, tagLength, coordDivisor)
  invisible(NULL)
}

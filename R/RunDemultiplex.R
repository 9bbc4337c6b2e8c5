# Documented in man/RunDemultiplex.Rd.
RunDemultiplex <- function(read1Path, read2Path, matrixPath, outPath,
                           maxReads = .Machine$integer.max, bcStart, bcLength,
                           tagStart, tagLength, coordDivisor = 1L) {
  stopIfMissing(c("read1Path", "read2Path", "matrixPath", "outPath",
                  "bcStart", "bcLength", "tagStart", "tagLength"))

  read1Path <- checkPathArgument(read1Path, "read1Path")
  read2Path <- checkPathArgument(read2Path, "read2Path")
  matrixPath <- checkPathArgument(matrixPath, "matrixPath")
  outPath <- checkPathArgument(outPath, "outPath")
  maxReads <- checkIntegerArgument(maxReads, "maxReads")
  bcStart <- checkStartArgument(bcStart, "bcStart")
  bcLength <- checkIntegerArgument(bcLength, "bcLength")
  tagStart <- checkStartArgument(tagStart, "tagStart")
  tagLength <- checkIntegerArgument(tagLength, "tagLength")
  coordDivisor <- checkIntegerArgument(coordDivisor, "coordDivisor")

  .Call(`_Tessel_RunDemultiplex`, read1Path, read2Path, matrixPath, outPath,
        maxReads, bcStart, bcLength, tagStart, tagLength, coordDivisor)
  invisible(NULL)
}

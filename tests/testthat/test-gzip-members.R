# Read files made of several gzip members, as joining lanes with cat makes
# them: a clean join reads as one file; a damaged later member or bytes after
# the last member end the run with an error naming the file, the record and
# the byte offset, never a short run that reports success.

# `lines` written as one gzip member; returns its bytes.
gzipMember <- function(lines) {
  path <- tempfile(fileext = ".gz")
  on.exit(unlink(path))
  connection <- gzfile(path, "wb")
  writeLines(lines, connection)
  close(connection)
  readBin(path, "raw", file.size(path))
}

runOn <- function(read1, out) {
  captureRun(RunDemultiplex(read1, exampleRead2(), exampleMatrix(), out,
                            bcStart = 0, bcLength = 16, tagStart = 16, tagLength = 10))
}

test_that("read 1 joined from two gzip members reads as the whole file", {
  lines <- readGzipLines(exampleRead1())
  first <- gzipMember(lines[1:240])  # records 1 to 60
  second <- gzipMember(lines[241:480])
  joined <- tempfile(fileext = ".fastq.gz")
  writeBin(c(first, second), joined)
  out <- tempfile(fileext = ".fastq.gz")
  run <- runOn(joined, out)
  expect_null(run$error)
  expect_identical(run$lines, reportLines(total = 120, clean = 60, singleError = 30, misses = 30))
  expect_identical(nrow(readFastq(out)), 90L)
})

test_that("a damaged second member or trailing bytes fail naming file, record and offset", {
  lines <- readGzipLines(exampleRead1())
  first <- gzipMember(lines[1:240])
  second <- gzipMember(lines[241:480])
  damaged <- second
  damaged[1] <- as.raw(bitwXor(as.integer(damaged[1]), 1L))
  garbage <- paste0("the bytes after the last complete gzip member are not another gzip member ",
                    "(trailing garbage) at byte offset ", length(first))
  cases <- list(
    list(bytes = c(first, damaged), reason = garbage),
    list(bytes = c(first, charToRaw("\n")), reason = garbage),
    list(bytes = c(first, as.raw(rep(0L, 64L))),
         reason = paste0("the file ends in 64 zero bytes after its last complete gzip member, ",
                         "from byte offset ", length(first), " (padding or lost data; not read)")))
  for (case in cases) {
    read1 <- tempfile(fileext = ".fastq.gz")
    writeBin(case$bytes, read1)
    out <- tempfile(fileext = ".fastq.gz")
    run <- runOn(read1, out)
    expect_s3_class(run$error, "std::runtime_error")
    expect_identical(conditionMessage(run$error),
                     paste0("read 1 file '", read1, "', record 61: ", case$reason))
    expect_identical(run$lines, reportLines(0, 0, 0, 0)[1:4])
    expect_false(file.exists(out))
  }
})

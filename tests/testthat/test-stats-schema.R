# The run's statistics against the schema installed with the package (the
# program's --stats-schema): what Demultiplex reads is every key the program
# writes, each of its type; figures that are not are refused.

test_that("a run's statistics hold every key of the schema the program writes, each of its type", {
  skipWithoutProgram()
  keys <- Tessel:::statsSchemaKeys()
  written <- Filter(function(key) identical(key$written_by, "program"), keys)
  for (correction in c("first", "posterior")) {
    run <- demultiplexExample(tempfile(fileext = ".fastq.gz"), correction = correction)$run
    stats <- jsonlite::fromJSON(run$statsJson, simplifyVector = FALSE)
    expect_identical(names(stats), vapply(written, function(key) key$name, ""), info = correction)
    for (key in written) {
      expect_true(Tessel:::statsValueFits(key, stats[[key$name]]), info = paste(correction, key$name))
    }
  }
})

test_that("figures that do not fit the schema are refused, naming the file and the key", {
  skipWithoutProgram()
  stats <- jsonlite::fromJSON(demultiplexExample(tempfile(fileext = ".fastq.gz"))$run$statsJson,
                              simplifyVector = FALSE)
  cases <- list(  # what, the key changed, its value (NULL: left out)
    list("a count left out", "misses", NULL),
    list("a negative count", "clean_hits", -1),
    list("null where none is allowed", "format", NA),
    list("a field missing", "skipped_bytes", list(list(read = 1, file = "r1.fq.gz"))))
  for (case in cases) {
    changed <- stats
    if (identical(case[[3]], NA)) changed[case[[2]]] <- list(NULL) else changed[[case[[2]]]] <- case[[3]]
    path <- tempfile(fileext = ".json")
    writeLines(jsonlite::toJSON(changed, auto_unbox = TRUE, null = "null"), path)
    error <- tryCatch(Tessel:::checkRunStats(jsonlite::read_json(path), path, NULL), error = identity)
    unlink(path)
    expect_s3_class(error, "tessel_error")
    expect_match(conditionMessage(error), sprintf("unreadable figures to '%s' (its '%s')", path, case[[2]]),
                 fixed = TRUE, info = case[[1]])
  }
})

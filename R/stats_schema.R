# The keys of the run's statistics, as the tessel program defines them: the
# schema file installed with the package (python/tessel_report/stats_schema.json,
# the output of `tessel demux --stats-schema`), each key with its type,
# whether it may be null, who writes it and what it holds.

# The schema's keys (a list of entries, in the file's order); read once a session.
statsSchemaKeys <- local({
  keys <- NULL
  function() {
    if (is.null(keys)) {
      path <- system.file("python", "tessel_report", "stats_schema.json", package = "Tessel")
      if (!nzchar(path)) stop("the schema of the run's statistics is not installed with the package; reinstall it")
      keys <<- jsonlite::read_json(path)$keys
    }
    keys
  }
})

# Whether `value` (as jsonlite::read_json gives it) is of the type of `key`.
statsValueFits <- function(key, value) {
  if (is.null(value)) return(isTRUE(key$null))
  scalar <- function(test) length(value) == 1L && test(value)
  switch(key$type,
         count = scalar(function(v) is.numeric(v) && !is.na(v) && v >= 0 && v == floor(v)),
         number = scalar(function(v) is.numeric(v) && !is.na(v)),
         boolean = scalar(function(v) is.logical(v) && !is.na(v)),
         string = scalar(is.character),
         strings = is.list(value) && all(vapply(value, function(v) is.character(v) && length(v) == 1L, TRUE)),
         object = is.list(value) && statsFieldsFit(key, value),
         objects = is.list(value) && all(vapply(value, function(v) is.list(v) && statsFieldsFit(key, v), TRUE)),
         FALSE)
}

statsFieldsFit <- function(key, value) {
  if (is.null(key$fields)) return(TRUE)
  names <- vapply(key$fields, function(field) field$name, "")
  identical(names(value), names) &&
    all(mapply(statsValueFits, key$fields, value[names], SIMPLIFY = TRUE))
}

# Stops with the program's error when the statistics of a run (`stats`, read
# from `statsPath`) lack a key the program writes or hold one of another type.
checkRunStats <- function(stats, statsPath, call) {
  for (key in statsSchemaKeys()) {
    if (!identical(key$written_by, "program")) next
    if (!(key$name %in% names(stats)) || !statsValueFits(key, stats[[key$name]])) {
      stop(programError(sprintf("the tessel program wrote unreadable figures to '%s' (its '%s')",
                                statsPath, key$name), 0L, call))
    }
  }
  invisible(stats)
}

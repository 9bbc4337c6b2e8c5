# Argument checks of RunDemultiplex and Demultiplex. Each returns the value the
# native routine or the program gets, or stops with an error reported against
# `call`, by default the call of the function that called the check.

describeValue <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  kind <- class(value)[1L]
  article <- if (grepl("^[aeiou]", kind)) "an" else "a"
  sprintf("%s %s of length %d", article, kind, length(value))
}

# Stops, against the calling function's call, naming every one of `required`
# (argument names of that function) that the call left out.
stopIfMissing <- function(required) {
  caller <- parent.frame()
  absent <- required[vapply(required, function(name) {
    eval(call("missing", as.name(name)), caller)
  }, logical(1L))]
  if (length(absent) > 0L) {
    stop(simpleError(sprintf("argument%s %s missing, with no default",
                             if (length(absent) > 1L) "s" else "",
                             paste0("'", absent, "'", collapse = ", ")),
                     sys.call(-1L)))
  }
}

checkPathArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  if (!is.character(value) || length(value) != 1L) {
    stop(simpleError(sprintf("'%s' must be one file path (a single string), not %s",
                             name, describeValue(value)), call))
  }
  if (is.na(value) || !nzchar(value)) {
    stop(simpleError(sprintf("'%s' must be a file path, not %s",
                             name, if (is.na(value)) "NA" else "an empty string"), call))
  }
  path.expand(value)
}

# Stops unless `value` is one number that is not NA.
checkSingleNumber <- function(value, name, call) {
  if (!is.numeric(value) || length(value) != 1L) {
    stop(simpleError(sprintf("'%s' must be a single number, not %s",
                             name, describeValue(value)), call))
  }
  if (is.na(value)) {
    stop(simpleError(sprintf("'%s' must be a number, not NA", name), call))
  }
}

checkIntegerArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  checkSingleNumber(value, name, call)
  if (!is.finite(value) || value != trunc(value)) {
    stop(simpleError(sprintf("'%s' must be a whole number, not %s",
                             name, format(value, digits = 15L)), call))
  }
  if (abs(value) > .Machine$integer.max) {
    stop(simpleError(sprintf("'%s' is %s, outside the 32-bit integer range [%d, %d]",
                             name, format(value, digits = 15L),
                             -.Machine$integer.max, .Machine$integer.max), call))
  }
  as.integer(value)
}

# One or more file paths (the lanes of Demultiplex), each as checkPathArgument
# wants it; the program takes comma-separated lists, so a path must not hold a
# comma.
checkPathsArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  if (!is.character(value) || length(value) == 0L) {
    stop(simpleError(sprintf("'%s' must be file paths (a character vector), not %s",
                             name, describeValue(value)), call))
  }
  bad <- which(is.na(value) | !nzchar(value))
  if (length(bad) > 0L) {
    stop(simpleError(sprintf("'%s' must be file paths, not %s (element %d)", name,
                             if (is.na(value[bad[1L]])) "NA" else "an empty string", bad[1L]),
                     call))
  }
  comma <- which(grepl(",", value, fixed = TRUE))
  if (length(comma) > 0L) {
    stop(simpleError(sprintf(paste("'%s' element %d, '%s', contains a comma, which the program",
                                   "reads as a separator of lanes; rename the file or use",
                                   "RunDemultiplex"), name, comma[1L], value[comma[1L]]), call))
  }
  path.expand(unname(value))
}

# A 0-based start of a segment of read 1: a whole number in the 32-bit range,
# not negative (RunDemultiplex's bcStart and tagStart).
checkStartArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  start <- checkIntegerArgument(value, name, call)
  if (start < 0L) {
    stop(simpleError(sprintf("'%s' is a 0-based start and cannot be negative, not %d", name, start), call))
  }
  start
}

# A segment of read 1 given as c(start, length), two whole numbers in the
# 32-bit range, the start 0-based (not negative); the length from 1 to
# `maxLength` when that is given (the barcode's), else any (a negative one
# takes the rest of read 1).
checkSegmentArgument <- function(value, name, maxLength = NULL, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  if (!is.numeric(value) || length(value) != 2L) {
    stop(simpleError(sprintf("'%s' must be c(start, length), two numbers, not %s",
                             name, describeValue(value)), call))
  }
  segment <- c(checkIntegerArgument(value[[1L]], sprintf("%s[1]", name), call),
               checkIntegerArgument(value[[2L]], sprintf("%s[2]", name), call))
  if (segment[1L] < 0L) {
    stop(simpleError(sprintf("'%s[1]' is a 0-based start and cannot be negative, not %d",
                             name, segment[1L]), call))
  }
  if (!is.null(maxLength) && (segment[2L] < 1L || segment[2L] > maxLength)) {
    stop(simpleError(sprintf("'%s[2]' must be from 1 to %d (the bases a barcode code holds), not %d",
                             name, maxLength, segment[2L]), call))
  }
  segment
}

# A whole number from `lowest` to `highest`, for the program's options.
checkRangeArgument <- function(value, name, lowest, highest, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  value <- checkIntegerArgument(value, name, call)
  if (value < lowest || value > highest) {
    stop(simpleError(sprintf("'%s' must be from %d to %d, not %d", name, lowest, highest, value),
                     call))
  }
  value
}

# The largest number of read pairs: Inf for all, or a whole number from 0
# that a double holds exactly (the program counts in 64 bits). Returns its
# text.
checkMaxReadsArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  checkSingleNumber(value, name, call)
  if (identical(as.numeric(value), Inf)) {
    return(NULL)
  }
  if (!is.finite(value) || value != trunc(value)) {
    stop(simpleError(sprintf("'%s' must be a whole number or Inf, not %s",
                             name, format(value, digits = 15L)), call))
  }
  if (value < 0) {
    stop(simpleError(sprintf("'%s' must be 0 or more (or Inf), not %s",
                             name, format(value, digits = 15L)), call))
  }
  if (abs(value) > 2^53) {
    stop(simpleError(sprintf("'%s' is %s, beyond the whole numbers a double holds exactly (2^53)",
                             name, format(value, digits = 15L)), call))
  }
  sprintf("%.0f", value)
}

# A single TRUE or FALSE.
checkFlagArgument <- function(value, name, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    stop(simpleError(sprintf("'%s' must be TRUE or FALSE, not %s", name,
                             if (is.logical(value) && length(value) == 1L) "NA"
                             else describeValue(value)), call))
  }
  value
}

# One of the names in `choices`.
checkChoiceArgument <- function(value, name, choices, call = NULL) {
  if (is.null(call)) call <- sys.call(-1L)
  if (!is.character(value) || length(value) != 1L || is.na(value) || !(value %in% choices)) {
    stop(simpleError(sprintf("'%s' must be one of %s, not %s", name,
                             paste0("\"", choices, "\"", collapse = ", "),
                             if (is.character(value) && length(value) == 1L)
                               paste0("\"", value, "\"") else describeValue(value)), call))
  }
  value
}

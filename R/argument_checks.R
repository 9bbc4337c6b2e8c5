# Argument checks of RunDemultiplex. Each returns the value the native routine
# gets, or stops with an error reported against the caller's call.

describeValue <- function(value) {
  if (is.null(value)) {
    return("NULL")
  }
  kind <- class(value)[1L]
  article <- if (grepl("^[aeiou]", kind)) "an" else "a"
  sprintf("%s %s of length %d", article, kind, length(value))
}

checkPathArgument <- function(value, name) {
  call <- sys.call(-1L)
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

checkIntegerArgument <- function(value, name) {
  call <- sys.call(-1L)
  if (!is.numeric(value) || length(value) != 1L) {
    stop(simpleError(sprintf("'%s' must be a single number, not %s",
                             name, describeValue(value)), call))
  }
  if (is.na(value)) {
    stop(simpleError(sprintf("'%s' must be a number, not NA", name), call))
  }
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

# Finding and running the `tessel` program installed with the package.

# The program's path: the option "Tessel.program" when set (a program built
# elsewhere), else the one in the package's bin/ directory; "" when neither
# names an existing file.
programPath <- function() {
  path <- getOption("Tessel.program")
  if (is.null(path)) {
    path <- system.file("bin", "tessel", package = "Tessel")
  }
  if (!is.character(path) || length(path) != 1L || is.na(path) || !file.exists(path)) {
    return("")
  }
  unname(path)
}

# The program's path, or an error reported against `call` saying that it is
# missing and what to do instead.
requireProgram <- function(call) {
  path <- programPath()
  if (!nzchar(path)) {
    stop(simpleError(paste("the tessel program is not installed with the package",
                           "(expected at system.file(\"bin\", \"tessel\", package = \"Tessel\"));",
                           "reinstall the package, or use RunDemultiplex"), call))
  }
  path
}

# An R error carrying the program's message; its class is
# c("tessel_error", "error", "condition") and `status` holds the exit status.
programError <- function(message, status, call) {
  structure(class = c("tessel_error", "error", "condition"),
            list(message = message, call = call, status = status))
}

# Runs the program with `args` (a character vector, each element one
# argument) and shows every line it prints on standard error on the R console
# (standard output, as RunDemultiplex's report) as the line comes. The lines
# "tessel: <message>" of a failure are kept for the error instead. Returns the
# console lines invisibly; stops with a "tessel_error" when the program fails
# or is interrupted. An interrupt or error in R stops the program too (SIGTERM,
# upon which it removes its unfinished output).
runProgram <- function(program, args, call) {
  # The shell prints its process id, then becomes the program, so the id is
  # the program's. The program's standard output carries nothing of a run.
  command <- paste("echo $$; exec", shQuote(program), paste(shQuote(args), collapse = " "),
                   "2>&1")
  connection <- pipe(command, open = "r")
  pid <- NA_integer_
  finished <- FALSE
  on.exit({
    if (!finished && !is.na(pid)) tools::pskill(pid, tools::SIGTERM)
    close(connection)
  })
  pid <- suppressWarnings(as.integer(readLines(connection, n = 1L)))
  lines <- character()
  failure <- character()
  repeat {
    line <- readLines(connection, n = 1L, warn = FALSE)
    if (length(line) == 0L) break
    if (startsWith(line, "tessel: ")) {
      failure <- c(failure, substring(line, 9L))
    } else {
      cat(line, "\n", sep = "")
      utils::flush.console()
      lines <- c(lines, line)
    }
  }
  finished <- TRUE
  on.exit()
  waitStatus <- close(connection)
  if (is.null(waitStatus)) waitStatus <- 0L
  exitStatus <- waitStatus %/% 256L
  signal <- waitStatus %% 128L
  if (signal != 0L) {
    stop(programError(sprintf("the tessel program was stopped by signal %d", signal),
                      128L + signal, call))
  }
  if (exitStatus != 0L) {
    # Without a "tessel: " line (a usage error: "tessel <command>: ..."), the
    # program's own first line naming it, or its last line, tells why.
    named <- grep("^tessel", lines, value = TRUE)
    why <- if (length(named) > 0L) named[1L] else if (length(lines) > 0L) lines[length(lines)]
    message <- if (length(failure) > 0L) paste(failure, collapse = "\n")
               else sprintf("the tessel program failed with exit status %d%s", exitStatus,
                            if (is.null(why)) "" else paste0(": ", why))
    stop(programError(message, exitStatus, call))
  }
  invisible(lines)
}

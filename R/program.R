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
# "tessel: <message>" of a failure are kept for the error instead, and the
# lines "tessel: warning: <message>" become R warnings. Returns the
# console lines invisibly; stops with a "tessel_error" when the program fails.
#
# The program runs in the background, writing into a FIFO that R reads without
# blocking, so R keeps handling interrupts during a run of hours: an
# interrupt or error in R stops the program (SIGTERM, upon which it removes
# its unfinished output) and waits for it to end before passing on.
runProgram <- function(program, args, call) {
  scratch <- tempfile("tessel-run")
  dir.create(scratch)
  on.exit(unlink(scratch, recursive = TRUE))
  output <- file.path(scratch, "output")
  pidFile <- file.path(scratch, "pid")
  statusFile <- file.path(scratch, "status")
  if (system2("mkfifo", shQuote(output)) != 0L) {
    stop(simpleError(sprintf("cannot create the FIFO '%s' to read the program's report", output),
                     call))
  }
  connection <- fifo(output, open = "r", blocking = FALSE)
  on.exit(close(connection), add = TRUE, after = FALSE)
  command <- paste(shQuote(program), paste(shQuote(args), collapse = " "))
  # The status file appears (whole, by a rename) once the program has ended.
  script <- sprintf("%s < /dev/null > %s 2>&1 & echo $! > %s; wait $!; echo $? > %s.new; mv %s.new %s",
                    command, shQuote(output), shQuote(pidFile), shQuote(statusFile),
                    shQuote(statusFile), shQuote(statusFile))
  finished <- FALSE
  on.exit(if (!finished) stopProgram(pidFile, statusFile), add = TRUE, after = FALSE)
  system2("sh", c("-c", shQuote(script)), wait = FALSE)

  lines <- character()
  failure <- character()
  warnings <- character()
  pause <- 0.01
  repeat {
    ended <- file.exists(statusFile)
    # Complete lines only: a non-blocking connection keeps a partial line back.
    for (line in readLines(connection, warn = FALSE)) {
      if (startsWith(line, "tessel: warning: ")) {
        warnings <- c(warnings, substring(line, 18L))
      } else if (startsWith(line, "tessel: ")) {
        failure <- c(failure, substring(line, 9L))
      } else {
        cat(line, "\n", sep = "")
        utils::flush.console()
        lines <- c(lines, line)
      }
      pause <- 0.01
    }
    if (ended) break
    Sys.sleep(pause)
    pause <- min(2 * pause, 0.2)
  }
  finished <- TRUE
  for (text in warnings) warning(simpleWarning(text, call))
  exitStatus <- as.integer(readLines(statusFile, n = 1L))
  if (exitStatus != 0L) {
    # Without a "tessel: " line (a usage error: "tessel <command>: ..."), the
    # program's own first line naming it, or its last line, tells why.
    named <- grep("^tessel", lines, value = TRUE)
    why <- if (length(named) > 0L) named[1L] else if (length(lines) > 0L) lines[length(lines)]
    message <- if (length(failure) > 0L) paste(failure, collapse = "\n")
               else if (exitStatus > 128L) sprintf("the tessel program was stopped by signal %d",
                                                   exitStatus - 128L)
               else sprintf("the tessel program failed with exit status %d%s", exitStatus,
                            if (is.null(why)) "" else paste0(": ", why))
    stop(programError(message, exitStatus, call))
  }
  invisible(lines)
}

# Stops a program started by runProgram that is still running and waits (up
# to half a minute) until it has ended, so its unfinished output is gone.
stopProgram <- function(pidFile, statusFile) {
  waitFor <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.02)
    file.exists(path)
  }
  if (file.exists(statusFile) || !waitFor(pidFile, 5)) return(invisible())
  pid <- suppressWarnings(as.integer(readLines(pidFile, n = 1L, warn = FALSE)))
  if (length(pid) == 1L && !is.na(pid)) {
    tools::pskill(pid, tools::SIGTERM)
    waitFor(statusFile, 30)
  }
  invisible()
}

# The installed vignette reads offline: its formulas are written in HTML, so
# the page loads no script or style from the network (no MathJax).

test_that("the vignette's page asks the network for nothing", {
  page <- system.file("doc", "getting-started.html", package = "Tessel")
  skip_if(!nzchar(page), "the vignette is not built into the installed package")
  text <- paste(readLines(page, warn = FALSE), collapse = "\n")
  expect_false(grepl("(src|href)=\"(https?:)?//", text))
  expect_false(grepl("mathjax", text, ignore.case = TRUE))
  expect_match(text, "<sub>0</sub>", fixed = TRUE)
})

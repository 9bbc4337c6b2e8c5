# The Seurat recipe of the workflow's manual for several samples: each
# sample's bin folder loaded with Load10X_Spatial (its own slice), then
# merged with the samples' names as cell prefixes. Used by
# samples_combined.sh.
#
#   Rscript seurat_merge_check.R BIN B SAMPLE=FOLDER...
#
# The merged object holds every sample's spots once, prefixed, with its
# counts and image; stops with a message on a problem.
suppressPackageStartupMessages({
  library(Seurat)
  library(Matrix)
})
args <- commandArgs(TRUE)
folders <- sub("^[^=]*=", "", args)
samples <- sub("=.*$", "", args)

# The recipe.
objects <- lapply(seq_along(folders), function(i) {
  object <- Load10X_Spatial(folders[i], slice = samples[i])
  object$sample <- samples[i]
  object
})
merged <- merge(objects[[1]], objects[-1], add.cell.ids = samples)

# The checks.
if (ncol(merged) != sum(vapply(objects, ncol, integer(1)))) stop("the merged object lacks spots")
if (anyDuplicated(colnames(merged))) stop("a spot is named twice")
if (!setequal(Images(merged), samples)) stop("the images are ", paste(Images(merged), collapse = ", "))
counts <- GetAssayData(merged, slot = "counts", assay = "Spatial")
for (i in seq_along(objects)) {
  own <- GetAssayData(objects[[i]], slot = "counts", assay = "Spatial")
  cells <- paste0(samples[i], "_", colnames(own))
  if (!all(merged$sample[cells] == samples[i])) stop("spots of ", samples[i], " carry another sample")
  if (!isTRUE(all.equal(as(counts[rownames(own), cells], "dgCMatrix"), as(own, "dgCMatrix"), check.attributes = FALSE))) {
    stop("the counts of ", samples[i], " differ from its own object's")
  }
}
cat("merged", ncol(merged), "spots of", length(samples), "samples\n")

# Two samples counted in one run (sourced by count_tests.sh, whose helpers,
# data and STAR index it uses): the workflow writes samples.bin8.h5ad, which
# anndata reads with every bin of both once (samples_check.py); SpatialCounts
# of both folders gives one SingleCellExperiment with the sample column;
# the manual's Seurat recipe merges their Load10X_Spatial objects
# (seurat_merge_check.R); a sample named "samples" is refused.

dir=$WORK/two
write_config "$dir" null "  star_index: $INDEX
  bin_sizes: [8]"
for mate in 1 2; do
  gzip -dc "$DATA/R$mate.fastq.gz" | head -n 48000 | gzip -n > "$DATA/half_R$mate.fastq.gz"
done
cat >> "$dir/config.yaml" <<'EOF2'
  half:
    lanes:
      - {read1: ../data/half_R1.fastq.gz, read2: ../data/half_R2.fastq.gz}
EOF2
problems=()
if workflow "$dir"; then
  results=$dir/results
  [ -s "$results/samples.bin8.h5ad" ] || problems+=("no samples.bin8.h5ad")
  out=$("$PYTHON3" "$ROOT/tests/workflow/samples_check.py" "$results" 8 "$SAMPLE" half 2>&1)
  [ -z "$out" ] || problems+=("$out")
  R_LIBS="$RLIB" Rscript -e 'args <- commandArgs(TRUE)
    suppressPackageStartupMessages(library(Tessel))
    a <- SpatialCounts(file.path(args[1], paste0(args[2], ".bin8")))
    b <- SpatialCounts(file.path(args[1], "half.bin8"))
    both <- SpatialCounts(file.path(args[1], c(paste0(args[2], ".bin8"), "half.bin8")))
    stopifnot(ncol(both) == ncol(a) + ncol(b), !anyDuplicated(colnames(both)),
              identical(as.vector(table(both$sample)), c(ncol(a), ncol(b))),
              identical(levels(both$sample), c(args[2], "half")),
              all(SummarizedExperiment::assay(both)[rownames(a), both$sample == args[2]] == SummarizedExperiment::assay(a)),
              all(SummarizedExperiment::assay(both)[rownames(b), both$sample == "half"] == SummarizedExperiment::assay(b)))' \
    "$results" "$SAMPLE" > "$dir/r.out" 2>&1 || problems+=("SpatialCounts of both folders: $(tail -n 3 "$dir/r.out")")
  R_LIBS="$RLIB" Rscript "$ROOT/tests/workflow/seurat_merge_check.R" "$SAMPLE=$results/$SAMPLE.bin8" \
    "half=$results/half.bin8" > "$dir/seurat.out" 2>&1 || problems+=("Seurat's merge: $(tail -n 3 "$dir/seurat.out")")
else
  problems+=("the run failed: $(tail -n 5 "$dir/snakemake.out")")
fi
verdict "two samples: samples.bin8.h5ad holds both, each bin once, by anndata; SpatialCounts of both folders; Seurat merges their Load10X_Spatial objects" "${problems[@]}"

dir=$WORK/named-samples
write_config "$dir" null "  star_index: $INDEX"
sed -i "s/^  $SAMPLE:\$/  samples:/" "$dir/config.yaml"
if ! workflow "$dir" --dry-run && grep -q "a sample may not be named 'samples'" "$dir/snakemake.out"; then
  pass "a sample named 'samples' is refused"
else
  fail "a sample named 'samples' is refused" "$(tail -n 5 "$dir/snakemake.out")"
fi

# The chip section: a user's own chip, sourced by bench/run.sh, whose
# helpers (log, figure, calc, verdict), inputs (matrix_file, ensure_matrix)
# and settings it uses.
#
# `tessel make-matrix` on the table of every non-empty cell of the
# CHIP_SIDE x CHIP_SIDE chip (about 0.98 x CHIP_SIDE^2 rows: 9.8 x 10^7 at
# the default 10000), with the extents given (one pass) and found (two
# passes), the table in the page cache: wall time, rows per second and peak
# RSS, and whether its cells
# are the generator's matrix's (the index files of both compared). Then
# `tessel find-segments` at its defaults (100,000 records) against that
# chip, with the barcode at 0 and moved to 12, through the index file
# (mapped) and through the matrix (the index built on all threads): wall
# time, peak RSS and the segments found. Settings, from the environment:
#   BENCH_CHIP_SIDE  the chip's side (10000)
#   BENCH_CHIP_GZIP  1: also the table gzip-compressed (gzip -1; slow to make)

CHIP_SIDE=${BENCH_CHIP_SIDE:-10000}
CHIP_GZIP=${BENCH_CHIP_GZIP:-0}

chip_table() { echo "$CACHE/table-$CHIP_SIDE-seed$SEED-v$GEN_VERSION.tsv"; }
chip_reads() { echo "$CACHE/chip-reads-$CHIP_SIDE-at$1-seed$SEED-v$GEN_VERSION"; }

chip_measure() {
  local table matrix start mode f
  table=$(chip_table)
  ensure_matrix "$CHIP_SIDE"
  matrix=$(matrix_file "$CHIP_SIDE")
  if [ ! -f "$table" ]; then
    log "chip: writing the table of the ${CHIP_SIDE}x${CHIP_SIDE} chip ($table)"
    "$GEN" table "$table" "$CHIP_SIDE" "$SEED"
  fi
  if [ "$CHIP_GZIP" = 1 ] && [ ! -f "$table.gz" ]; then
    log "chip: compressing the table"
    gzip -1 -c "$table" > "$table.gz.tmp" && mv "$table.gz.tmp" "$table.gz"
  fi
  for mode in given found $([ "$CHIP_GZIP" = 1 ] && echo gzip); do
    local extents=() input=$table
    [ "$mode" = found ] || extents=(--x-extent "$CHIP_SIDE" --y-extent "$CHIP_SIDE")
    [ "$mode" = gzip ] && input=$table.gz
    log "chip: tessel make-matrix, extents $mode"
    rm -f "$WORK/chip-$mode.h5"
    sync
    # The table read once before, so that the command is timed rather than the disk.
    cat "$input" > /dev/null
    "$BUILD/bench/tessel_bench_child" "$WORK/chip-make-$mode.txt" "$BUILD/tessel" make-matrix \
      --table "$input" --out "$WORK/chip-$mode.h5" "${extents[@]}" 2> "$WORK/chip-make-$mode.log"
    awk 'END { print "rows=" NR - 1 }' "$table" >> "$WORK/chip-make-$mode.txt"
  done
  # The same cells as the generator's matrix: the index files' cell CRCs agree.
  "$BUILD/tessel" index --matrix "$WORK/chip-given.h5" --out "$WORK/chip-given.idx" 2> /dev/null
  [ -f "$CACHE/chip-$CHIP_SIDE.idx" ] || "$BUILD/tessel" index --matrix "$matrix" --out "$CACHE/chip-$CHIP_SIDE.idx" 2> /dev/null
  : > "$WORK/chip-empty_R1.fastq"
  : > "$WORK/chip-empty_R2.fastq"
  if "$BUILD/tessel" demux --index "$WORK/chip-given.idx" --matrix "$matrix" --read1 "$WORK/chip-empty_R1.fastq" \
      --read2 "$WORK/chip-empty_R2.fastq" \
      --out "$WORK/chip-check.fastq.gz" --barcode 0:16 --tag 16:10 --no-progress > /dev/null 2>&1; then
    echo same=1 >> "$WORK/chip-make-given.txt"
  else
    echo same=0 >> "$WORK/chip-make-given.txt"
  fi
  rm -f "$WORK/chip-empty_R1.fastq" "$WORK/chip-empty_R2.fastq"
  rm -f "$WORK/chip-given.idx" "$WORK/chip-found.h5" "$WORK/chip-gzip.h5" "$WORK/chip-check.fastq.gz"

  for start in 0 12; do
    f=$(chip_reads "$start")
    if [ ! -f "${f}_R1.fastq.gz" ]; then
      log "chip: generating 100000 read pairs with the barcode at $start"
      "$GEN" reads "${f}_R1.fastq.gz" "${f}_R2.fastq.gz" "$matrix" 100000 "$SEED" typical "$start"
    fi
    for mode in index matrix; do
      local source=(--index "$CACHE/chip-$CHIP_SIDE.idx")
      [ "$mode" = matrix ] && source=(--matrix "$matrix")
      log "chip: tessel find-segments, barcode at $start, with the $mode"
      "$BUILD/bench/tessel_bench_child" "$WORK/chip-find-$start-$mode.txt" "$BUILD/tessel" find-segments \
        --read1 "${f}_R1.fastq.gz" "${source[@]}" > "$WORK/chip-find-$start-$mode.out" 2> "$WORK/chip-find-$start-$mode.log"
    done
  done
  rm -f "$WORK/chip-given.h5"
}

chip_report() {
  local mode f rows wall start
  echo
  echo "A user's own chip (${CHIP_SIDE} x ${CHIP_SIDE} cells):"
  for mode in given found gzip; do
    f=$WORK/chip-make-$mode.txt
    [ -f "$f" ] || continue
    rows=$(figure "$f" rows)
    wall=$(figure "$f" wall)
    printf '  make-matrix, %-20s %11s rows  %7.1f s  %6.2f x 10^6 rows/s  peak RSS %6.0f MB\n' \
      "$(case $mode in given) echo "extents given";; found) echo "extents found";; gzip) echo "gzip, extents given";; esac)" "$rows" "$wall" "$(calc "$rows / $wall / 1e6" 2)" "$(calc "$(figure "$f" peak_rss) / 1048576" 0)"
  done
  f=$WORK/chip-make-given.txt
  [ -f "$f" ] && echo "  its cells are the generator's matrix's: $([ "$(figure "$f" same)" = 1 ] && echo yes || echo NO)"
  echo "  target: >= 10 x 10^6 rows/s (extents given)"
  for start in 0 12; do
    for mode in index matrix; do
      f=$WORK/chip-find-$start-$mode.txt
      [ -f "$f" ] || continue
      printf '  find-segments, barcode at %2d, %-6s %5.1f s  peak RSS %6.0f MB  -> %s\n' "$start" "$mode" \
        "$(figure "$f" wall)" "$(calc "$(figure "$f" peak_rss) / 1048576" 0)" \
        "$(tail -n 1 "$WORK/chip-find-$start-$mode.out")"
    done
  done
  echo "  target: under 10 s at the defaults (100000 records)"
}

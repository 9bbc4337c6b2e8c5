#!/bin/sh
# Writes the seed corpora of the fuzz targets (kept in the repository; run
# again only to change them). The reader's seeds are the record forms of the
# reader tests; the run's seeds are small runs in the input layout described
# in run_inputs.h. The inputs that make fuzz-merge
# added from long runs (named by their SHA-1) are kept.
set -eu
cd "$(dirname "$0")"
r=corpus/sequence_reader
d=corpus/run_demultiplex
p=corpus/position_index
mkdir -p "$r" "$d" "$p"
find "$r" "$d" "$p" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -delete

seed() { printf "$2" > "$1"; }

seed $r/fastq_comment '@r1 lane 1\nACGT\n+\nIIII\n'
seed $r/fastq_crlf '@r1 lane 1\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nAC\r\n+\r\nII\r\n'
seed $r/fasta_blank_line '>s1\nAC\nGT\n\nTT\n>s2 x\nG'
seed $r/empty_name '> x\nA\n'
seed $r/junk_before_header 'junk@r\nA\n+\nI\n'
seed $r/text_after_plus '@r\nAC\n+r again\nII\n'
seed $r/multiline_fastq '@r\nACGT\nACGT\n+\nIIII\nIIII\n'
seed $r/quality_longer '@r\nAC\n+\nIII\n@s\nG\n+\nI\n'
seed $r/quality_shorter '@r\nACGT\n+\nII\n@s1\nACGT\n+\nIIII\n'
seed $r/header_without_plus '@r\nAC\n@s\nG\n+\nI\n'
seed $r/end_after_plus '@r\nACGT\n+'
seed $r/lone_cr '>s\n\r\n'
seed $r/tab_and_spaces '@r1\ta b\nA\n+\nI\n>s\nAC GT\n'
seed $r/header_only '@r1'
seed $r/empty_records '@r\n\n+\n\n@s\nA\n+\nI\n'
seed $r/nul_in_name '@a\000b c\000\nAC\n+\nII\n'
# A record whose quality crosses the reader's 16384-byte buffer boundary.
{
  printf '@long\n'
  head -c 9000 /dev/zero | tr '\0' 'A'
  printf '\n+\n'
  head -c 9000 /dev/zero | tr '\0' 'I'
  printf '\n@next\nC\n+\nI\n'
} > $r/buffer_boundary
printf '@g1\nACGT\n+\nIIII\n@g2\nTT\n+\nII\n' | gzip -n -c > $r/gzip_member

# Run seeds: maxReads, bcStart, bcLength, tagStart, tagLength, coordDivisor,
# flags, extents; cells; read 1 text; separator; read 2 text.
read1='@a\nACGTTT\n+\nIIIIII\n@b\nAAGTGA\n+\nIIIIII\n@c\nGGGGCA\n+\nIIIIII\n@d\nTTTTAA\n+\nIIIIII\n'
read2='@q1 x\nTT\n+\nAB\n@q2\nGG\n+\nCD\n@q3\nCA\n+\nEF\n@q4\nAA\n+\nGH\n'
sep='\n~~\n'
# 1<<30 pairs, barcode 0+4, tag 4+2, divisor 1; 2 x 3 x 1 cells, the last
# two holding the same code.
seed $d/small_run "\375\000\004\004\002\001\000\052\001\002\003\000\004\004$read1$sep$read2"
seed $d/gzip_inputs_one_bit_variants "\375\000\004\004\002\001\003\052\201\002\205\003\000\237$read1$sep$read2"
seed $d/fasta_read1_no_earlier_output "\375\000\004\004\002\002\200\052\001\002\003\004\005\006>a\nACGTTT\n>b\nGGGGCA\n$sep$read2"
seed $d/segment_out_of_range "\375\005\004\007\002\001\000\052\001\002\003\004\005\006$read1$sep$read2"
seed $d/same_file_big_endian_cells "\002\000\004\004\377\003\014\053\001\002\003\004\005\006\007\010\011$read1$sep$read2"
seed $d/read2_shorter "\375\000\004\004\002\001\000\040\001\002$read1$sep@q1\nTT\n+\nAB\n"
seed $d/read2_fasta "\375\000\004\004\002\001\000\040\001\002$read1$sep>q1\nTT\n"
seed $d/missing_dataset "\375\000\004\004\002\001\140\040\001\002$read1$sep$read2"
seed $d/divisor_zero "\375\000\004\004\002\000\000\040\001\002$read1$sep$read2"

# Index seeds: seed, generated cells, repeated share, crowding, x extent - 1;
# then cells of 4 bytes.
seed $p/few_cells_repeated '\001\000\000\000\000\000\000\001\264\000\000\000\007\000\000\000\264\000\000\000\000\000\000\000\377\377\377\377'
seed $p/hundreds_with_repeats '\002\000\000\000\003\050\000\017'
seed $p/staged_partitions '\003\000\000\000\005\012\000\377'
seed $p/crowded_first_homes '\004\000\000\000\005\000\172\143'
seed $p/crowded_last_homes '\005\000\000\000\004\004\377\007'
seed $p/large_matrix '\006\000\000\000\007\005\000\377'

# Index file seeds (layout in index_file_fuzz.cpp): the file of a small
# index whole, cut, with a byte flipped under right checksums, and raw
# bytes that start like a file.
i=corpus/index_file
mkdir -p "$i"
find "$i" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -delete
cells='\001\000\000\000\002\000\000\000\001\000\000\000\377\377\377\377\000\000\000\000\052\052\052\052'
seed $i/small_index_whole "\000\003\000\000\000\000\000\000$cells"
seed $i/small_index_cut "\000\003\200\000\000\000\000\000$cells"
seed $i/small_index_cut_in_header "\000\003\010\000\000\000\000\000$cells"
seed $i/flipped_under_right_checksums "\003\003\000\070\000\001\000\000$cells"
seed $i/flipped_table_slot "\002\003\000\010\020\200\000\000$cells"
seed $i/raw_magic_only '\201TESSELIX\001\000\000\000\000\020\000\000'

# Cell-counts file seeds (layout in cell_counts_file_fuzz.cpp): a 2 x 2 chip's
# counts alone and with three molecules, whole, cut inside the molecules, a
# key flipped under right checksums (keys out of order), the tag's length and
# the molecules' number flipped under right header checksums, and raw bytes
# that start like a version-1 file.
c=corpus/cell_counts_file
mkdir -p "$c"
find "$c" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -delete
counts='\005\000\377\001'
keys='\000\000\000\000\001\000\000\000\007\000\000\000\003\000\000\000\011\000\000\000\002\000\000\000'
seed $c/counts_only_whole "\000\001\001\000\000\000\000\000$counts"
seed $c/molecules_whole "\004\001\001\000\000\000\000\000$counts$keys"
seed $c/molecules_cut "\004\001\001\360\000\000\000\000$counts$keys"
seed $c/key_flipped_under_right_checksums "\007\001\001\000\037\020\200\000$counts$keys"
seed $c/tag_length_flipped "\005\001\001\000\140\000\001\000$counts$keys"
seed $c/molecule_number_flipped "\005\001\001\000\150\000\001\000$counts$keys"
seed $c/raw_version_1_magic '\201TESSELCC\001\000\000\000\000\020\000\000'

# Pipeline seeds: the run's (the same layout) and runs of many pairs, which
# cross many of the pipeline's tiny batches and read-ahead blocks, with a
# fault late in read 1, read 2 ending early, and a fault past maxReads.
q=corpus/pipeline
mkdir -p "$q"
find "$q" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -delete
find "$d" -regextype posix-extended -type f ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$q"/ \;
many1=''
many2=''
for i in $(seq 1 24); do
  case $((i % 4)) in
    0) s=ACGTTT ;; 1) s=AAGTGA ;; 2) s=GGGGCA ;; *) s=TTTTAA ;;
  esac
  many1="$many1@a$i\n$s\n+\nIIIIII\n"
  many2="$many2@q$i\nTT\n+\nAB\n"
done
bad1=$(printf "$many1" | sed '78s/$/I/')  # record 20's quality one byte longer
short2=$(printf "$many2" | head -n 76)    # 19 records
seed $q/many_pairs_gzip "\375\000\004\004\002\001\003\052\001\002\003\000\004\204$many1$sep$many2"
printf '\375\000\004\004\002\001\000\052\001\002\003\000\004\204%s\n%b%b' "$bad1" "$sep" "$many2" > $q/many_pairs_read1_malformed_late
printf '\375\000\004\004\002\001\000\052\001\002\003\000\004\204%b%b%s\n' "$many1" "$sep" "$short2" > $q/many_pairs_read2_ends_early
printf '\021\000\004\004\002\001\000\052\001\002\003\000\004\204%s\n%b%b' "$bad1" "$sep" "$many2" > $q/many_pairs_fault_past_max_reads

# Pipeline seeds for BAM: hits that a BAM record cannot carry (a read-2 name
# of 300 bytes, a quality byte outside '!'..'~', a control byte in the tag), which
# must end the BAM run at that hit; and a FASTA read 2 (QUAL "*").
long=$(head -c 300 /dev/zero | tr '\0' 'n')
printf '\375\000\004\004\002\001\000\052\001\002\003\000\004\004%b%b@q1\nTT\n+\nAB\n@%s\nGG\n+\nCD\n@q3\nCA\n+\nEF\n@q4\nAA\n+\nGH\n' \
  "$read1" "$sep" "$long" > $q/bam_read2_name_too_long
seed $q/bam_quality_outside "\375\000\004\004\002\001\000\052\001\002\003\000\004\004$read1$sep@q1\nTT\n+\nAB\n@q2\nGG\n+\nC\177\n@q3\nCA\n+\nEF\n"
seed $q/bam_control_byte_in_tag "\375\000\004\004\002\001\000\052\001\002\003\000\004\004@a\nACGT\001T\n+\nIIIIII\n@b\nAAGTGA\n+\nIIIIII\n@c\nGGGGCA\n+\nIIIIII\n@d\nTTTTAA\n+\nIIIIII\n$sep$read2"
seed $q/bam_fasta_read2 "\375\000\004\004\002\001\000\052\001\002\003\000\004\004$read1$sep>q1 x\nTT\n>q2\nGG\n>q3\nCA\n>q4\nAA\n"

# The posterior rule (an odd extents byte from 225 on, see run_inputs.h): four
# of the run's seeds on a 2 x 2 x 1 matrix (their 2 x 3 x 1 one cut to four
# cells).
for s in small_run gzip_inputs_one_bit_variants many_pairs_gzip fasta_read1_no_earlier_output; do
  { head -c 7 "$q/$s"; printf '\355'; tail -c +9 "$q/$s" | head -c 4; tail -c +15 "$q/$s"; } > "$q/${s}_posterior"
done

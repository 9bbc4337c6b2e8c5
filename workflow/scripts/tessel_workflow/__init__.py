"""The Python steps of the Tessel workflow: each Python rule runs
workflow/scripts/step.py, which runs the rule's step here (steps.py) with the
job's files. The modules are plain functions over paths, usable without
Snakemake:

  split_lane            a lane into chunks (seqkit split2)
  merge_sample          the chunks' FASTQ and statistics of a sample
  merge_sample_bam      the chunks' BAMs and lists of cells hit of a counted sample
  merge_tile_bam        the chunks' tiles of a tiled sample
  cell_list_merge       the lists of cells hit merged as streams
  report_chip_counts    the chunks' chip counts summed
  run_starsolo          STARsolo on a sample's or a tile's BAM
  spatial_matrix        STARsolo's counts in bins of the chip (with tile_join,
                        spatial_layout, section_image, registration,
                        tissue_mask, tenx_layout)

Results are written through tessel_report.atomic (the report package the R
package ships, beside this one), so that a step that fails or is killed leaves
nothing that looks complete.
"""

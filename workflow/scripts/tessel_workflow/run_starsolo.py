"""Runs STARsolo on one sample's unaligned BAM (the workflow's starsolo rule).

The barcode and UMI come from the BAM's tags: CB, the barcode of the cell
the read was placed in (after Tessel's one-error correction, so STARsolo
matches it to the whitelist exactly), and UR, the tag segment; their
qualities from CY and UY. The whitelist is the sample's list of cells hit.
STAR runs in a scratch directory, which is moved to <sample>.star/ only when
STAR has succeeded and the raw matrix is there, so a failed or killed job
leaves no matrix that looks complete. A tile of a tiled sample (the
starsolo rule with a tile) is counted alike with its own BAM and list; a tile
without a cell hit (a strip of the chip off the tissue) gets an output
folder holding only the file NO_CELLS, which the spatial step skips.
"""

import gzip
import os
import shutil
import subprocess

from tessel_report.atomic import replace_folder


def whitelist(list_path, out_path):
    """Writes the barcodes of the list of cells hit, one a line; returns how many."""
    count = 0
    with gzip.open(list_path, "rt") as rows, open(out_path, "w") as out:
        rows.readline()
        for line in rows:
            out.write(line.split("\t", 1)[0] + "\n")
            count += 1
    return count


def star_command(smk, work, whitelist_path):
    settings = smk.params.settings
    command = [
        settings["star"], "--runMode", "alignReads", "--runThreadN", str(smk.threads),
        "--genomeDir", smk.input.index, "--readFilesIn", smk.input.bam,
        "--readFilesType", "SAM", "SE", "--readFilesCommand", "samtools", "view",
        "--soloType", "CB_UMI_Simple", "--soloInputSAMattrBarcodeSeq", "CB", "UR",
        "--soloInputSAMattrBarcodeQual", "CY", "UY", "--soloCBwhitelist", whitelist_path,
        "--soloCBstart", "1", "--soloCBlen", str(smk.params.barcode_length),
        "--soloUMIstart", str(smk.params.barcode_length + 1), "--soloUMIlen", str(smk.params.umi_length),
        "--soloBarcodeReadLength", "0", "--soloCBmatchWLtype", "Exact",
        "--soloUMIdedup", settings["umi_dedup"], "--soloFeatures", settings["features"],
        "--soloStrand", settings["strand"], "--soloCellFilter", "None",
        "--outFileNamePrefix", work + "/",
    ]
    if settings.get("genome_load", "NoSharedMemory") != "NoSharedMemory":
        command += ["--genomeLoad", settings["genome_load"]]
    if settings["keep_bam"]:
        command += ["--outSAMtype", "BAM", "SortedByCoordinate", "--readFilesSAMattrKeep", "CR", "CY", "UR", "UY",
                    "xc", "yc", "xm", "--outSAMattributes", "NH", "HI", "nM", "AS", "GX", "GN", "CB", "UB",
                    "--limitBAMsortRAM", str(smk.params.sort_mem_mb * 1000000)]
    else:
        command += ["--outSAMtype", "None"]
    return command


def run(smk, log):
    work, out = smk.params.work, smk.output[0]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    whitelist_path = os.path.join(work, "whitelist.txt")
    cells = whitelist(smk.input.barcodes, whitelist_path)
    if cells == 0 and smk.params.tile:
        open(os.path.join(work, "NO_CELLS"), "w").close()
        replace_folder(work, out)
        return None
    if cells == 0:
        return f"the list of cells hit '{smk.input.barcodes}' is empty: no read was placed on the chip"
    command = star_command(smk, work, whitelist_path)
    log.write(" ".join(command) + "\n")
    log.flush()
    status = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT)
    raw = os.path.join(work, "Solo.out", smk.params.settings["features"], "raw")
    if status != 0:
        tail = ""
        if os.path.exists(os.path.join(work, "Log.out")):
            with open(os.path.join(work, "Log.out")) as star_log:
                tail = "".join(star_log.readlines()[-5:])
        return f"STAR failed (exit status {status}); the end of its Log.out:\n{tail}"
    if not os.path.exists(os.path.join(raw, "matrix.mtx")):
        return f"STAR ended without writing '{raw}/matrix.mtx'"
    replace_folder(work, out)
    return None

// `tessel find-segments`: the barcode's place in read 1 (and a tag after
// it), found from the first records against the chip, as options for
// `tessel demux`.
#pragma once

// Runs `tessel find-segments ...`; argv[0] names the command. Returns the
// exit status: 0 after a barcode segment was found (or --help), 2 after a
// usage error, 1 when none was found or the inputs cannot be read.
int runFindSegmentsCommand(int argc, char** argv);

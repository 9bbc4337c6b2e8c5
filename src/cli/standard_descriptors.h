// Standard input, output and error as the program was started with them.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that the program was
// started without, and remembers which. Otherwise the first file the run
// opens would get one of them, and console text meant for standard error
// would land in the output. Called first thing in main().
void occupyStandardDescriptors();

// Whether the program was started with standard output closed (`>&-`):
// its descriptor then holds /dev/null, and an output to "-" would be lost.
bool standardOutputWasClosed();
